// Pictures of the windows for the documentation: no database is reached (the program folder
// has no kd.ini) and every box is answered silently.

#include "GuiSupport.h"

#include "app/uform100.h"
#include "app/uformLicence.h"
#include "data/udmDorvak.h"
#include "maintenance/ServiceProgress.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QStackedWidget>

#include <cstdio>

namespace guitest {
namespace {

/// The page "Backup" half-way through a backup: a recorded backup's lines replayed into Memo1
/// and its progress bar, up to the middle of its longest table.
bool backupInProgress(TformDorvak100& form, TdmDorvak& dm, const QString& file)
{
    QFile recorded(testenv::fixture(QStringLiteral("service_output/backup.txt")));
    if (!recorded.open(QIODevice::ReadOnly))
        return false;
    form.showPage(TformDorvak100::pgBackup);
    maintenance::ServiceJobProgress progress(dm.Memo1ProgressSink, maintenance::ServiceProgress::Job::Backup);
    for (const QByteArray& raw : recorded.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        dm.ibbsKDProgress(line);
        progress.feed(line);
        if (line == QStringLiteral("gbak:60000 records written"))
            break;
    }
    // The bar's last state comes with its next turn of the event loop.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 50)
        QApplication::processEvents();
    return form.grab().save(file);
}

} // namespace

int writeScreenshots(const QString& folder)
{
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    QFile theme(QStringLiteral(":/theme/lavender-classico.qss"));
    if (theme.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(theme.readAll()));

    ui::ScriptedDialogs dialogs;
    testenv::TempDir programFolder;
    TdmDorvak dm(programFolder.path());
    dmDorvak = &dm;
    bool ok = true;
    {
        TformDorvak100 form;
        LicenceAnswerer answerer([&](TformLicence& w) {
            if (!w.grab().save(QDir(folder).filePath(QStringLiteral("licence.png"))))
                ok = false;
            acceptLicence(w);
        });
        form.show();
        QApplication::processEvents();
        ok =
            form.grab().save(QDir(folder).filePath(QStringLiteral("main.png"))) && ok && answerer.seen() == 1;
        // Each page once more, for a look at its layout.
        for (int i = 0; i < form.Notebook1->count(); ++i) {
            if (i == TformDorvak100::pgUnused)
                continue;
            form.showPage(i);
            const QString name = form.Notebook1->widget(i)->objectName();
            ok = form.grab().save(QDir(folder).filePath(QStringLiteral("page-%1.png").arg(name))) && ok;
        }
        ok = backupInProgress(form, dm, QDir(folder).filePath(QStringLiteral("backup-progress.png"))) && ok;
    }
    dmDorvak = nullptr;
    return ok ? 0 : 1;
}

} // namespace guitest
