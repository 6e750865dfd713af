// Operations on the main connection while another user holds one of their rows locked: each
// waits a bounded time with events going through, goes on when the row is let go, and
// otherwise ends with the table named and nothing of the step done.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "loading/Partnertisztitas.h"
#include "maintenance/ServiceFunctions.h"
#include "platform/db/Connection.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "updates/UpdateFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using ui::Answer;
using ui::BoxKind;

namespace {

/// Another user's transaction holding rows locked until it is let go (rolled back), at once or
/// after a while from a thread of its own.
class RowHolder final
{
public:
    RowHolder(const QString& database, const QString& sql)
    {
        m_conn.setParams(testenv::params(database));
        m_conn.startTransaction();
        m_conn.executeSql(sql);
    }
    ~RowHolder()
    {
        release();
        if (m_thread.joinable())
            m_thread.join();
        m_conn.close();
    }
    RowHolder(const RowHolder&) = delete;
    RowHolder& operator=(const RowHolder&) = delete;

    void releaseAfter(std::chrono::milliseconds after)
    {
        m_thread = std::thread([this, after] {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, after, [this] { return m_stop; });
            if (m_conn.inTransaction())
                m_conn.rollback();
        });
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_conn.inTransaction())
            m_conn.rollback();
    }

private:
    db::Connection m_conn;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

class LockPatienceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Events go through while an operation waits: a timer of the event loop shows it.
        testenv::ensureApplication();
    }

    void SetUp() override
    {
        m_main = m_dir.file(QStringLiteral("posta.fdb"));
        testenv::createMainDatabase(m_main);
        testenv::isql(m_main,
                      QStringLiteral("create table updf (updf_filename varchar(100) not null, updf_status "
                                     "char(3), updf_md5 varchar(100), updf_blob blob, primary key "
                                     "(updf_filename, updf_status));\n"
                                     "insert into updf values ('prog.exe', 'new', 'A', null);\n"
                                     "insert into updf values ('prog.exe', 'old', 'B', null);\n"));
        testenv::writeKdIni(m_program.path(), m_main);
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        m_dm->lockPatience = kPatience;
        QFile upload(m_program.file(QStringLiteral("prog.exe")));
        ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
        upload.write("the next version");
    }
    void TearDown() override
    {
        m_dm.reset();
        testenv::dropDatabase(m_main);
    }

    /// What another attachment sees: the committed state of every table the operations touch.
    QString state() const
    {
        return testenv::isql(m_main, QStringLiteral("select csop_id, csop_nev from csop order by 1;\n"
                                                    "select cspa_id from cspa order by 1;\n"
                                                    "select part_id, part_status from part order by 1;\n"
                                                    "select updf_filename, updf_status, updf_md5 from updf "
                                                    "order by 1, 2;\n"));
    }

    static constexpr std::chrono::milliseconds kPatience{1500};

    testenv::TempDir m_dir;
    testenv::TempDir m_program;
    QString m_main;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
};

struct Operation
{
    const char* name;
    const char* hold;  // the other user's change, not committed
    const char* table; // the table the message must name
    std::function<void(TdmDorvak&, ui::ScriptedDialogs&)> run;
    const char* after; // a text the committed state holds once it ran, the row let go
};

const Operation kOperations[] = {
    {"Csoportok törlése, a group held", "update csop set csop_nev = 'x' where csop_id = 2", "csop",
     [](TdmDorvak& dm, ui::ScriptedDialogs&) { maintenance::szervizVegrehajt(dm, true); }, nullptr},
    {"the update upload, the current version held",
     "update updf set updf_md5 = 'C' where updf_status = 'new'", "updf",
     [](TdmDorvak& dm, ui::ScriptedDialogs&) {
         updates::UpdateFile(dm, QDir(dm.programFolder()).filePath(QStringLiteral("prog.exe")));
     },
     "7912ACC7AF98F2415B3361EFDF2614B5"},
    {"the update rollback, the old version held", "update updf set updf_md5 = 'D' where updf_status = 'old'",
     "updf",
     [](TdmDorvak& dm, ui::ScriptedDialogs& d) {
         d.setNextAnswer(Answer::Yes);
         updates::RollbackUpdates(dm);
     },
     nullptr},
    {"the partner cleanup, the partner to mark held", "update part set part_nev = 'x' where part_id = 3",
     "part",
     [](TdmDorvak& dm, ui::ScriptedDialogs& d) {
         d.setNextAnswer(Answer::Yes); // the list of marked partners is not saved
         ui::StringMemo memo;
         loading::Partnertisztitas(dm, memo);
     },
     nullptr},
};

TEST_F(LockPatienceTest, ARowHeldLongerThanThePatienceEndsTheStepNamingTheTableWithNothingDone)
{
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        const QString before = state();
        m_dialogs.clear();
        RowHolder holder(m_main, QString::fromUtf8(op.hold));
        // Let go only long after the patience: waited on for ever, the step would run then.
        holder.releaseAfter(20s);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(50);
        QElapsedTimer took;
        took.start();
        app::guarded([&] { op.run(*m_dm, m_dialogs); });
        const qint64 ms = took.elapsed();
        timer.stop();
        holder.release();

        EXPECT_GE(ms, kPatience.count());
        EXPECT_LT(ms, kPatience.count() + 5000);
        // The window stayed live: its timer ran all through the wait.
        EXPECT_GE(ticks, int(kPatience.count() / 50 / 2));
        const QString said = m_dialogs.texts().join(QLatin1Char('|'));
        EXPECT_TRUE(
            said.contains(QStringLiteral("A(z) „%1” tábla egy sorát egy másik felhasználó zárolja, és 2 "
                                         "másodperc várakozás után sem engedte el")
                              .arg(QString::fromUtf8(op.table))))
            << said.toStdString();
        EXPECT_EQ(state(), before);
    }
}

TEST_F(LockPatienceTest, ARowLetGoDuringTheWaitLetsTheStepRun)
{
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        {
            const QString before = state();
            m_dialogs.clear();
            m_dm->lockPatience = 20s;
            RowHolder holder(m_main, QString::fromUtf8(op.hold));
            holder.releaseAfter(600ms);
            QElapsedTimer took;
            took.start();
            EXPECT_TRUE(app::guarded([&] { op.run(*m_dm, m_dialogs); }))
                << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
            EXPECT_GE(took.elapsed(), 500);
            EXPECT_LT(took.elapsed(), 10000);
            EXPECT_FALSE(m_dialogs.texts().join(QLatin1Char('|')).contains(QStringLiteral("zárolja")));
            EXPECT_NE(state(), before);
            if (op.after) {
                EXPECT_TRUE(state().contains(QString::fromUtf8(op.after))) << state().toStdString();
            }
        }
        // The next case starts from the fixture again.
        TearDown();
        SetUp();
    }
}

TEST_F(LockPatienceTest, AGroupMemberHeldLeavesTheGroupsDeletedAndSaysSo)
{
    RowHolder holder(m_main, QStringLiteral("update cspa set cspa_part_id = 3 where cspa_id = 1"));
    EXPECT_FALSE(app::guarded([&] { maintenance::szervizVegrehajt(*m_dm, true); }));
    holder.release();
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    EXPECT_EQ(m_dialogs.boxes()[0].kind, BoxKind::Error);
    const QString& text = m_dialogs.boxes()[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("A(z) „cspa” tábla egy sorát"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("A(z) „csop” tábla törlése már megtörtént.")))
        << text.toStdString();
    const QString now = state();
    EXPECT_FALSE(now.contains(QStringLiteral("Ügyfelek")));
}

} // namespace
