// The common errors of the servers reach the operator with a Hungarian sentence on a line of
// its own after the server's own text: each caused for real against the private Firebird and
// PostgreSQL servers; SQL Server's codes, which no server here gives, as mapped facts.

#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/ErrorSentences.h"
#include "platform/db/Query.h"
#include "support/LimboChild.h"
#include "support/PgEnv.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace db;

namespace {

// Works on its own copy of the list and replaces the entry whose name matches in either letter
// case. The equals sign is part of the match, so a longer name with the same beginning is left
// alone. A key that is not in the list is not added, and the list comes back unchanged.
QStringList with(QStringList params, const QString& key, const QString& value)
{
    for (QString& p : params)
        if (p.startsWith(key + QLatin1Char('='), Qt::CaseInsensitive))
            p = key + QLatin1Char('=') + value;
    return params;
}

/// The error `cause` ends in; fails the test when it ends in none.
DbError errorOf(const std::function<void()>& cause)
{
    // Just DbError is caught. Any other exception passes through to gtest, which reports it as a
    // failure of the test.
    try {
        cause();
    } catch (const DbError& e) {
        return e;
    }
    // ADD_FAILURE marks the test failed but lets the function go on, which it must, since it has
    // to return a value. The empty error then fails the checks of the caller as well.
    ADD_FAILURE() << "no error";
    return DbError(QString());
}

/// The server's text first, unchanged, then the sentence on a line of its own, once.
void expectSentence(const DbError& e, ErrorKind kind)
{
    const QString sentence = errorSentence(kind);
    // With an empty sentence the checks below would prove nothing, so a kind without a sentence
    // ends the helper here. Do not pass ErrorKind::None.
    ASSERT_FALSE(sentence.isEmpty());
    const QString text = e.message();
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n') + sentence));
    // Once, even though the text passes through more than one place on its way to the caller that
    // could add the sentence.
    EXPECT_EQ(text.count(sentence), 1);
    EXPECT_FALSE(text.startsWith(sentence)) << "the server's own text comes first";
    // Each of the other sentences must be absent, so a text that fits two kinds fails. The list is
    // written out by hand: a new ErrorKind has to be added here, or its sentence is not looked
    // for.
    for (const ErrorKind other :
         {ErrorKind::Login, ErrorKind::DatabaseFile, ErrorKind::NoServer, ErrorKind::InUse,
          ErrorKind::LockConflict, ErrorKind::DiskFull, ErrorKind::Limbo, ErrorKind::NoPermission}) {
        if (other != kind) {
            EXPECT_FALSE(text.contains(errorSentence(other)));
        }
    }
}

/// A port nobody listens on.
QString deadPort()
{
    return QStringLiteral("1");
}

// Runs Firebird's own service tool with the login first and the given action after it, waits up to
// a minute, and returns the exit code, 0 for success.
int fbsvcmgr(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("fbsvcmgr"),
            QStringList{QStringLiteral("127.0.0.1/%1:service_mgr").arg(testenv::port()),
                        QStringLiteral("user"), testenv::user(), QStringLiteral("password"),
                        testenv::password()} +
                args);
    p.waitForFinished(60000);
    return p.exitCode();
}

// Creating a Firebird database is slow next to the checks, so the databases are made once for the
// suite. Tests that shut one down or leave a transaction in limbo make their own, since either
// would spoil the shared one for the tests after them.
class FirebirdErrorSentences : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testenv::TempDir;
        s_db = s_dir->file(QStringLiteral("hibak.fdb"));
        s_other = s_dir->file(QStringLiteral("masik.fdb"));
        testenv::createDatabase(s_db);
        testenv::createDatabase(s_other);
        // Row 1 with 'egy' is what the lock test updates and the permission test tries to read.
        for (const QString& db : {s_db, s_other})
            testenv::isql(
                db, QStringLiteral("create table sor (id integer not null primary key, v varchar(20));\n"
                                   "insert into sor values (1, 'egy');\ncommit;\n"));
    }
    static void TearDownTestSuite()
    {
        // Dropped through the server while the files still exist; removing the folder first would
        // take them from under it.
        testenv::dropDatabase(s_db);
        testenv::dropDatabase(s_other);
        delete s_dir;
    }
    static inline testenv::TempDir* s_dir = nullptr;
    static inline QString s_db;
    static inline QString s_other;
};

TEST_F(FirebirdErrorSentences, EachCommonErrorOfTheServerGetsItsSentence)
{
    // Writes 64 KiB of random bytes under a database's name. The file is closed when the lambda
    // returns, so its contents are on disk before the server tries to open it.
    const auto notADatabase = [] {
        const QString path = s_dir->file(QStringLiteral("nem_adatbazis.fdb"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(testenv::randomBytes(65536, 3));
        return path;
    };
    struct Case
    {
        const char* name;
        ErrorKind kind;
        QStringList params;
    };
    // The parameter lists are built before the first case runs, including the call that writes the
    // false database file. The wrong password holds both kinds of quotation mark, so it also has
    // to pass through the parameters without breaking them.
    const Case cases[] = {
        {"wrong password", ErrorKind::Login,
         with(testenv::params(s_db), QStringLiteral("Password"), QStringLiteral("nem'ez\"a"))},
        {"no such file", ErrorKind::DatabaseFile, testenv::params(s_dir->file(QStringLiteral("nincs.fdb")))},
        {"a file that is no database", ErrorKind::DatabaseFile, testenv::params(notADatabase())},
        {"no server at the port", ErrorKind::NoServer,
         with(testenv::params(s_db), QStringLiteral("Port"), deadPort())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so no state from the previous failure can colour the
        // next one.
        Connection conn;
        conn.setParams(c.params);
        expectSentence(errorOf([&] { conn.open(); }), c.kind);
    }
}

TEST_F(FirebirdErrorSentences, ARowAnotherUserHoldsIsALockConflict)
{
    Connection holder;
    holder.setParams(testenv::params(s_db));
    holder.open();
    holder.startTransaction();
    // The update is left uncommitted, and that is what keeps the row locked until the rollback at
    // the end.
    holder.executeSql(QStringLiteral("update sor set v = 'fogva' where id = 1"));
    Connection second;
    second.setParams(testenv::params(s_db));
    second.open();
    TransactionOptions noWait;
    // Both connections live in this one thread. A waiting transaction would block here for good,
    // because the holder's rollback comes later in the same function.
    noWait.wait = false;
    second.startTransaction(noWait);
    expectSentence(
        errorOf([&] { second.executeSql(QStringLiteral("update sor set v = 'en' where id = 1")); }),
        ErrorKind::LockConflict);
    // Both sides roll back, so the shared row is still 'egy' for the other tests.
    second.rollback();
    holder.rollback();
}

TEST_F(FirebirdErrorSentences, ADatabaseShutDownIsInUseOrShutDown)
{
    // A database of its own, because after the shutdown nobody can attach to it in the ordinary
    // way.
    const QString db = s_dir->file(QStringLiteral("leallitott.fdb"));
    testenv::createDatabase(db);
    // Full mode with a force time of zero: the server does not wait for users to leave. The exit
    // code is asserted, since without the shutdown the open below would simply succeed.
    ASSERT_EQ(fbsvcmgr({QStringLiteral("action_properties"), QStringLiteral("dbname"), db,
                        QStringLiteral("prp_shutdown_mode"), QStringLiteral("prp_sm_full"),
                        QStringLiteral("prp_force_shutdown"), QStringLiteral("0")}),
              0);
    Connection conn;
    conn.setParams(testenv::params(db));
    expectSentence(errorOf([&] { conn.open(); }), ErrorKind::InUse);
    // Back online before the drop, which has to attach to the database first.
    ASSERT_EQ(fbsvcmgr({QStringLiteral("action_properties"), QStringLiteral("dbname"), db,
                        QStringLiteral("prp_online_mode"), QStringLiteral("prp_sm_normal")}),
              0);
    testenv::dropDatabase(db);
}

TEST_F(FirebirdErrorSentences, AUserWithoutRightsOnATableHasNoPermission)
{
    // "Create or alter" also works when an earlier run was broken off and left the user behind.
    testenv::isql(s_db,
                  QStringLiteral("create or alter user dorvak_jogtalan password 'jogtalan';\ncommit;\n"));
    Connection conn;
    // The inner call changes the name and the outer one the password, so server, port and file
    // stay those of the shared database.
    conn.setParams(
        with(with(testenv::params(s_db), QStringLiteral("User_Name"), QStringLiteral("dorvak_jogtalan")),
             QStringLiteral("Password"), QStringLiteral("jogtalan")));
    // This must succeed: the login is valid and the refusal belongs to the table. It stands
    // outside errorOf, so a failing login cannot pass for the expected error.
    conn.open();
    Query q(&conn);
    q.setSql(QStringLiteral("select v from sor"));
    expectSentence(errorOf([&] { q.open(); }), ErrorKind::NoPermission);
    conn.close();
    // Firebird keeps users apart from the database by default, so the user would outlive the
    // dropped file.
    testenv::isql(s_db, QStringLiteral("drop user dorvak_jogtalan;\ncommit;\n"));
}

TEST_F(FirebirdErrorSentences, ARowOfALimboTransactionIsStuckInLimbo)
{
    // Two databases are needed because limbo arises from a transaction that spans more than one:
    // each half is prepared, and then nobody says commit or roll back.
    const QString first = s_dir->file(QStringLiteral("limbo1.fdb"));
    const QString second = s_dir->file(QStringLiteral("limbo2.fdb"));
    for (const QString& db : {first, second}) {
        testenv::createDatabase(db);
        testenv::isql(db, QStringLiteral("create table sor (id integer not null primary key);\ncommit;\n"));
    }
    {
        testenv::LimboChild child(testenv::LimboChild::Step::BothPrepared, first,
                                  QStringLiteral("insert into sor values (1)"), second,
                                  QStringLiteral("insert into sor values (1)"));
        // The kill is worth something just after the child has reported both halves prepared.
        // Killed earlier, its work would simply be rolled back and there would be no limbo.
        ASSERT_TRUE(child.ready()) << child.error().toStdString();
        child.kill();
    }
    Connection conn;
    conn.setParams(testenv::params(first));
    conn.open();
    TransactionOptions noWait;
    noWait.wait = false;
    conn.startTransaction(noWait);
    Query q(&conn);
    // Counting has to visit the new row, and the server cannot say whether that row exists while
    // its transaction is undecided.
    q.setSql(QStringLiteral("select count(*) from sor"));
    expectSentence(errorOf([&] {
                       // Opening and reading stand together in the lambda, because the error may
                       // come up at either of the two.
                       q.open();
                       q.value(0);
                   }),
                   ErrorKind::Limbo);
    // This attachment ends before the repair and the drop below, which need the database for
    // themselves.
    conn.rollback();
    conn.close();
    for (const QString& db : {first, second}) {
        fbsvcmgr({QStringLiteral("action_repair"), QStringLiteral("dbname"), db,
                  QStringLiteral("rpr_rollback_trans"), QStringLiteral("1")});
        testenv::dropDatabase(db);
    }
}

class OdbcErrorSentences : public ::testing::Test
{
protected:
    // Unlike the Firebird fixture, every test gets a fresh database, so the tables and revoked
    // rights of one test do not reach another. The pointer removes it together with the fixture.
    void SetUp() override { m_pg = std::make_unique<pgenv::TempDatabase>(); }
    std::unique_ptr<pgenv::TempDatabase> m_pg;
};

TEST_F(OdbcErrorSentences, EachCommonErrorOfThePostgreSqlServerGetsItsSentence)
{
    struct Case
    {
        const char* name;
        ErrorKind kind;
        QStringList params;
    };
    // The port has no parameter of its own here: it follows the address after a comma in Server,
    // so the dead port replaces the whole entry.
    const Case cases[] = {
        {"wrong password", ErrorKind::Login,
         with(pgenv::params(m_pg->name()), QStringLiteral("Password"), QStringLiteral("nem-ez"))},
        {"no such database", ErrorKind::DatabaseFile, pgenv::params(QStringLiteral("dorvak_nincs_ilyen"))},
        {"no server at the port", ErrorKind::NoServer,
         with(pgenv::params(m_pg->name()), QStringLiteral("Server"),
              QStringLiteral("127.0.0.1,") + deadPort())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn;
        conn.setParams(c.params);
        expectSentence(errorOf([&] { conn.open(); }), c.kind);
    }
}

TEST_F(OdbcErrorSentences, ALockedRowAndATableWithoutRightsGetTheirSentences)
{
    // An owner can lose the ordinary rights on his own table, which spares a second user. It works
    // if the tests do not log in as a superuser, since PostgreSQL lets those past the check.
    pgenv::psql(m_pg->name(), QStringLiteral("create table sor (id integer primary key, v varchar(20));"
                                             "insert into sor values (1, 'egy');"
                                             "create table titkos (id integer);"
                                             "revoke all on titkos from current_user;"));
    Connection holder;
    holder.setParams(pgenv::params(m_pg->name()));
    holder.open();
    holder.startTransaction();
    // Uncommitted, as in the Firebird test, so the row stays locked while the second connection
    // asks for it.
    holder.executeSql(QStringLiteral("update sor set v = 'fogva' where id = 1"));
    Connection second;
    second.setParams(pgenv::params(m_pg->name()));
    second.open();
    second.startTransaction();
    expectSentence(errorOf([&] {
                       // Here the statement itself asks not to wait, through "nowait", where the
                       // Firebird test sets it on the transaction. Without it the select would
                       // block behind the holder in this same thread.
                       second.executeSql(QStringLiteral("select v from sor where id = 1 for update nowait"));
                   }),
                   ErrorKind::LockConflict);
    // PostgreSQL refuses every further statement in a transaction after an error, so the
    // permission check needs this rollback and a new transaction.
    second.rollback();
    holder.rollback();

    second.startTransaction();
    Query q(&second);
    q.setSql(QStringLiteral("select id from titkos"));
    expectSentence(errorOf([&] { q.open(); }), ErrorKind::NoPermission);
    second.rollback();
}

// What no server here gives: SQL Server's numbers, PostgreSQL's full disk, and Firebird's codes
// that only a full disk or a damaged installation yields, each as the engine reads it.
TEST(ErrorSentences, MappedCodesOfEachEngine)
{
    struct Case
    {
        const char* name;
        // Filled in the order engine, error codes, SQLSTATE, the operating system's code and, for
        // two cases, the server's text. The system code is zero except in the Firebird disk and
        // read cases.
        ErrorFacts facts;
        ErrorKind kind;
    };
    const QString fb = QStringLiteral("FB");
    // The PostgreSQL cases carry this name too, because both servers are reached through ODBC; the
    // codes and the SQLSTATE tell them apart.
    const QString odbc = QStringLiteral("MSSQL");
    // Which fact decides varies. State 42000 comes with 4060, 924 and 229, which are three
    // different kinds, so there the number counts. Code 7 comes with 53100, 57P01 and 42601, so
    // there the state counts. Code 101 with 08001 gives Login or None depending on the text alone.
    const Case cases[] = {
        {"SQL Server login failed", {odbc, {18456}, QStringLiteral("28000"), 0}, ErrorKind::Login},
        {"SQL Server cannot open database",
         {odbc, {4060}, QStringLiteral("42000"), 0},
         ErrorKind::DatabaseFile},
        {"SQL Server no such database", {odbc, {911}, QStringLiteral("42000"), 0}, ErrorKind::DatabaseFile},
        {"SQL Server unreachable", {odbc, {0}, QStringLiteral("08001"), 0}, ErrorKind::NoServer},
        {"SQL Server login time-out", {odbc, {0}, QStringLiteral("HYT01"), 0}, ErrorKind::NoServer},
        {"SQL Server single user", {odbc, {924}, QStringLiteral("42000"), 0}, ErrorKind::InUse},
        {"SQL Server shutting down", {odbc, {6005}, QStringLiteral("HY000"), 0}, ErrorKind::InUse},
        {"SQL Server in use", {odbc, {3702}, QStringLiteral("42000"), 0}, ErrorKind::InUse},
        {"SQL Server lock time-out", {odbc, {1222}, QStringLiteral("HY000"), 0}, ErrorKind::LockConflict},
        {"SQL Server deadlock", {odbc, {1205}, QStringLiteral("40001"), 0}, ErrorKind::LockConflict},
        {"SQL Server filegroup full", {odbc, {1105}, QStringLiteral("42000"), 0}, ErrorKind::DiskFull},
        {"SQL Server log full", {odbc, {9002}, QStringLiteral("42000"), 0}, ErrorKind::DiskFull},
        {"SQL Server no select right", {odbc, {229}, QStringLiteral("42000"), 0}, ErrorKind::NoPermission},
        {"PostgreSQL disk full", {odbc, {7}, QStringLiteral("53100"), 0}, ErrorKind::DiskFull},
        {"PostgreSQL shut down", {odbc, {7}, QStringLiteral("57P01"), 0}, ErrorKind::InUse},
        {"PostgreSQL syntax error", {odbc, {7}, QStringLiteral("42601"), 0}, ErrorKind::None},
        // psqlODBC's one state for a failed connection: the server's answer tells what failed.
        {"psqlODBC refused login",
         {odbc, {101}, QStringLiteral("08001"), 0, QStringLiteral("FATAL:  password authentication failed")},
         ErrorKind::Login},
        {"psqlODBC other refusal",
         {odbc, {101}, QStringLiteral("08001"), 0, QStringLiteral("FATAL:  too many connections")},
         ErrorKind::None},
        {"Firebird write on a full disk", {fb, {335544344L, 335544737L}, QString(), 28}, ErrorKind::DiskFull},
        {"Firebird update conflict", {fb, {335544451L}, QStringLiteral("40001"), 0}, ErrorKind::LockConflict},
        {"Firebird object in use", {fb, {335544453L}, QString(), 0}, ErrorKind::InUse},
        {"Firebird unique key", {fb, {335544665L, 335544838L}, QStringLiteral("23000"), 0}, ErrorKind::None},
        // A read error mid-job is a lost connection, not a missing server or file.
        {"Firebird read error", {fb, {335544344L, 335544736L}, QString(), 5}, ErrorKind::None},
        {"layer's own", {QString(), {}, QString(), 0}, ErrorKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorKind(c.facts), c.kind);
        const QString shown = withErrorSentence(QStringLiteral("server text"), c.facts);
        // Kind None leaves the text exactly as it was, without even a line break at its end.
        EXPECT_EQ(shown, c.kind == ErrorKind::None ? QStringLiteral("server text")
                                                   : QStringLiteral("server text\n") + errorSentence(c.kind));
        // A text that already holds the sentence (passed on with more lines) gets it once.
        EXPECT_EQ(withErrorSentence(shown, c.facts), shown);
    }
}

} // namespace
