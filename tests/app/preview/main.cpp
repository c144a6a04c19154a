// Shows one sheet or alert of the application shell over an empty window and saves a
// picture of the whole screen, for looking at them under Xvfb:
//
//   app_preview --sheet loaded|detail|about|settings|developer|developer-options|reset
//               [--result FILE.json] [--appearance light|dark] [--out FILE.png] [--delay MS]
//               [--scroll FRACTION]
//
// "developer" is the settings sheet in developer mode. The alerts are answered with
// Escape after the picture, so a reset is never carried out. Point HOME at a scratch
// folder: the settings sheet reads and may write the settings file.

#include "app/AboutView.h"
#include "app/AppDelegate.h"
#include "app/AppearanceController.h"
#include "app/Application.h"
#include "app/PreferencesView.h"
#include "app/ShellAlerts.h"
#include "app/UpdateManager.h"
#include "core/AppSettings.h"
#include "report/LoadedResultData.h"
#include "report/LoadedResultSheet.h"
#include "report/ReportDetailSheet.h"
#include "report/ReportScrollView.h"
#include "support/PreviewShell.h"
#include "testrun/SavedTestResult.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMainWindow>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "app_preview: %s\n", qPrintable(message));
    return 2;
}

void saveScreen(const QString& out) {
    if (!preview::saveScreen(out)) std::fprintf(stderr, "app_preview: could not write %s\n", qPrintable(out));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QCommandLineParser parser;
    preview::addCommonOptions(parser, QStringLiteral("1200"));
    parser.addOption({"sheet", "The sheet or alert to show.", "name", "about"});
    parser.addOption({"result", "Result file for the loaded and detail sheets.", "file"});
    parser.addOption({"scroll", "Scrolls the report to this fraction (0 to 1).", "fraction", "0"});
    parser.process(qapp);
    const QString sheet = parser.value("sheet");
    const QString out = parser.value("out");
    const int delay = parser.value("delay").toInt();

    AppSettings::setValue(QStringLiteral("DeveloperMode"), sheet == QLatin1String("developer"));
    AppearanceController appearance;
    appearance.apply(preview::darkAppearance(parser) ? AppearanceMode::dark : AppearanceMode::light);

    const Application::Options options = preview::applicationOptions();
    Application app(options);

    QMainWindow window;
    preview::showWindow(window, new QWidget, 750);

    std::optional<SavedTestResult> saved;
    if (sheet == QLatin1String("loaded") || sheet == QLatin1String("detail")) {
        if (!parser.isSet("result")) return fail(QStringLiteral("--result is needed for this sheet"));
        const OpenedResultFile opened = openResultFile(parser.value("result"));
        if (!opened.record) return fail(opened.alert ? opened.alert->informativeText : QStringLiteral("unreadable"));
        saved = *opened.record;
    }

    QDialog* dialog = nullptr;
    MessageBoxAlerts alerts(&window);
    AppDelegate delegate(alerts, AppDelegate::Hooks{[] {}, [] { return QSet<QString>{}; }, options.secretStore, [] {}});
    if (sheet == QLatin1String("loaded")) {
        dialog = new LoadedResultSheet(*saved, &window);
    } else if (sheet == QLatin1String("detail")) {
        dialog = new ReportDetailSheet(reportDataFromSaved(*saved, wallNow()), &window);
    } else if (sheet == QLatin1String("about")) {
        dialog = new AboutView(&window);
    } else if (sheet == QLatin1String("settings") || sheet == QLatin1String("developer")) {
        dialog = new PreferencesView(app.preferences(), app.peerManager(), app.tolmClient(), UpdateManager::shared(), &window);
    } else if (sheet != QLatin1String("developer-options") && sheet != QLatin1String("reset")) {
        return fail(QStringLiteral("unknown sheet \"%1\"").arg(sheet));
    }

    if (dialog) {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        const double fraction = parser.value("scroll").toDouble();
        if (auto* report = dialog->findChild<ReportScrollView*>(); report && fraction > 0) {
            QTimer::singleShot(delay / 2, [report, fraction] {
                QScrollBar* bar = report->verticalScrollBar();
                bar->setValue(static_cast<int>(bar->maximum() * fraction));
            });
        }
        QTimer::singleShot(delay, [out] {
            saveScreen(out);
            QCoreApplication::quit();
        });
        return qapp.exec();
    }

    // The alerts run their own loops: the picture is taken inside them, then Escape.
    QTimer::singleShot(delay, [out] {
        saveScreen(out);
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    });
    QTimer::singleShot(0, [&] {
        if (sheet == QLatin1String("reset")) delegate.confirmResetApplicationState();
        else delegate.showDeveloperOptions();
        QCoreApplication::quit();
    });
    return qapp.exec();
}
