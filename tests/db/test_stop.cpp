// Stopping a long job at a chosen point, against the private server: the server's own job
// ends with it, nothing it began is left behind, and every file and table is as before.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "platform/db/fb/FbService.h"
#include "platform/os/Clock.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/ManyTables.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

constexpr int kTables = testenv::kManyTables;

QString tableName(int i)
{
    return testenv::manyTableName(i);
}

/// Asks for a stop when the server's line for `trigger` arrives, the way the button would
/// between two turns of the event loop; keeps every line.
class StoppingMemo final : public ui::Memo
{
public:
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        m_lines << line;
        if (!trigger.isEmpty() && line.trimmed().endsWith(trigger))
            os::StopRequest::request();
    }
    QStringList lines() const override { return m_lines; }
    QString trigger;

private:
    QStringList m_lines;
};

using testenv::serviceAttachments;

QString rowCounts(const QString& database)
{
    return testenv::manyTableCounts(database);
}

class StopTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_templates = new testenv::TempDir;
        s_mainTemplate = s_templates->file(QStringLiteral("main.fdb"));
        testenv::createMainDatabase(s_mainTemplate);
        // Enough tables that the server is still at work when a third of them are done.
        s_manyTemplate = s_templates->file(QStringLiteral("many.fdb"));
        testenv::createManyTablesDatabase(s_manyTemplate);
        s_manyRows = rowCounts(s_manyTemplate);
    }
    static void TearDownTestSuite()
    {
        testenv::dropDatabase(s_mainTemplate);
        testenv::dropDatabase(s_manyTemplate);
        delete s_templates;
    }

    void SetUp() override
    {
        os::Clock::setFixed(m_now);
        os::StopRequest::clear();
        m_main = m_folder.file(QStringLiteral("posta.gdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_mainTemplate, m_main));
        m_many = m_folder.file(QStringLiteral("many.gdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_manyTemplate, m_many));
        testenv::writeKdIni(m_program.path(), m_main);
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        m_dm->Memo1Sink = &m_memo;
        m_dm->memoAthelyezesSink = &m_memo;
    }
    void TearDown() override
    {
        m_dm.reset();
        os::StopRequest::clear();
        os::Clock::setFixed(std::nullopt);
    }
    QStringList folderFiles() const { return QDir(m_folder.path()).entryList(QDir::Files, QDir::Name); }
    /// What the server wrote for the tables, in order.
    QStringList tablesWritten() const
    {
        QStringList tables;
        for (const QString& line : m_memo.lines())
            if (line.contains(QLatin1String("writing data for table")))
                tables << line.section(QLatin1Char(' '), -1);
        return tables;
    }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_mainTemplate;
    static inline QString s_manyTemplate;
    static inline QString s_manyRows;

    const QDateTime m_now{QDate(2026, 3, 14), QTime(9, 5, 7)};
    testenv::TempDir m_program;
    testenv::TempDir m_folder;
    QString m_main;
    QString m_many;
    StoppingMemo m_memo;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
};

TEST_F(StopTest, AStoppedBackupEndsTheServersJobAndLeavesNoFile)
{
    m_memo.trigger = tableName(kTables / 3);
    const QString backup = m_folder.file(QStringLiteral("kesz.gbk"));
    try {
        m_dm->BackupDatabase(m_many, backup, nullptr);
        FAIL() << "the backup ran to its end";
    } catch (const os::StoppedByUser& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("A mentést megszakította a felhasználó."));
    }
    // The server's job ended before its end, and said why it gave up. (How many tables it wrote
    // first depends on how far the window lagged behind the server's lines when the stop was
    // asked: none on a quiet machine, most of them under load.)
    const QStringList written = tablesWritten();
    EXPECT_LT(written.size(), kTables) << written.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(m_memo.lines().join(QLatin1Char('\n')).contains(QLatin1String("ERROR"))) << "no failure told";
    // Nothing of it is left: no attachment of the service on the database, no file, also a
    // while later (a job still running would write on).
    EXPECT_EQ(serviceAttachments(m_many), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(serviceAttachments(m_many), 0);
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("many.gdb"), QStringLiteral("posta.gdb")}));
    EXPECT_EQ(rowCounts(m_many), s_manyRows);
    // The next job starts without a stop pending, and runs to its end.
    os::StopRequest::clear();
    m_memo.trigger.clear();
    m_memo.clear();
    m_dm->BackupDatabase(m_many, backup, nullptr);
    EXPECT_EQ(tablesWritten().size(), kTables);
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("kesz.gbk"), QStringLiteral("many.gdb"),
                                          QStringLiteral("posta.gdb")}));
}

TEST_F(StopTest, AnotherBackupOfTheSameDatabaseRunningBeforeOursRunsOn)
{
    // Another administrator's backup of the same database, through the same service manager,
    // held between two tables (the server waits while nobody reads its output).
    const QString theirs = m_folder.file(QStringLiteral("masik.gbk"));
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    int theirTables = 0;
    std::exception_ptr theirError;
    std::thread other([&] {
        try {
            db::BackupOptions options;
            options.setDatabase(m_many).setBackupFiles({theirs}).setVerbose(true);
            db::FbService::backup(
                {QStringLiteral("localhost"), testenv::port(), testenv::user(), testenv::password(), {}},
                options, [&](const QString& line) {
                    if (!line.contains(QLatin1String("writing data for table")))
                        return;
                    std::unique_lock lock(mutex);
                    ++theirTables;
                    started = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return release; });
                });
        } catch (...) {
            theirError = std::current_exception();
        }
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
    }
    m_memo.trigger = tableName(kTables / 3);
    EXPECT_THROW(m_dm->BackupDatabase(m_many, m_folder.file(QStringLiteral("kesz.gbk")), nullptr),
                 os::StoppedByUser);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    other.join();
    EXPECT_FALSE(theirError) << "the other backup was ended too";
    EXPECT_EQ(theirTables, kTables);
    EXPECT_TRUE(QFile::exists(theirs));
}

TEST_F(StopTest, AStoppedPageBackupSaysSoAndShowsNoSuccessBox)
{
    m_memo.trigger = tableName(kTables / 3);
    QString box = m_many;
    maintenance::DatabaseState state;
    m_dialogs.setNextAnswer(Answer::Yes);
    // Run through the window's guard: a stop is no error, and no box follows.
    EXPECT_FALSE(app::guarded([&] { maintenance::backupFromPage(*m_dm, box, state); }));
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Confirmation,
                                 QStringLiteral("Valóban szeretne adatbázis mentést készíteni?"),
                                 Buttons::YesNo}}));
    ASSERT_FALSE(m_memo.lines().isEmpty());
    EXPECT_EQ(m_memo.lines().back(), QStringLiteral("A mentést megszakította a felhasználó."));
    // Nothing was renamed or closed: the box still names the database, the connections stay.
    EXPECT_EQ(box, m_many);
    EXPECT_FALSE(state.disconnected);
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    EXPECT_EQ(serviceAttachments(m_many), 0);
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("many.gdb"), QStringLiteral("posta.gdb")}));
    EXPECT_EQ(rowCounts(m_many), s_manyRows);
}

TEST_F(StopTest, AStoppedPageRestoreEndsItsFeedAndLeavesNoDatabase)
{
    // An outside backup of the many tables, restored from the page: the program sends its bytes.
    const QString backup = m_folder.file(QStringLiteral("kint.gbk"));
    m_dm->BackupDatabase(m_many, backup, nullptr);
    m_memo.clear();
    m_memo.trigger = tableName(kTables / 3);
    m_dialogs.setNextAnswer(Answer::Yes);
    EXPECT_FALSE(app::guarded([&] { maintenance::restoreFromPage(*m_dm, backup); }));
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Confirmation,
                                 QStringLiteral("Valóban szeretne adatbázis visszatöltést készíteni?"),
                                 Buttons::YesNo}}));
    ASSERT_FALSE(m_memo.lines().isEmpty());
    EXPECT_EQ(m_memo.lines().back(), QStringLiteral("A visszatöltést megszakította a felhasználó."));
    // The server restored only part of the tables before its input ended.
    int restored = 0;
    for (const QString& line : m_memo.lines())
        if (line.contains(QLatin1String("restoring data for table")))
            ++restored;
    EXPECT_LT(restored, kTables);
    // Neither the target nor a temporary database stays; a while later neither has come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("kint.gbk"), QStringLiteral("many.gdb"),
                                          QStringLiteral("posta.gdb")}));
    // The next restore of the same backup runs to its end.
    os::StopRequest::clear();
    m_memo.trigger.clear();
    m_dialogs.setNextAnswer(Answer::Yes);
    maintenance::restoreFromPage(*m_dm, backup);
    EXPECT_EQ(rowCounts(m_folder.file(QStringLiteral("posta20260314.gdb"))), s_manyRows);
    testenv::dropDatabase(m_folder.file(QStringLiteral("posta20260314.gdb")));
}

} // namespace
