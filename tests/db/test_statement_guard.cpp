// The database layer refuses statement texts that would do something else than they say: a text
// holding a NUL (the server cuts it there, dropping a where clause) and transaction control,
// which would end a transaction behind the connection's back. Every way a statement reaches the
// server is tried, inside and outside an explicit transaction. The error kinds a caller reacts
// to (a locked row, a lost connection) are told apart on real server errors.

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns the first column of the first row, or an invalid QVariant when there is no row. That
// would read as 0 through toInt(), so a caller comparing with 0 should use a count, which gives a
// row in any case. The query runs on `conn` itself and so sees that connection's uncommitted work.
QVariant scalar(db::Connection& conn, const QString& sql)
{
    db::Query q(&conn);
    q.setSql(sql);
    q.open();
    return q.eof() ? QVariant() : q.value(0);
}

class StatementGuard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_dir.file(QStringLiteral("posta.gdb"));
        testenv::createMainDatabase(m_path);
        // Parameters alone are set here. No test opens these connections by hand, so the first
        // statement or startTransaction() has to connect.
        m_conn.setParams(testenv::params(m_path));
        m_check.setParams(testenv::params(m_path));
    }
    void TearDown() override
    {
        // Both connections must be closed first: Firebird will not drop a database that others are
        // still attached to.
        m_conn.close();
        m_check.close();
        testenv::dropDatabase(m_path);
    }

    // One way for a statement to reach the server. `run` does not start a transaction;
    // `explicitTx` tells expectRefusedEverywhere to start one around it.
    struct Path
    {
        const char* what;
        bool explicitTx;
        std::function<void(db::Connection&, const QString&)> run;
    };
    // Four entry points, each listed twice, without and with an explicit transaction, make eight
    // paths. A new way of sending statements to the server has to be added here to be covered by
    // both refusal tests.
    static std::vector<Path> paths()
    {
        auto execute = [](db::Connection& c, const QString& sql) {
            db::Query q(&c);
            q.setSql(sql);
            q.execute();
        };
        auto open = [](db::Connection& c, const QString& sql) {
            db::Query q(&c);
            q.setSql(sql);
            q.open();
        };
        auto executeSql = [](db::Connection& c, const QString& sql) { c.executeSql(sql); };
        auto immediate = [](db::Connection& c, const QString& sql) { c.executeImmediate(sql); };
        return {
            {"Query::execute", false, execute},     {"Query::execute in a transaction", true, execute},
            {"Query::open", false, open},           {"Query::open in a transaction", true, open},
            {"executeSql", false, executeSql},      {"executeSql in a transaction", true, executeSql},
            {"executeImmediate", false, immediate}, {"executeImmediate in a transaction", true, immediate}};
    }

    // Runs `sql` on every path and expects a DbError whose text contains `says`. In an explicit
    // transaction, the work done in it before stays and commits.
    void expectRefusedEverywhere(const QString& sql, const QString& says)
    {
        for (const Path& p : paths()) {
            SCOPED_TRACE(p.what);
            // Each path gets its own id, so the counts below can expect exactly 1. The counter
            // lives in the fixture and goes on over calls within a test: twelve statements on
            // eight paths use 401 to 496.
            const int id = ++m_lastId;
            if (p.explicitTx) {
                m_conn.startTransaction();
                // This uncommitted row is the witness: whether it is still there afterwards shows
                // if the refused text ended the transaction.
                m_conn.executeSql(QStringLiteral("insert into tarifa values (%1, 'x', 0, 1, 1.00)").arg(id));
            }
            try {
                // A statement that gets through is recorded as a failure without leaving the loop,
                // so the checks below still show what it did to the transaction.
                p.run(m_conn, sql);
                ADD_FAILURE() << "not refused";
            } catch (const db::DbError& e) {
                EXPECT_TRUE(e.message().contains(says)) << e.message().toStdString();
            }
            if (p.explicitTx) {
                ASSERT_TRUE(m_conn.inTransaction());
                // Read on the same connection, which sees its own uncommitted row. A 0 here would
                // mean the work had been rolled back.
                EXPECT_EQ(
                    scalar(m_conn, QStringLiteral("select count(*) from tarifa where tarifa_id = %1").arg(id))
                        .toInt(),
                    1);
                m_conn.commit();
                // The second connection sees committed rows only, so 1 here proves that the commit
                // really took place after the refusal.
                EXPECT_EQ(scalar(m_check,
                                 QStringLiteral("select count(*) from tarifa where tarifa_id = %1").arg(id))
                              .toInt(),
                          1);
            }
            // The connection goes on as before.
            EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from logt")).toInt(), 3);
        }
    }

    testenv::TempDir m_dir;
    QString m_path;
    db::Connection m_conn;
    // A second attachment to the same database, used to look at the data from outside m_conn's
    // transaction and, in the last test, to end m_conn's attachment.
    db::Connection m_check;
    int m_lastId = 400;
};

TEST_F(StatementGuard, TransactionControlIsRefusedOnEveryPath)
{
    // Besides the plain forms, the list has capitals, trailing words, a closing semicolon, and
    // comments or blanks in front. In "-- mentés\ncommit" the comment ends at the line break, so
    // commit is live; a guard looking at the first characters alone would let it pass.
    const QStringList statements{QStringLiteral("commit"),
                                 QStringLiteral("commit work"),
                                 QStringLiteral("COMMIT RETAIN"),
                                 QStringLiteral("rollback"),
                                 QStringLiteral("rollback work"),
                                 QStringLiteral("set transaction read committed no wait"),
                                 QStringLiteral("savepoint sp1"),
                                 QStringLiteral("release savepoint sp1"),
                                 QStringLiteral("rollback to savepoint sp1"),
                                 QStringLiteral("/* vége */ commit"),
                                 QStringLiteral("-- mentés\ncommit"),
                                 QStringLiteral("\t\r\n  rollback;")};
    for (const QString& sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        // The select path refuses everything that returns no rows in its own words.
        expectRefusedEverywhere(sql, QStringLiteral("utasítás"));
    }
}

TEST_F(StatementGuard, TextHoldingANulIsNeverSent)
{
    const QChar nul(0);
    // Cut at the NUL, the first text becomes "delete from logt" and would empty the table; the
    // count of 3 in expectRefusedEverywhere would catch that. The last text starts with the NUL,
    // so nothing would be left of it.
    const QStringList statements{
        QStringLiteral("delete from logt") + nul + QStringLiteral(" where logt_id = 999999"),
        QStringLiteral("update logt set logt_szoveg = 'x'") + nul + QStringLiteral(" where logt_id = 999999"),
        QStringLiteral("select * from logt") + nul + QStringLiteral(" where logt_id = 999999"),
        nul + QStringLiteral("delete from logt")};
    for (const QString& sql : statements) {
        // replace() changes the string in place, so it works on a copy; the trace then shows where
        // the NUL stands.
        SCOPED_TRACE(QString(sql).replace(nul, QStringLiteral("<NUL>")).toStdString());
        expectRefusedEverywhere(sql, QStringLiteral("NUL bájtot"));
    }
    // The shortened update would change rows without changing their number, so the count of 3
    // cannot reveal it and the text itself is checked.
    EXPECT_EQ(scalar(m_check, QStringLiteral("select count(*) from logt where logt_szoveg = 'x'")).toInt(),
              0);
}

TEST_F(StatementGuard, StatementsLikeTransactionControlStillRun)
{
    // Words that only look like transaction control, and statements that take the prepared path.
    m_conn.executeImmediate(QStringLiteral("create table commits (savepoint_ integer)"));
    // A DbError from any of these calls fails the test by itself. The value is traced to the end:
    // 1 is inserted, the update makes it 2, the block adds 3, and the delete takes 3 away, leaving
    // the list "2".
    m_conn.executeImmediate(QStringLiteral("insert into commits values (1)"));
    m_conn.executeImmediate(QStringLiteral("  /* c */ update commits set savepoint_ = 2"));
    m_conn.executeImmediate(QStringLiteral("execute block as begin insert into commits values (3); end"));
    // Starts with "set", as "set transaction" does, so the first word alone must not decide the
    // refusal.
    m_conn.executeImmediate(QStringLiteral("set generator ikts_id to 10"));
    m_conn.startTransaction();
    m_conn.executeImmediate(QStringLiteral("-- megjegyzés\ndelete from commits where savepoint_ = 3"));
    m_conn.commit();
    EXPECT_EQ(scalar(m_check, QStringLiteral("select list(savepoint_) from commits")).toString(),
              QStringLiteral("2"));
}

TEST_F(StatementGuard, LockConflictsAndLostConnectionsAreTold)
{
    db::Connection holder;
    holder.setParams(testenv::params(m_path));
    holder.startTransaction();
    // The update stays uncommitted, so `holder` keeps the row locked until its rollback below.
    holder.executeSql(QStringLiteral("update tarifa set tarifa_dij = 1 where tarifa_id = 1"));

    db::TransactionOptions brief;
    // Both connections are driven by this one thread, so waiting without a limit would never end:
    // the holder's rollback comes after this update.
    brief.lockTimeout = 1;
    m_conn.startTransaction(brief);
    try {
        m_conn.executeImmediate(QStringLiteral("update tarifa set tarifa_dij = 2 where tarifa_id = 1"));
        ADD_FAILURE() << "no lock conflict";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(db::isLockConflict(e)) << e.code() << " " << e.message().toStdString();
        EXPECT_FALSE(db::isConnectionLost(e));
    }
    // The failed update leaves the explicit transaction open, so it is ended here. The holder must
    // let go of the row too, or the later update of the same row could meet a lock instead of the
    // lost connection.
    m_conn.rollback();
    holder.rollback();

    try {
        // An ordinary error must belong to neither kind, which shows that the two checks do not
        // simply accept every DbError.
        m_conn.executeSql(QStringLiteral("selec rossz"));
        ADD_FAILURE() << "no syntax error";
    } catch (const db::DbError& e) {
        EXPECT_FALSE(db::isLockConflict(e));
        EXPECT_FALSE(db::isConnectionLost(e));
    }

    const QString id =
        scalar(m_conn, QStringLiteral("select current_connection from rdb$database")).toString();
    // Deleting a row of mon$attachments makes Firebird end that attachment. The id is read through
    // m_conn and used through m_check, so m_conn is cut off from outside and learns of it at its
    // next call.
    m_check.executeSql(QStringLiteral("delete from mon$attachments where mon$attachment_id = ") + id);
    // The second round shows that the connection does not quietly reconnect after the first error:
    // it keeps reporting the loss until close() is called.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            m_conn.executeSql(QStringLiteral("update tarifa set tarifa_dij = 3 where tarifa_id = 1"));
            ADD_FAILURE() << "the attachment is still there";
        } catch (const db::DbError& e) {
            EXPECT_TRUE(db::isConnectionLost(e)) << e.code() << " " << e.message().toStdString();
            EXPECT_FALSE(db::isLockConflict(e));
        }
    }
    // Closed and opened again, it works.
    m_conn.close();
    EXPECT_EQ(scalar(m_conn, QStringLiteral("select count(*) from logt")).toInt(), 3);
}

} // namespace
