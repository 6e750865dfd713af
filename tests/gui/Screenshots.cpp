// Pictures of the windows for the administrator's guide, over databases like the demo's on the
// private server. Every box is answered by script and drawn as the program draws its boxes, so
// a picture shows the text the program shows.

#include "GuiSupport.h"

#include "app/FileNameEdit.h"
#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "app/uformLicence.h"
#include "data/udmDorvak.h"
#include "maintenance/Relocation.h"
#include "maintenance/ServiceProgress.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <cstdio>
#include <optional>

namespace guitest {
namespace {

using Box = ui::ScriptedDialogs::Box;

void settle()
{
    // A bar's or a grid's last state comes with a later turn of the event loop.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 50)
        QApplication::processEvents();
}

/// Writes each picture into one folder and remembers whether every one was written.
class Camera final
{
public:
    explicit Camera(const QString& folder) : m_folder(folder) {}

    void shoot(QWidget& w, const QString& name)
    {
        settle();
        if (!w.grab().save(m_folder.filePath(name))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(m_folder.filePath(name)));
            m_ok = false;
        }
    }
    /// A box drawn as the program's own boxes are: its title, icon, text and buttons.
    void shootBox(const Box& shown, const QString& name)
    {
        QMessageBox box;
        box.setWindowTitle(QApplication::applicationName());
        box.setText(shown.text);
        switch (shown.kind) {
        case ui::BoxKind::Message:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case ui::BoxKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case ui::BoxKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case ui::BoxKind::Confirmation:
            box.setIcon(QMessageBox::Question);
            break;
        }
        if (shown.buttons == ui::Buttons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.button(QMessageBox::Yes)->setText(QStringLiteral("Igen"));
            box.button(QMessageBox::No)->setText(QStringLiteral("Nem"));
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        box.show();
        shoot(box, name);
        box.close();
    }
    /// The first box of `dialogs` whose text starts with `start`; a missing one fails the run.
    void shootBox(const ui::ScriptedDialogs& dialogs, const QString& start, const QString& name)
    {
        for (const Box& b : dialogs.boxes())
            if (b.text.startsWith(start)) {
                shootBox(b, name);
                return;
            }
        std::fprintf(stderr, "no box \"%s\" for %s; shown: %s\n", qPrintable(start), qPrintable(name),
                     qPrintable(dialogs.texts().join(QLatin1Char('|'))));
        m_ok = false;
    }
    void fail(const char* what)
    {
        std::fprintf(stderr, "%s\n", what);
        m_ok = false;
    }
    bool ok() const { return m_ok; }

private:
    QDir m_folder;
    bool m_ok = true;
};

/// Presses a navigation button as the administrator does: its group opened first.
bool press(TformDorvak100& form, const char* name)
{
    auto* b = form.findChild<LookOutButton*>(QString::fromLatin1(name));
    if (b == nullptr)
        return false;
    form.JvLookOut1->setActiveGroup(form.JvLookOut1->groupOf(b));
    b->click();
    return true;
}

/// The page "Backup" half-way through a backup: a recorded backup's lines replayed into Memo1
/// and its progress bar, up to the middle of its longest table.
bool backupInProgress(TformDorvak100& form, TdmDorvak& dm)
{
    QFile recorded(testenv::fixture(QStringLiteral("service_output/backup.txt")));
    if (!recorded.open(QIODevice::ReadOnly))
        return false;
    form.showPage(TformDorvak100::pgBackup);
    form.Memo1->clear();
    maintenance::ServiceJobProgress progress(dm.Memo1ProgressSink, maintenance::ServiceProgress::Job::Backup);
    for (const QByteArray& raw : recorded.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        dm.ibbsKDProgress(line);
        progress.feed(line);
        if (line == QStringLiteral("gbak:60000 records written"))
            break;
    }
    return true;
}

/// kd.ini as the demo writes it: the databases on the private server and the background
/// service's switches.
QString demoIni(const QString& main, const QString& archive)
{
    return databaseIni(main, archive) +
           QStringLiteral("\r\n[kdservice]\r\neki=T\r\nkereso=F\r\nocr=F\r\nbarcodeprocess=F\r\napi=F\r\n"
                          "naplozas=T\r\nocrmaxpagenumber=1000\r\nserviceport=8080\r\nrunhour=05\r\n"
                          "runminute=00\r\n");
}

void shootWindows(Camera& camera, TdmDorvak& dm, ui::ScriptedDialogs& dialogs, const QString& main,
                  const QString& archive)
{
    TformDorvak100 form;
    LicenceAnswerer answerer([&](TformLicence& w) {
        camera.shoot(w, QStringLiteral("figyelmeztetes.png"));
        acceptLicence(w);
    });
    form.show();
    QApplication::processEvents();
    if (answerer.seen() != 1)
        camera.fail("the warning window was not shown");
    if (!form.bConnection)
        camera.fail("the demo databases could not be reached");
    camera.shoot(form, QStringLiteral("foablak.png"));

    press(form, "LookOutButton1");
    camera.shoot(form, QStringLiteral("statisztika.png"));

    press(form, "LookOutButton4");
    camera.shoot(form, QStringLiteral("mentes.png"));
    if (!backupInProgress(form, dm))
        camera.fail("the recorded backup is missing");
    camera.shoot(form, QStringLiteral("mentes-folyamatban.png"));
    form.Memo1->clear();

    // The rebuild's first question, answered No: nothing is touched.
    dialogs.clear();
    dialogs.setNextAnswer(ui::Answer::No);
    press(form, "LookOutButton2");
    camera.shootBox(dialogs, QString(), QStringLiteral("ujraepites-kerdes.png"));

    press(form, "LookOutButton11");
    camera.shoot(form, QStringLiteral("frissites.png"));
    press(form, "LookOutButton12");
    camera.shoot(form, QStringLiteral("naplo.png"));
    press(form, "LookOutButton13");
    camera.shoot(form, QStringLiteral("kdservice.png"));
    form.showPage(TformDorvak100::pgPostaPont);
    camera.shoot(form, QStringLiteral("postapont.png"));
    press(form, "LookOutButton16");
    camera.shoot(form, QStringLiteral("szerviz.png"));

    // The tariff load from tarifa.sql beside the program, and its closing box.
    dialogs.clear();
    press(form, "LookOutButton7");
    camera.shootBox(dialogs, QStringLiteral("A tarifa betöltés lefutott"), QStringLiteral("tarifa-kesz.png"));

    // The relocation of the main database's attachments into the archive, its closing box and
    // the page as the run leaves it.
    press(form, "LookOutButton17");
    form.database->setText(main);
    form.archive_database->setText(archive);
    camera.shoot(form, QStringLiteral("athelyezes.png"));
    dialogs.clear();
    form.BitBtn15->click();
    camera.shootBox(dialogs, QStringLiteral("Az átemelés lefutott!"), QStringLiteral("athelyezes-zaro.png"));
    camera.shoot(form, QStringLiteral("athelyezes-kesz.png"));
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

    // The demo installation: a program folder with kd.ini and tarifa.sql, the databases beside
    // it. DORVAK_SCREENSHOT_DIR gives it a steady name, since the header shows the places.
    std::optional<testenv::TempDir> temporary;
    QString place = qEnvironmentVariable("DORVAK_SCREENSHOT_DIR");
    if (place.isEmpty()) {
        temporary.emplace();
        place = temporary->path();
    }
    if (!QDir().mkpath(place)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(place));
        return 1;
    }
    const QDir demo(place);
    const QString main = demo.filePath(QStringLiteral("posta.gdb"));
    const QString archive = demo.filePath(QStringLiteral("archiv.gdb"));
    testenv::createMainDatabase(main);
    testenv::createArchiveDatabase(archive);
    {
        QFile ini(demo.filePath(QStringLiteral("kd.ini")));
        if (!ini.open(QIODevice::WriteOnly) || ini.write(demoIni(main, archive).toUtf8()) < 0)
            return 1;
    }
    QFile::remove(demo.filePath(QStringLiteral("tarifa.sql")));
    if (!QFile::copy(testenv::fixture(QStringLiteral("demo_tarifa.sql")),
                     demo.filePath(QStringLiteral("tarifa.sql"))))
        return 1;

    Camera camera(folder);
    {
        ui::ScriptedDialogs dialogs;
        TdmDorvak dm(place);
        dmDorvak = &dm;
        shootWindows(camera, dm, dialogs, main, archive);
        dmDorvak = nullptr;
    }
    testenv::dropDatabase(main);
    testenv::dropDatabase(archive);
    testenv::dropDatabase(maintenance::relocationOldFile(main));
    return camera.ok() ? 0 : 1;
}

} // namespace guitest
