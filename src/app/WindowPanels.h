#pragma once

#include "testrun/TestRunPorts.h"

#include <QPointer>
#include <QWidget>

// The result-file panels and warning alerts of one window, for its view model.
// Panels show their own labels (not the desktop's dialogs). Main thread.
class WindowPanels : public ResultFileDialogs, public AlertPresenter {
public:
    explicit WindowPanels(QWidget* window) : m_window(window) {}

    std::optional<QString> chooseSaveFile(const QString& proposedName) override;
    std::optional<QString> chooseOpenFile(const QString& message) override;
    void showWarning(const QString& message, const QString& informativeText) override;

private:
    QPointer<QWidget> m_window;
};
