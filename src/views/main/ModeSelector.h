#pragma once

#include <QAbstractButton>
#include "views/main/PopoverFrame.h"

#include <QPointer>
#include <QWidget>

enum class PeerRole;
class InkLabel;
class PopoverFrame;
class TestExecutionState;
class TolmCoordinator;
class TolmPeerManager;
class ToolbarItemButton;

// One role in the "Test Mode" popover: its symbol, title and subtitle, marked when it
// is the current role.
class ModeRow : public QAbstractButton {
    Q_OBJECT
public:
    ModeRow(PeerRole role, QWidget* parent = nullptr);
    PeerRole role() const { return m_role; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString title() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PeerRole m_role;
    bool m_selected = false;
};

// The role selector of the toolbar: Standalone, Controller or Client. The roles wait
// while a test runs or the coordinator runs or collects a coordinated test.
class ModeSelector : public QWidget {
    Q_OBJECT
public:
    // `execution` may be null (then only the coordinator holds the roles).
    ModeSelector(TolmPeerManager* peerManager, TolmCoordinator* coordinator, TestExecutionState* execution,
                 QWidget* parent = nullptr);
    ~ModeSelector() override;

    ToolbarItemButton* button() const { return m_button; }
    PopoverFrame* popover() const { return m_frame; }
    bool isShowingPopover() const { return m_frame != nullptr; }
    ModeRow* row(PeerRole role) const;

    void togglePopover();
    void selectStandalone();
    void selectController();
    void selectClient();
    bool rolesEnabled() const;

private:
    void refresh();
    // A refused role change keeps the popover open with the reason.
    void afterRoleChange(bool accepted);

    QPointer<TolmPeerManager> m_peerManager;
    QPointer<TolmCoordinator> m_coordinator;
    QPointer<TestExecutionState> m_execution;
    ToolbarItemButton* m_button;
    QPointer<PopoverFrame> m_frame;
    QPointer<InkLabel> m_roleError;
};
