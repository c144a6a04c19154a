#pragma once

#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

// One modal alert of the application shell: a message, an informative text and
// buttons in the given order.
struct ShellAlert {
    enum class Style { informational, warning, critical };
    Style style = Style::informational;
    QString message;
    QString informativeText;
    QStringList buttons;
    int defaultButton = 0;
    int escapeButton = -1;  // the button Esc chooses; -1: the last one
};

// Sets a message box's message (bold) and informative text, both shown as plain text:
// file names, errors and feed notes come from outside and are never read as markup
// (the box's own text format setting leaves the informative text's as it was).
void setAlertTexts(QMessageBox& box, const QString& message, const QString& informativeText);

// Shows alerts and waits for the answer. The application's implementation is a
// message box; tests script the answers.
class ShellAlertPresenter {
public:
    virtual ~ShellAlertPresenter() = default;
    // The index of the chosen button.
    virtual int ask(const ShellAlert& alert) = 0;
};

// Message boxes that keep the buttons in the given order (a dialog button box would
// sort them by role), parented to `parent` when given. Main thread.
class MessageBoxAlerts : public ShellAlertPresenter {
public:
    explicit MessageBoxAlerts(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    int ask(const ShellAlert& alert) override;

private:
    QWidget* m_parent;
};
