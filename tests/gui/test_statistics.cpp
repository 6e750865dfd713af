// The pages "Statisztika" and "PostaPont" of the main window against the private server: the
// report from the navigation with the window live, its saving, the package-point load and
// the script's saving, with the boxes they show.

#include "GuiSupport.h"

#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "loading/PostaPont.h"
#include "platform/os/Clock.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringEncoder>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using Box = ui::ScriptedDialogs::Box;
using ui::BoxKind;
using ui::Buttons;

namespace {

// Drives the statistics and package-point pages by mouse clicks and compares what they leave in
// the memos, the saved files and the boxes. Each test first calls create() with its ini text,
// which builds the module and the form, accepts the licence and discards the start-up boxes.
// Answers for the file and folder dialogs are queued before the click that needs them, because the
// click returns only when the operation is over. Memos are compared as raw lines and saved files
// as Windows-1250 bytes, while zero-interval timers look at the window during a run. One pair of
// databases serves the whole suite, so a test that has to damage one makes its own.
std::string text(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Builds the bytes a saved memo must have: every line, the last one too, ends in CR LF, so {"a",
// "b"} gives "a\r\nb\r\n" and an empty list gives an empty file.
QByteArray cp1250(const QStringList& lines)
{
    QString all;
    for (const QString& l : lines)
        all += l + QStringLiteral("\r\n");
    return QByteArray(QStringEncoder("windows-1250").encode(all));
}

// The tests read the shared databases and leave them unchanged, which is what allows one pair for
// the suite. Whatever a test changes lives in its own program folder.
class StatisticsWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_db = new testenv::KovadorDatabases; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    // The fixed clock is static state and would leak into the next test, so it is released first.
    // The form and the module are gone before the extra databases are dropped, as they may still
    // be connected to one.
    void TearDown() override
    {
        os::Clock::setFixed(std::nullopt);
        m_form.reset();
        m_dm.reset();
        for (const QString& db : m_extra)
            testenv::dropDatabase(db);
    }

    // The ini must exist before the module reads the folder, and the global must be set before the
    // form is built. Failed ASSERTs in here end only this helper, not the test that called it.
    void create(const QString& ini)
    {
        m_folder.writeIni(ini);
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        // Has to stand ready before show(), which brings up the licence question; exactly one such
        // question is expected.
        guitest::LicenceAnswerer answerer(guitest::acceptLicence);
        m_form->show();
        ASSERT_EQ(answerer.seen(), 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
        // Drops the boxes of the start-up, so later checks see only what the test itself caused,
        // even when the connection failed.
        m_dialogs.clear();
    }
    // Makes a separate main database with schema and sample data in the program folder and notes
    // its path, so that TearDown drops it after the program has let go of it.
    QString extraDatabase(const QString& name)
    {
        const QString path = m_folder.file(name);
        testenv::createDatabase(
            path, {QStringLiteral("kovador_schema.sql"), QStringLiteral("kovador_main_data.sql")});
        m_extra << path;
        return path;
    }
    // Reads the raw text because toPlainText() would turn no-break spaces into plain ones. Blocks
    // are parted by U+2029 there. An empty memo gives an empty list, where split() alone would
    // give one empty string.
    QStringList lines(QPlainTextEdit* memo) const
    {
        const QString raw = memo->document()->toRawText();
        return raw.isEmpty() ? QStringList() : raw.split(QChar::ParagraphSeparator);
    }
    // Searches for a plain QWidget, so the same name lookup serves the bar's buttons and the push
    // buttons of the pages. It uses EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    QWidget* button(const char* name) const
    {
        auto* w = m_form->findChild<QWidget*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Creates or overwrites a file in the program folder and returns its path. The file is closed
    // on return, so the program can open it at once.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_folder.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QByteArray read(const QString& path) const
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }
    bool controlsEnabled() const { return guitest::pageButtonsEnabled(*m_form) && !m_form->isBusy(); }

    // A pointer rather than an object, so the databases are made and dropped by the suite's hooks
    // and not during static initialization.
    static inline testenv::KovadorDatabases* s_db = nullptr;
    guitest::ProgramFolder m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
    QStringList m_extra;
};

TEST_F(StatisticsWindowTest, ReportFillsTheMemoLineByLineWithTheWindowLive)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    m_form->showPage(TformDorvak100::pgBackup);
    // Old text in the memo shows that a report replaces the content instead of being added to it.
    m_form->memoStatistics->setPlainText(QStringLiteral("régi"));

    // A timer that runs whenever the window handles events: during the report it sees the
    // page already shown, the operation controls disabled and the memo growing.
    struct Seen
    {
        int page;
        bool busy;
        bool barEnabled;
        qsizetype lines;
    };
    QList<Seen> seen;
    // Limits the samples to the click. The timer goes on running afterwards, and a sample from the
    // idle window would fail the checks on the busy state.
    bool reporting = false;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (reporting)
            seen << Seen{m_form->currentPage(), m_form->isBusy(), m_form->JvLookOut1->isEnabled(),
                         lines(m_form->memoStatistics).size()};
    });
    probe.start();
    reporting = true;
    click("LookOutButton1");
    reporting = false;

    const QStringList report = lines(m_form->memoStatistics);
    // Nine lines of item counts, a heading, 17 tables of the main database, a heading, 17 tables
    // of the archive and the closing line: 46 in all. The headings therefore stand at index 9 and
    // 27, and the first table at 10.
    ASSERT_EQ(report.size(), 9 + 1 + 17 + 1 + 17 + 1) << text(report);
    EXPECT_EQ(report.first(), QStringLiteral("Feladójegyzékek száma: 2 db"));
    EXPECT_EQ(report.at(8), QStringLiteral("    Ebből hiányzó partneradat:1 db"));
    EXPECT_EQ(report.at(9), QStringLiteral("--Fő adatbázis %1 táblák").arg(s_db->main));
    EXPECT_EQ(report.at(10), QStringLiteral("Tábla (PART) rekordszám: 7 db"));
    EXPECT_EQ(report.at(27), QStringLiteral("--Melléklet adatbázis %1 táblák").arg(s_db->archive));
    EXPECT_EQ(report.last(), QStringLiteral("Statisztika vége."));
    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgStatisztika);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(controlsEnabled());

    // With no samples the loop below would check nothing and pass, so an empty list is a failure
    // of its own.
    ASSERT_FALSE(seen.isEmpty()) << "no event was handled while the counts ran";
    bool partial = false;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.page, TformDorvak100::pgStatisztika);
        EXPECT_TRUE(s.busy);
        EXPECT_FALSE(s.barEnabled);
        // One sample with more than 0 and fewer than 46 lines is enough to show that the memo
        // grows during the run and is not filled at its end.
        partial = partial || (s.lines > 0 && s.lines < report.size());
    }
    EXPECT_TRUE(partial) << "the memo was never seen half filled";

    // Run again: only the second report.
    click("LookOutButton1");
    EXPECT_EQ(text(lines(m_form->memoStatistics)), text(report));
}

TEST_F(StatisticsWindowTest, WithoutConnectionThePageShowsAndTheMemoStays)
{
    // A missing archive makes the connection routine fail before its end, at both runs.
    create(guitest::databaseIni(s_db->main, m_folder.file(QStringLiteral("nincs_archiv.fdb"))));
    ASSERT_FALSE(m_dm->bConnection);
    // Another page is shown first, so that the switch to the statistics page is really caused by
    // the click.
    m_form->showPage(TformDorvak100::pgBackup);
    m_form->memoStatistics->setPlainText(QStringLiteral("marad"));
    click("LookOutButton1");
    EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgStatisztika);
    EXPECT_EQ(lines(m_form->memoStatistics), QStringList{QStringLiteral("marad")});
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(StatisticsWindowTest, AFailingCountShowsTheServersTextAndKeepsTheLinesSoFar)
{
    const QString main = extraDatabase(QStringLiteral("hianyos.fdb"));
    // The table is dropped before the program connects, and only in this test's own database.
    testenv::isql(main, QStringLiteral("drop table part;\ncommit;\n"));
    create(guitest::databaseIni(main, s_db->archive));
    click("LookOutButton1");
    const QStringList got = lines(m_form->memoStatistics);
    // The counts run in order and the one after the third line fails on the missing table, so
    // exactly three lines remain and the closing line does not appear.
    EXPECT_EQ(got, (QStringList{QStringLiteral("Feladójegyzékek száma: 2 db"),
                                QStringLiteral("    Ebből törölt: 1 db"),
                                QStringLiteral("Feladójegyzék tételeinek száma: 3 db")}))
        << text(got);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("PART")))
        << m_dialogs.boxes()[0].text.toStdString();
    EXPECT_TRUE(controlsEnabled());
}

TEST_F(StatisticsWindowTest, SavingTheReport)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    // A fixed time makes the file name predictable: 20 December 2026, 23:59:58 becomes
    // 20261220235958.
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 20), QTime(23, 59, 58)));
    const QString out = m_folder.file(QStringLiteral("ki"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString expectedPath = out + QDir::separator() + QStringLiteral("kd_stat_FB_20261220235958.txt");

    // Before any report: an empty file.
    m_dialogs.setNextFolder(out);
    click("Button6");
    EXPECT_EQ(read(expectedPath), QByteArray());
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information,
                                                    QStringLiteral("A mentés megtörtént!"), Buttons::Ok}}));

    click("LookOutButton1");
    m_dialogs.clear();
    m_dialogs.setNextFolder(out);
    click("Button6");
    // The clock stands still, so this save gets the same name as the empty one before it and has
    // to replace that file's content.
    EXPECT_EQ(read(expectedPath), cp1250(lines(m_form->memoStatistics)));
    EXPECT_EQ(m_dialogs.texts(), QStringList{QStringLiteral("A mentés megtörtént!")});

    // Cancelled: nothing.
    m_dialogs.clear();
    m_dialogs.setNextFolderCancel();
    click("Button6");
    EXPECT_TRUE(m_dialogs.boxes().empty());

    // A folder that cannot be written: its error and no success box.
    m_dialogs.clear();
    // This folder was never created, so the file cannot be opened there; the save must report that
    // and not create the folder.
    m_dialogs.setNextFolder(m_folder.file(QStringLiteral("nincs")));
    click("Button6");
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("kd_stat_FB_20261220235958.txt")))
        << m_dialogs.boxes()[0].text.toStdString();
    EXPECT_TRUE(controlsEnabled());
}

TEST_F(StatisticsWindowTest, TheReportCanBeTrimmedAndAnnotatedBeforeSaving)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    os::Clock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(8, 30, 0)));
    const QString out = m_folder.file(QStringLiteral("ki"));
    ASSERT_TRUE(QDir().mkpath(out));
    click("LookOutButton1");
    QPlainTextEdit* memo = m_form->memoStatistics;
    const QStringList report = lines(memo);
    ASSERT_GT(report.size(), 3) << text(report);

    // The first line goes, a note is typed at the end.
    const QString note = QStringLiteral("Megjegyzés: átnézve, árvíztűrő");
    // Ctrl+Home and Shift+Down select the first line together with its line break, so Delete
    // leaves no blank line behind. Ctrl+End and Return then open a new last line for the note.
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Return);
    // QTest's own typing knows only ASCII: each character goes as the key's text.
    for (const QChar ch : note) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(memo, &press);
        QApplication::sendEvent(memo, &release);
    }
    // The expected text is the report without its first line and with the note at the end.
    const QStringList edited = report.mid(1) << note;
    EXPECT_EQ(lines(memo), edited) << text(lines(memo));

    m_dialogs.clear();
    m_dialogs.setNextFolder(out);
    click("Button6");
    // The saved bytes must be those of the edited memo, which shows that the program saves what
    // the memo holds and not a copy of the report. The note's accented letters all exist in
    // Windows-1250.
    EXPECT_EQ(read(out + QDir::separator() + QStringLiteral("kd_stat_FB_20261221083000.txt")),
              cp1250(edited));
    EXPECT_EQ(m_dialogs.texts(), QStringList{QStringLiteral("A mentés megtörtént!")});
}

TEST_F(StatisticsWindowTest, PackagePointsLoadAndSave)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    QPlainTextEdit* memo = m_form->memoPostapont;
    const QString out = m_folder.file(QStringLiteral("ki"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString script = out + QDir::separator() + QStringLiteral("csomagpont.sql");

    // Saving before any load writes the memo's first line.
    m_dialogs.setNextFolder(out);
    click("Button3");
    // Before any load the memo holds its own name as text, and the save writes that like any other
    // line.
    EXPECT_EQ(read(script), QByteArray("memoPostapont\r\n"));
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Message, QStringLiteral("A mentés megtörtént"), Buttons::Ok}}));

    // Holds a no-break space, letters outside Latin-1 and an XML comment, so that one file covers
    // the raw reading of the memo, the encoding of the save and the line made for a comment node.
    const QString first =
        write(QStringLiteral("elso.xml"),
              QStringLiteral("<postInfo><post isPostPoint=\"1\" zipCode=\"9730\"><ID>K1</ID>"
                             "<name>Kőszeg\u00A0Posta</name><city>Kőszeg</city></post>"
                             "<!-- vége --></postInfo>")
                  .toUtf8());
    const QString second =
        write(QStringLiteral("masodik.xml"), "<postInfo><post><ID>M1</ID></post></postInfo>");
    const QString other = write(QStringLiteral("mas.xml"), "<lista><post><ID>X</ID></post></lista>");
    // The post element is never closed, so the parser stops with an error.
    const QString broken = write(QStringLiteral("hibas.xml"), "<postInfo><post><ID>1</ID></postInfo>");
    // The Cyrillic city can stand in the memo but not in Windows-1250, so this file loads and
    // fails only when it is saved.
    const QString foreign =
        write(QStringLiteral("idegen.xml"),
              QStringLiteral("<postInfo><post><ID>R1</ID><city>Москва</city></post></postInfo>").toUtf8());

    // One row of the load table. The two optionals separate "cancelled" and "unchanged" from real
    // values, since an empty list would mean that the memo must become empty.
    struct Step
    {
        const char* what;
        std::optional<QString> file; // nullopt: the dialog is cancelled
        int page;
        std::optional<QStringList> memo; // nullopt: as it was
        QString error;                   // a part of the error box's text, empty: no box
    };
    // The page shown before each step; a step that expects this same page claims that the click
    // did not navigate.
    const int unchanged = TformDorvak100::pgBackup;
    // The rows build on each other: the two failing files come after the second good one, so "as
    // it was" means that file's lines and not an empty memo. The expected lines come from the
    // loader itself, so these rows check the way into the memo, not the text of the statements.
    const Step steps[] = {
        {"cancelled: nothing changes", std::nullopt, unchanged, std::nullopt, {}},
        {"a file: one line per node, the comment too",
         first,
         TformDorvak100::pgPostaPont,
         *loading::postaPontInsertLines(first),
         {}},
        {"another file replaces the lines",
         second,
         TformDorvak100::pgPostaPont,
         *loading::postaPontInsertLines(second),
         {}},
        {"another root: the memo stays", other, TformDorvak100::pgPostaPont, std::nullopt, {}},
        {"not well-formed: the parser's message, the memo stays", broken, TformDorvak100::pgPostaPont,
         std::nullopt, QStringLiteral("hibas.xml")},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        m_form->showPage(unchanged);
        const QStringList before = lines(memo);
        m_dialogs.clear();
        if (s.file)
            m_dialogs.setNextFileName(*s.file);
        else
            m_dialogs.setNextCancel();
        click("LookOutButton14");
        // The question is recorded even when it is answered with a cancel, so this holds for all
        // rows.
        EXPECT_EQ(m_dialogs.fileQuestions().last(), QStringLiteral("open:XML állományok|*.xml"));
        EXPECT_EQ(m_form->currentPage(), s.page);
        EXPECT_EQ(text(lines(memo)), text(s.memo.value_or(before)));
        if (s.error.isEmpty()) {
            EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        } else {
            ASSERT_EQ(m_dialogs.boxes().size(), 1u);
            EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
            EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(s.error))
                << m_dialogs.boxes()[0].text.toStdString();
            // A parse error has to give the byte position in the file as well as the file's name.
            EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("bájtjánál")))
                << m_dialogs.boxes()[0].text.toStdString();
        }
        EXPECT_TRUE(controlsEnabled());
    }

    // The memo's lines are saved exactly as they stand, a no-break space included.
    m_dialogs.setNextFileName(first);
    click("LookOutButton14");
    m_dialogs.clear();
    m_dialogs.setNextFolder(out);
    click("Button3");
    const QStringList firstLines = *loading::postaPontInsertLines(first);
    EXPECT_EQ(read(script), cp1250(firstLines));
    // A check that does not depend on the helper's encoder: F5 is the double-accented o and A0 the
    // no-break space in Windows-1250.
    EXPECT_TRUE(read(script).contains("K\xF5szeg\xA0Posta"));
    EXPECT_EQ(m_dialogs.texts(), QStringList{QStringLiteral("A mentés megtörtént")});

    // A value Windows-1250 cannot hold: the save is refused naming the point, the file stays.
    m_dialogs.setNextFileName(foreign);
    click("LookOutButton14");
    m_dialogs.clear();
    m_dialogs.setNextFolder(out);
    click("Button3");
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("\"R1\"")))
        << m_dialogs.boxes()[0].text.toStdString();
    // The script from the previous save is still complete, so the refusal must come before the
    // existing file is emptied.
    EXPECT_EQ(read(script), cp1250(firstLines));

    // A folder that cannot be written: its error, no success box.
    m_dialogs.clear();
    m_dialogs.setNextFolder(m_folder.file(QStringLiteral("nincs")));
    click("Button3");
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("csomagpont.sql")))
        << m_dialogs.boxes()[0].text.toStdString();
    // No dialog was opened without an answer queued for it.
    EXPECT_EQ(m_dialogs.unanswered(), 0);
}

TEST_F(StatisticsWindowTest, ALargeFileIsReadWithTheWindowLiveAndFillsTheMemoInOnePiece)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    m_form->memoPostapont->setPlainText(QStringLiteral("régi"));
    QByteArray xml = "<postInfo>\n";
    // Large enough for the reading to last while events are handled; the samples below depend on
    // it.
    const int n = 50000;
    // The postal code stays at four digits: i % 9000 runs from 0 to 8999, which gives 1000 to
    // 9999. The number i itself goes into the ID, the name and the house number, so the last line
    // can be recognized.
    for (int i = 1; i <= n; ++i)
        xml += QStringLiteral("<post isPostPoint=\"1\" zipCode=\"%1\"><ID>P%2</ID><name>Pont %2</name>"
                              "<city>Győr</city><street><name>Fő</name><type>utca</type>"
                              "<houseNumber>%2</houseNumber></street></post>\n")
                   .arg(1000 + i % 9000)
                   .arg(i)
                   .toUtf8();
    xml += "</postInfo>\n";
    m_dialogs.setNextFileName(write(QStringLiteral("nagy.xml"), xml));

    // A timer that runs whenever the window handles events: while the file is read it sees
    // the page shown, the operation running and the memo not yet touched.
    struct Seen
    {
        int page;
        bool busy;
        QStringList memo;
    };
    QList<Seen> seen;
    bool loading = false;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Five samples are enough, and the limit avoids copying the memo's lines on every turn of
        // a long load.
        if (loading && seen.size() < 5)
            seen << Seen{m_form->currentPage(), m_form->isBusy(), lines(m_form->memoPostapont)};
    });
    probe.start();
    loading = true;
    click("LookOutButton14");
    loading = false;
    ASSERT_FALSE(seen.isEmpty()) << "no event was handled while the file was read";
    for (const Seen& s : seen) {
        EXPECT_EQ(s.page, TformDorvak100::pgPostaPont);
        EXPECT_TRUE(s.busy);
        // The old line must still stand alone in each sample: the memo is to be changed once,
        // after the whole file was read, unlike the report that grows line by line.
        EXPECT_EQ(s.memo, QStringList{QStringLiteral("régi")});
    }
    EXPECT_TRUE(controlsEnabled());

    const QStringList got = lines(m_form->memoPostapont);
    // One line for each post. The old line is gone, and the line breaks between the elements add
    // no lines of their own.
    ASSERT_EQ(got.size(), n);
    // The second value of the statement is the ID. Both fallbacks yield an empty string if the
    // line cannot be split, so the check fails instead of crashing.
    EXPECT_EQ(loading::postaPontLineValues(got.last()).value_or(QStringList()).value(1),
              QStringLiteral("P%1").arg(n));
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(StatisticsWindowTest, AValueTheMemoWouldBreakAtIsRefusedWithTheMemoKept)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    // Two lines, so that a restored or kept memo is also checked for its line structure.
    m_form->memoPostapont->setPlainText(QStringLiteral("régi\nsorok"));
    // The memo's document starts a new block at each of these: the statement would be split.
    for (const char16_t b : {char16_t(0xFDD0), char16_t(0xFDD1), char16_t(0x2029)}) {
        // The box names the character by its code in capitals, for example U+FDD0 or U+2029.
        const QString code = QString::number(unsigned(b), 16).toUpper();
        SCOPED_TRACE(code.toStdString());
        const QString path =
            write(QStringLiteral("tores.xml"), (QStringLiteral("<postInfo><post><ID>T1</ID><name>elő") +
                                                QChar(b) + QStringLiteral("utó</name></post></postInfo>"))
                                                   .toUtf8());
        m_dialogs.clear();
        m_dialogs.setNextFileName(path);
        click("LookOutButton14");
        // The whole text is compared: the refusal must name the file, the position and ID of the
        // point and the character, so that the user can find the value in a large file.
        EXPECT_EQ(
            m_dialogs.boxes(),
            (std::vector<Box>{
                {BoxKind::Error,
                 QStringLiteral("A csomagpont fájl nem tölthető be: %1: a(z) 1. csomagpont (azonosító: "
                                "\"T1\") egyik értéke olyan karaktert (U+%2) tartalmaz, amely a memóban "
                                "sortörés volna, és a Windows-1250 kódolás sem tudja tárolni")
                     .arg(QDir::toNativeSeparators(path), code),
                 Buttons::Ok}}));
        EXPECT_EQ(lines(m_form->memoPostapont),
                  (QStringList{QStringLiteral("régi"), QStringLiteral("sorok")}));
        EXPECT_TRUE(controlsEnabled());
    }
}

TEST_F(StatisticsWindowTest, AFileOverTheLimitIsRefusedWithTheMemoKept)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    m_form->memoPostapont->setPlainText(QStringLiteral("régi"));
    const QString path = m_folder.file(QStringLiteral("oriasi.xml"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length to 1 GiB, four times the limit, without writing any data.
        ASSERT_TRUE(f.resize(qint64(1) << 30)); // sparse
    }
    m_dialogs.setNextFileName(path);
    QElapsedTimer clock;
    clock.start();
    click("LookOutButton14");
    // A time this short is possible only if the size is checked before the content is read.
    EXPECT_LT(clock.elapsed(), 1000);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("felső határánál (256 MB)")))
        << m_dialogs.boxes()[0].text.toStdString();
    EXPECT_EQ(lines(m_form->memoPostapont), QStringList{QStringLiteral("régi")});
    EXPECT_TRUE(controlsEnabled());
}

TEST_F(StatisticsWindowTest, AMemoThatDoesNotHoldTheLinesMadeGetsItsContentBack)
{
    create(guitest::databaseIni(s_db->main, s_db->archive));
    // A memo that keeps its last two lines only: three statements cannot all be there.
    m_form->memoPostapont->setMaximumBlockCount(2);
    // One line fits within the limit of two, so it can be put back in full after the failed load.
    m_form->memoPostapont->setPlainText(QStringLiteral("régi"));
    const QString path =
        write(QStringLiteral("harom.xml"),
              "<postInfo><post><ID>1</ID></post><post><ID>2</ID></post><post><ID>3</ID></post></postInfo>");
    m_dialogs.setNextFileName(path);
    click("LookOutButton14");
    EXPECT_EQ(
        m_dialogs.boxes(),
        (std::vector<Box>{{BoxKind::Error,
                           QStringLiteral("A csomagpont fájl nem tölthető be: %1: a memó nem pontosan a "
                                          "fájlból készült sorokat tartalmazza (3 sor helyett 2, az első "
                                          "eltérés a(z) 1. sorban); a memó a korábbi tartalmát kapta vissza")
                               .arg(QDir::toNativeSeparators(path)),
                           Buttons::Ok}}));
    // The two lines that did fit must be gone too; a part of the script left in the memo could be
    // saved as if it were whole.
    EXPECT_EQ(lines(m_form->memoPostapont), QStringList{QStringLiteral("régi")});
    EXPECT_TRUE(controlsEnabled());
}

} // namespace
