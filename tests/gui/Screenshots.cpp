// Pictures of the windows for the documentation: no database is reached (the program folder
// has no kd.ini) and every box is answered silently.

#include "GuiSupport.h"

#include "app/uform100.h"
#include "app/uformLicence.h"
#include "data/udmDorvak.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QStackedWidget>

#include <cstdio>

namespace guitest {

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
    }
    dmDorvak = nullptr;
    return ok ? 0 : 1;
}

} // namespace guitest
