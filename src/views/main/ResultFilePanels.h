#pragma once

#include "testrun/TestRunPorts.h"

#include <QPointer>
#include <QWidget>

// The view model's save and open panels and its warnings, as dialogs of the window.
// The open panel lists result files only; the save panel proposes the model's name.
class ResultFilePanels final : public ResultFileDialogs, public AlertPresenter {
public:
    explicit ResultFilePanels(QWidget* window);

    std::optional<QString> chooseSaveFile(const QString& proposedName) override;
    std::optional<QString> chooseOpenFile(const QString& message) override;
    void showWarning(const QString& message, const QString& informativeText) override;

private:
    QPointer<QWidget> m_window;
};
