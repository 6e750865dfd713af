// The tariff load from the navigation bar: the closing box keeps its first line and says in the
// second what the run did, so failed lines, an unreachable database or an unreadable script are
// never reported as a clean run; a third names the first lines that failed.

#include "GuiSupport.h"

#include "app/uform100.h"
#include "data/udmDorvak.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

#include <sys/stat.h>

using ui::BoxKind;

namespace {

// One set of databases serves the whole suite, so changes made by a script stay for later cases.
// The form is built by create() instead of SetUp, because each test chooses the main database it
// is pointed at. It is never shown here; the tests call the button's handler directly.
class TarifaWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_db = new testenv::KovadorDatabases; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    void TearDown() override
    {
        // The form is destroyed while the data module it was built after still exists.
        m_form.reset();
        m_dm.reset();
    }

    // Only the main database varies; the archive path is always the shared, existing one. The
    // boxes are cleared last, so those from construction do not count.
    void create(const QString& database)
    {
        m_folder.writeIni(guitest::databaseIni(database, s_db->archive));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
        m_dialogs.clear();
    }
    QString script() const { return m_folder.file(QStringLiteral("tarifa.sql")); }
    // Truncates first, so a shorter script leaves no tail of the previous one, and an empty list
    // gives a file of zero bytes. A failed ASSERT leaves this helper only; the calling test
    // carries on with the failure recorded.
    void writeScript(const QStringList& lines) const
    {
        QFile f(script());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& line : lines)
            f.write(line.toUtf8() + "\r\n");
    }

    static inline testenv::KovadorDatabases* s_db = nullptr;
    guitest::ProgramFolder m_folder;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

/// `n` lines that all fail.
QStringList failingLines(int n)
{
    // One statement per line, so line numbers and statement numbers agree: 23 lines give 23
    // failures, numbered 1 to 23.
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("insert into nincs_ilyen_tabla values (%1);").arg(i);
    return lines;
}

TEST_F(TarifaWindowTest, TheClosingBoxSaysWhatTheRunDid)
{
    create(s_db->main);
    // Put into the middle of a statement below, where text handled as a C string would end.
    const QChar nul(0);
    struct Case
    {
        const char* what;
        QStringList script;
        QString summary;
    };
    const Case cases[] = {
        {"every statement ran",
         {QStringLiteral("delete from tarifa where tarifa_id >= 100;"), QString(), QStringLiteral("commit;")},
         QStringLiteral("Díjszabás betöltés: 3 sor, 2 utasítás, ebből 0 hibás.")},
        {"an empty script", {}, QStringLiteral("Díjszabás betöltés: 0 sor, 0 utasítás, ebből 0 hibás.")},
        {"a broken line",
         {QStringLiteral("delete from logt") + nul + QStringLiteral(" where logt_id = 999999;"),
          QStringLiteral("insert into tarifa values (100, 'Levél', 0, 50, 365.00);")},
         QStringLiteral("Díjszabás betöltés: 2 sor, 2 utasítás, ebből 1 hibás.\nHibás sorok: 1")},
        {"a failing line after a heading",
         {QStringLiteral("-- Díjszabás 2026"), QString(), QStringLiteral("selec rossz;"),
          QStringLiteral("insert into tarifa values (101, 'Levél', 51, 500, 690.00);")},
         QStringLiteral("Díjszabás betöltés: 4 sor, 2 utasítás, ebből 1 hibás.\nHibás sorok: 3")},
        {"more failing lines than are named", failingLines(23),
         QStringLiteral(
             "Díjszabás betöltés: 23 sor, 23 utasítás, ebből 23 hibás.\nHibás sorok: 1, 2, 3, 4, 5, 6, "
             "7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 (és még 3)")},
    };
    // The cases share one form and one database, so each run also shows that the one before it
    // left the form usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeScript(c.script);
        m_dialogs.clear();
        m_form->LookOutButton7Click();
        ASSERT_EQ(m_dialogs.boxes().size(), 1u);
        EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Message);
        EXPECT_EQ(m_dialogs.boxes()[0].text, QStringLiteral("A tarifa betöltés lefutott\n") + c.summary);
        EXPECT_FALSE(m_form->isBusy());
    }
    // Guards the broken line: cut at the NUL it would read as a delete without a condition and
    // empty the table. The three rows must still be there.
    EXPECT_EQ(
        testenv::isql(s_db->main, QStringLiteral("set heading off; select count(*) from logt;")).trimmed(),
        QStringLiteral("3"));
}

TEST_F(TarifaWindowTest, AnUnreachableDatabaseIsSaidInTheClosingBox)
{
    // The folder exists but no database of this name is ever created in it.
    create(s_db->dir.file(QStringLiteral("nincs.fdb")));
    writeScript({QStringLiteral("insert into tarifa values (100, 'Levél', 0, 50, 365.00);")});
    m_form->LookOutButton7Click();
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    const QString text = m_dialogs.boxes()[0].text;
    // Only the fixed beginning is compared; what follows the colon is the reason for the failure,
    // which need only name the file.
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("A tarifa betöltés lefutott\nDíjszabás betöltés: 1 sor, 1 utasítás, "
                                       "egyik sem futott le, mert az adatbázis nem érhető el: ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("nincs.fdb"))) << text.toStdString();
}

TEST_F(TarifaWindowTest, AScriptThatCannotBeReadShowsTheErrorBoxAlone)
{
    create(s_db->main);
    // mkfifo fails if the name is taken, so any script already there goes first. The result is
    // ignored because there may be none.
    QFile::remove(script());
    // A FIFO exists and has read permission, yet a plain blocking open for reading would wait for
    // a writer that never comes. The load has to recognise the file type to get as far as its
    // error box.
    ASSERT_EQ(mkfifo(QFile::encodeName(script()).constData(), 0600), 0);
    m_form->LookOutButton7Click();
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    EXPECT_EQ(
        m_dialogs.boxes()[0].text,
        QStringLiteral("A díjszabás fájl nem olvasható be: %1: nem közönséges fájl, hanem FIFO (csővezeték).")
            .arg(script()));
    EXPECT_FALSE(m_form->isBusy());
}

} // namespace
