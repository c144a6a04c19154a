#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

// Warns that a LucidLink filespace writes to its local cache first: shows the command
// that turns the cache off, copies it, and says how to turn it on again. Runs nothing.
class LucidCachePanel : public QWidget {
    Q_OBJECT
public:
    explicit LucidCachePanel(const QString& command, QWidget* parent = nullptr);
    const QString& command() const { return m_command; }
    void setCommand(const QString& command);
    QToolButton* copyButton() const { return m_copy; }
    QLabel* commandLabel() const { return m_commandLabel; }

    // Replaces the clipboard's whole content with the command as plain text.
    void copyCommand();

private:
    QString m_command;
    QLabel* m_commandLabel;
    QToolButton* m_copy;
};
