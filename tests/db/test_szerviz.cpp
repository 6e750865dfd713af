// The page "Szerviz" against the private server: "Csoportok törlése" empties the group tables
// statement by statement, and a refused statement is shown as the database's error.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/ServiceFunctions.h"
#include "platform/os/FileOps.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

class SzervizTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_templates = new testenv::TempDir;
        s_template = s_templates->file(QStringLiteral("main.fdb"));
        testenv::createMainDatabase(s_template);
    }
    static void TearDownTestSuite()
    {
        // Dropped while the folder object still exists, because s_template is a path inside it.
        testenv::dropDatabase(s_template);
        delete s_templates;
    }

    /// A fresh copy of the main database, `sql` run on it first, and a connected data module.
    void start(const QString& sql = {})
    {
        m_dm.reset();
        m_dialogs.clear();
        m_folder = std::make_unique<testenv::TempDir>();
        m_main = m_folder->file(QStringLiteral("posta.fdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_template, m_main));
        if (!sql.isEmpty())
            testenv::isql(m_main, sql);
        testenv::writeKdIni(m_program.path(), m_main);
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        ASSERT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    }
    /// Rows of csop and cspa, as another attachment sees them (so: what was committed).
    std::pair<int, int> counts() const
    {
        const QString out = testenv::isql(
            m_main, QStringLiteral("set list on;\nselect (select count(*) from csop) as a, (select count(*) "
                                   "from cspa) as b from rdb$database;\n"));
        const QStringList words = out.simplified().split(QLatin1Char(' '));
        const int a = words.indexOf(QStringLiteral("A"));
        const int b = words.indexOf(QStringLiteral("B"));
        if (a < 0 || b < 0)
            return {-1, -1};
        return {words.value(a + 1).toInt(), words.value(b + 1).toInt()};
    }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_template;

    testenv::TempDir m_program;
    std::unique_ptr<testenv::TempDir> m_folder;
    QString m_main;
    ui::ScriptedDialogs m_dialogs;
    // Declared last and so destroyed first, before the dialogs and the folder that holds its
    // database.
    std::unique_ptr<TdmDorvak> m_dm;
};

const Box kDeleted{BoxKind::Message, QStringLiteral("A csoportokat töröltük!"), Buttons::Ok};

TEST_F(SzervizTest, TheListHoldsItsOneAction)
{
    EXPECT_EQ(maintenance::szervizFunctions(), QStringList{QStringLiteral("Csoportok törlése")});
}

TEST_F(SzervizTest, UncheckedDoesNothingAndSaysNothing)
{
    start();
    // Fixes the starting point: the template has two rows in each table, so an unchanged count
    // later really means that nothing was deleted.
    ASSERT_EQ(counts(), std::make_pair(2, 2));
    maintenance::szervizVegrehajt(*m_dm, false);
    EXPECT_TRUE(m_dialogs.boxes().empty());
    EXPECT_EQ(counts(), std::make_pair(2, 2));
}

TEST_F(SzervizTest, CheckedEmptiesBothTablesFilledOrEmpty)
{
    start();
    ASSERT_EQ(counts(), std::make_pair(2, 2));
    maintenance::szervizVegrehajt(*m_dm, true);
    EXPECT_EQ(m_dialogs.boxes(), std::vector<Box>{kDeleted});
    EXPECT_EQ(counts(), std::make_pair(0, 0));

    // Again on the empty tables, and after every connection was closed (the main connection
    // opens again by itself for the statement).
    m_dialogs.clear();
    m_dm->ADODisconnection();
    maintenance::szervizVegrehajt(*m_dm, true);
    EXPECT_EQ(m_dialogs.boxes(), std::vector<Box>{kDeleted});
    EXPECT_EQ(counts(), std::make_pair(0, 0));
}

TEST_F(SzervizTest, ARefusedDeleteShowsTheDatabasesErrorAndKeepsWhatRanBefore)
{
    struct Case
    {
        const char* table;
        std::pair<int, int> left;
    };
    // A refusal at csop runs nothing more; one at cspa leaves csop emptied.
    const Case cases[] = {{"csop", {2, 2}}, {"cspa", {0, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // The trigger fires per deleted row, so the refusal depends on the template's rows. The
        // changed terminator keeps the semicolon inside the trigger body from ending the statement
        // early.
        start(QStringLiteral("create exception e_marad 'A csoport nem torolheto';\n"
                             "set term ^;\n"
                             "create trigger t_marad for %1 before delete as begin exception e_marad; end^\n"
                             "set term ;^\n")
                  .arg(QString::fromUtf8(c.table)));
        EXPECT_FALSE(app::guarded([&] { maintenance::szervizVegrehajt(*m_dm, true); }));
        // Fatal, because the next lines index box 0. A single box of kind Error also proves that
        // kDeleted was not shown.
        ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
        EXPECT_EQ(m_dialogs.boxes()[0].buttons, Buttons::Ok);
        EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("A csoport nem torolheto")))
            << m_dialogs.boxes()[0].text.toStdString();
        // The trigger was created unquoted, so the server reports its name in capitals.
        EXPECT_TRUE(m_dialogs.boxes()[0].text.contains(QStringLiteral("T_MARAD")))
            << m_dialogs.boxes()[0].text.toStdString();
        EXPECT_EQ(counts(), c.left);
    }
}

} // namespace
