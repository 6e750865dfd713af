// The program's own attachments after each operation, as the server lists them in
// MON$ATTACHMENTS: only the main and archive connections and the open OLE DB connections stay;
// a connection an operation opened for itself goes when it ends, also on an error; and an
// operation that ends by closing every connection leaves none at all.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "loading/Partnertisztitas.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/Relocation.h"
#include "maintenance/ServiceFunctions.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "tools/Statistics.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <functional>
#include <memory>

using ui::Answer;

namespace {

class OwnConnectionsTest : public ::testing::Test
{
public:
    static void SetUpTestSuite() { testenv::ensureApplication(); }

    void SetUp() override
    {
        m_main = m_dir.file(QStringLiteral("posta.gdb"));
        m_archive = m_dir.file(QStringLiteral("archiv.gdb"));
        testenv::createMainDatabase(m_main);
        testenv::createArchiveDatabase(m_archive);
        testenv::writeKdIni(m_program.path(), m_main, m_archive);
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        m_dm->Memo1Sink = &m_memo;
        m_dm->memoAthelyezesSink = &m_memo;
    }
    void TearDown() override
    {
        m_dm.reset();
        for (const QString& f : QDir(m_dir.path()).entryList(QDir::Files))
            if (f.endsWith(QLatin1String(".gdb")))
                testenv::dropDatabase(m_dir.file(f));
    }

    /// This process's attachments to `database`, as another process reads them from the server.
    int attachments(const QString& database) const
    {
        const QString out = testenv::isql(
            database, QStringLiteral("set list on;\nselect count(*) as n from mon$attachments where "
                                     "mon$remote_pid = %1 and mon$system_flag = 0;\n")
                          .arg(QCoreApplication::applicationPid()));
        const QStringList words = out.simplified().split(QLatin1Char(' '));
        const qsizetype at = words.indexOf(QStringLiteral("N"));
        return at < 0 ? -1 : words.value(at + 1).toInt();
    }
    /// The attachments the program may keep: its main and archive connections and the open
    /// OLE DB connections.
    std::pair<int, int> kept() const
    {
        return {int(m_dm->fdcnPOSTA.isOpen()) + int(m_dm->adocKD.isOpen()),
                int(m_dm->fdcnArchive.isOpen()) + int(m_dm->adocArchive.isOpen())};
    }
    std::pair<int, int> held() const { return {attachments(m_main), attachments(m_archive)}; }

    testenv::TempDir m_dir;
    testenv::TempDir m_program;
    QString m_main;
    QString m_archive;
    ui::StringMemo m_memo;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
};

TEST_F(OwnConnectionsTest, AfterEachOperationOnlyTheProgramsLastingConnectionsAreAttached)
{
    struct Case
    {
        const char* name;
        std::function<void(OwnConnectionsTest&)> run;
    };
    const Case cases[] = {
        {"the statistics report", [](OwnConnectionsTest& t) { tools::StatisticsReport(*t.m_dm, t.m_memo); }},
        {"the statistics report, its archive gone midway",
         [](OwnConnectionsTest& t) {
             // The archive's connection fails after the main one of the pair has opened.
             t.m_dm->archive_databasePlace = t.m_dir.file(QStringLiteral("nincs.gdb"));
             EXPECT_FALSE(app::guarded([&] { tools::StatisticsReport(*t.m_dm, t.m_memo); }));
             t.m_dm->archive_databasePlace = t.m_archive;
         }},
        {"the group deletion", [](OwnConnectionsTest& t) { maintenance::szervizVegrehajt(*t.m_dm, true); }},
        {"the partner cleanup",
         [](OwnConnectionsTest& t) {
             t.m_dialogs.setNextAnswer(Answer::Yes);
             loading::Partnertisztitas(*t.m_dm, t.m_memo);
         }},
        {"the relocation, nothing to move",
         [](OwnConnectionsTest& t) {
             maintenance::DatabaseState state;
             EXPECT_TRUE(
                 app::guarded([&] { maintenance::Athelyezes(*t.m_dm, t.m_main, t.m_archive, state); }));
             if (state.reconnectable())
                 t.m_dm->ADOConnection();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialogs.clear();
        c.run(*this);
        EXPECT_EQ(held(), kept());
        EXPECT_FALSE(m_dm->fdcnKD.isOpen());
        EXPECT_FALSE(m_dm->fdcnMELLEKLET.isOpen());
    }
}

TEST_F(OwnConnectionsTest, ClosingEveryConnectionLeavesNoneOfTheProgramsAttached)
{
    // The statistics report's pair among them, opened as the report opens it.
    m_dm->FDPhysFBDriverLink1.setVendorLib(m_dm->vendorlib);
    m_dm->fdcnKD.setParams(tools::statisticsConnectionParams(*m_dm, m_main));
    m_dm->fdcnKD.open();
    m_dm->fdcnMELLEKLET.setParams(tools::statisticsConnectionParams(*m_dm, m_archive));
    m_dm->fdcnMELLEKLET.open();
    ASSERT_GT(held().first, kept().first);
    m_dm->ADODisconnection();
    EXPECT_EQ(held(), std::make_pair(0, 0));

    // And after the page's backup, which ends by closing every connection.
    ASSERT_TRUE(m_dm->ADOConnection());
    tools::StatisticsReport(*m_dm, m_memo);
    m_dialogs.setNextAnswer(Answer::Yes);
    QString backupName;
    maintenance::DatabaseState state;
    maintenance::backupFromPage(*m_dm, backupName, state);
    EXPECT_TRUE(state.disconnected);
    EXPECT_EQ(held(), std::make_pair(0, 0));
}

} // namespace
