#pragma once

#include <QDialog>
#include <QPointer>

class PreferencesManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class TolmClient;
class TolmPeerManager;
class UpdateManager;

// The settings sheet. Every control edits the settings object in place; "Save" has it
// store what persists and closes the sheet, "Cancel" only closes it. The shared secret
// reaches the peer manager and the client role when the sheet is shown and at every
// keystroke. Developer settings appear only in developer mode. Main thread.
class PreferencesView : public QDialog {
    Q_OBJECT

public:
    PreferencesView(PreferencesManager& preferences, TolmPeerManager& peerManager, TolmClient& client,
                    UpdateManager& updates, QWidget* parent = nullptr);

    // Test seams: the controls by their role.
    QLineEdit* secretField() const { return m_secretField; }
    QToolButton* eyeButton() const { return m_eyeButton; }
    QWidget* defaultSecretWarning() const { return m_secretWarning; }
    QComboBox* appearancePicker() const { return m_appearance; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* checkNowButton() const { return m_checkNow; }
    QWidget* developerGroup() const { return m_developerGroup; }
    QLabel* saveProblem() const { return m_saveProblem; }
    QLineEdit* graphField(int row) const;  // 0 history, 1 sampling, 2 refresh

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* sectionHeader(const QString& title, const QString& helpTitle, const QString& intro,
                           const QList<QPair<QString, QString>>& bullets);
    QWidget* developerSettings();
    void propagateSharedSecret(const QString& secret);
    void updateSecretWarning();
    void setSecretShown(bool shown);
    void save();
    void resetApplicationState();

    PreferencesManager& m_preferences;
    QPointer<TolmPeerManager> m_peerManager;
    QPointer<TolmClient> m_client;
    UpdateManager& m_updates;

    QComboBox* m_appearance = nullptr;
    QLineEdit* m_secretField = nullptr;
    QToolButton* m_eyeButton = nullptr;
    QWidget* m_secretWarning = nullptr;
    QPushButton* m_checkNow = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_developerGroup = nullptr;
    QLabel* m_saveProblem = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLineEdit* m_graphFields[3] = {};
    bool m_secretShown = false;
};
