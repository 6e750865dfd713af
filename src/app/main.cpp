#include "app/CommandLine.h"
#include "app/ErrorGuard.h"
#include "app/ProgressWindowPort.h"
#include "app/Resources.h"
#include "app/Termination.h"
#include "app/Translation.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "platform/os/Process.h"
#include "platform/ui/qt/QtDialogs.h"
#include "useful/uUseful.h"

#include <QApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// The Firebird client shuts every connection down on SIGINT/SIGTERM and lets the program run
// on; ours, installed first, ends the program instead.
extern "C" void endOnSignal(int sig)
{
    _exit(128 + sig);
}

void installSignalHandlers()
{
    struct sigaction sa = {};
    sa.sa_handler = endOnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// An unattended run on a machine without a display must not fail for want of one.
void chooseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The offscreen platform remarks on every window it can't size like a real one, and a
// scheduler's environment has no runtime folder; its reader wants the program's own lines only.
void quietOffscreenRemarks()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen"))
        return;
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtWarningMsg && (message.startsWith(QLatin1String("This plugin does not support")) ||
                                     message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))))
            return;
        if (previous)
            previous(type, context, message);
    });
}

void applyTheme(QApplication& app)
{
    QFile theme(QStringLiteral(":/theme/lavender-classico.qss"));
    if (!theme.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("A \"Lavender Classico\" téma nem tölthető be: %s", qPrintable(theme.errorString()));
        return;
    }
    app.setStyleSheet(QString::fromUtf8(theme.readAll()));
}

} // namespace

int main(int argc, char** argv)
{
    installSignalHandlers();
    os::prepareProcess();
    chooseOffscreenWithoutDisplay();
    quietOffscreenRemarks();

    QApplication app(argc, argv);
    // Qt has taken its own options out. Any first parameter but the switch ends the program
    // before it connects or shows anything, and says so: a scheduler must not read a typo as a
    // run that went well.
    const QStringList args = QCoreApplication::arguments();
    const bool loadTarifa = args.size() > 1 && args.at(1) == QLatin1String(app::kLoadTarifaSwitch);
    if (args.size() > 1 && !loadTarifa) {
        std::fprintf(stderr, "%s\n", app::unknownParameterLine(args.at(1)).toLocal8Bit().constData());
        return app::kUnknownParameterExitCode;
    }
    app::loadProgramQtTranslation(app, ProgramFolder());
    app::initResources();
    applyTheme(app);
    QApplication::setApplicationName(QStringLiteral("Kovador Üzemeltetés"));
    ui::QtDialogs dialogs;
    ui::setDialogs(&dialogs);
    app::installProgressWindows();

    // Destroyed last (it closes the main OLE DB connection on its way out).
    auto dm = std::make_unique<TdmDorvak>(ProgramFolder());
    dmDorvak = dm.get();
    app::guarded([&] { dm->DataModuleCreate(); });

    auto form = std::make_unique<TformDorvak100>();
    dialogs.setParent(form.get());

    int rc = 0;
    if (loadTarifa) {
        // The scheduler's run: one summary line, and an exit code that tells a clean run from
        // failed lines, an unreachable or lost database and a script that could not be read.
        try {
            form->LoadTarifa(true);
            // The failed lines first, so the summary stays the last line.
            for (const QString& line : loading::tarifaFailureLines(form->lastTarifaRun()))
                std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fprintf(stderr, "%s\n",
                         loading::tarifaSummary(form->lastTarifaRun()).toLocal8Bit().constData());
            rc = loading::tarifaExitCode(form->lastTarifaRun());
        } catch (const std::exception& e) {
            // Only reading the script throws: nothing ran.
            std::fprintf(stderr, "Díjszabás betöltés sikertelen: %s\n",
                         db::errorText(e).toLocal8Bit().constData());
            rc = loading::kTarifaUnreadableExitCode;
        }
    } else {
        form->show();
        // Refusing the warning while the window was being shown ends the program here.
        if (!app::terminationRequested())
            rc = QApplication::exec();
    }

    dialogs.setParent(nullptr);
    form.reset();
    ui::setDialogs(nullptr);
    dm.reset();
    return rc;
}
