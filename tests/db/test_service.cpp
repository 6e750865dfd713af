// Backup and restore through the service manager of the private server.

#include "platform/db/fb/FbService.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <ibase.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <thread>

namespace {

// The password is a parameter so that the login tests can pass a wrong one while host, port and
// user stay valid.
db::ServiceTarget target(const QString& password = testenv::password())
{
    return {testenv::host(), testenv::port(), testenv::user(), password, {}};
}

// The fixed order matters because results are compared as whole isql output, so the same rows in
// another order would count as a difference.
const QString kRowsQuery = QStringLiteral("select id, name from partner order by id;");

// Attachments of other clients than the asking one, not counting the server's own workers.
int foreignAttachments(const QString& database)
{
    // The isql session that runs this query is an attachment too, so it is excluded through
    // current_connection. With "set list on" the count is printed as a column name followed by its
    // value.
    const QString out =
        testenv::isql(database, QStringLiteral("set list on; select count(*) as n from "
                                               "mon$attachments where mon$attachment_id <> "
                                               "current_connection and mon$system_flag = 0;"));
    bool ok = false;
    // simplified() folds line breaks and padding into single blanks, so output such as "N    1"
    // becomes "N 1", and section 1, counted from zero, is the "1".
    const int n = out.simplified().section(QLatin1Char(' '), 1, 1).toInt(&ok);
    // Output that holds no number gives -1, which matches neither of the counts the tests expect,
    // so a failed query can't pass for "nobody attached".
    return ok ? n : -1;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own source
// database and may change or overwrite it freely.
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_source = m_dir.file(QStringLiteral("source.fdb"));
        testenv::createDatabase(m_source);
        // The wide table makes the verbose output far longer than the server's 1 KiB buffer,
        // so a backup only gets through when its lines are read while it runs.
        QStringList columns;
        // The number is padded to two digits, giving extra_column_01 up to extra_column_60. The
        // line count checks against 60 and the search for EXTRA_COLUMN_60 depend on this limit, so
        // change them together. The search is in upper case because Firebird stores unquoted names
        // that way.
        for (int i = 1; i <= 60; ++i)
            columns << QStringLiteral("extra_column_%1 integer").arg(i, 2, 10, QLatin1Char('0'));
        testenv::isql(
            m_source,
            QStringLiteral("create table partner (id integer not null primary key, name varchar(40));\n"
                           "create table wide (%1);\n"
                           "commit;\n"
                           "insert into partner values (1, 'Árvíztűrő tükörfúrógép');\n"
                           "insert into partner values (2, 'Kőszegi Ödön');\n"
                           "insert into partner values (3, 'Hajdú Éva');\n"
                           "commit;\n")
                .arg(columns.join(QStringLiteral(", "))));
        // This is the baseline for the restore tests. It is taken before any test adds a row.
        m_sourceRows = testenv::isql(m_source, kRowsQuery);
        // Checks that accented text survives the way in and out. Otherwise the later comparisons
        // could match two equally garbled texts. A failure here skips the test body, but TearDown
        // still runs.
        ASSERT_TRUE(m_sourceRows.contains(QStringLiteral("Árvíztűrő tükörfúrógép")));
    }

    void TearDown() override
    {
        // The list can hold paths at which no database was ever created, because some tests expect
        // their restore to fail. m_dir is destroyed only after TearDown, so its directory is still
        // there while the databases are dropped.
        for (const QString& db : m_databases)
            testenv::dropDatabase(db);
        testenv::dropDatabase(m_source);
    }

    // Only reserves a path and notes it for TearDown; the database itself has to come from a
    // restore. Noting it first means that it is dropped even if the test stops halfway.
    QString newDatabase(const QString& name)
    {
        m_databases << m_dir.file(name);
        return m_databases.back();
    }

    // Leaves the verbose setting at its default, which yields lines. A DbError passes through to
    // the calling test.
    QStringList backup(const QString& file)
    {
        QStringList lines;
        db::BackupOptions options;
        options.setDatabase(m_source).setBackupFiles({file});
        db::FbService::backup(target(), options, [&](const QString& line) { lines << line; });
        return lines;
    }

    // When the restore throws, the collected lines are lost with the local list. A test that needs
    // them after a failure has to call the service itself.
    QStringList restore(const QString& file, const QString& database, bool replace = false)
    {
        QStringList lines;
        db::RestoreOptions options;
        options.setBackupFiles({file}).setDatabase(database).setReplace(replace);
        db::FbService::restore(target(), options, [&](const QString& line) { lines << line; });
        return lines;
    }

    testenv::TempDir m_dir;
    QString m_source;
    QString m_sourceRows;
    QStringList m_databases;
};

TEST_F(ServiceTest, VerboseBackupHandsOverLinesWhileItRuns)
{
    const QString file = m_dir.file(QStringLiteral("source.gbk"));
    QStringList lines;
    // Starts at a value that the check below rejects, so the test also fails if no line ever
    // arrives.
    int attachedAtFirstLine = -1;
    db::BackupOptions options;
    options.setDatabase(m_source).setBackupFiles({file});
    // The callback runs inside the backup call, so the nested isql query looks at the database
    // while the job is still under way.
    db::FbService::backup(target(), options, [&](const QString& line) {
        // The job still holds the database while its first line is handed over.
        if (lines.isEmpty())
            attachedAtFirstLine = foreignAttachments(m_source);
        lines << line;
    });

    EXPECT_EQ(attachedAtFirstLine, 1);
    // Once the call has returned, the job must have let go of the database.
    EXPECT_EQ(foreignAttachments(m_source), 0);
    EXPECT_GT(lines.size(), 60) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.front().contains(m_source)) << lines.front().toStdString();
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("EXTRA_COLUMN_60")));
    EXPECT_TRUE(lines.back().contains(QStringLiteral("finishing"))) << lines.back().toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.back().isSpace()) << '"' << line.toStdString() << '"';
    }
    EXPECT_GT(QFileInfo(file).size(), 0);
}

TEST_F(ServiceTest, QuietBackupHandsOverNoLines)
{
    const QString file = m_dir.file(QStringLiteral("quiet.gbk"));
    db::BackupOptions options;
    options.setDatabase(m_source).setBackupFiles({file}).setVerbose(false);
    int lines = 0;
    db::FbService::backup(target(), options, [&](const QString&) { ++lines; });
    EXPECT_EQ(lines, 0);
    // With no lines to look at, the size of the file is what shows that the backup ran.
    EXPECT_GT(QFileInfo(file).size(), 0);
}

TEST_F(ServiceTest, RestoreCreatesDatabaseWithTheSameRows)
{
    // Non-ASCII names show that file names travel as UTF-8.
    const QString file = m_dir.file(QStringLiteral("mentés ő.gbk"));
    backup(file);
    ASSERT_TRUE(QFile::exists(file));

    const QString restored = newDatabase(QStringLiteral("posta.gdb"));
    const QStringList lines = restore(file, restored);
    EXPECT_GT(lines.size(), 60);
    EXPECT_TRUE(lines.front().contains(file)) << lines.front().toStdString();
    EXPECT_EQ(testenv::isql(restored, kRowsQuery), m_sourceRows);

    // The first restore had a non-ASCII name only for the backup file; this one has it for the
    // database as well.
    const QString utf8Named = newDatabase(QStringLiteral("visszatöltés ű.gdb"));
    restore(file, utf8Named);
    EXPECT_TRUE(QFile::exists(utf8Named));
}

TEST_F(ServiceTest, RestoreOntoExistingFileFailsAndKeepsItsData)
{
    const QString file = m_dir.file(QStringLiteral("source.gbk"));
    backup(file);
    // The fourth row is missing from the backup, so a restore that replaced the database would
    // leave three rows and fail the last comparison.
    testenv::isql(m_source, QStringLiteral("insert into partner values (4, 'Újabb sor'); commit;"));
    const QString rowsBefore = testenv::isql(m_source, kRowsQuery);

    QStringList lines;
    db::RestoreOptions options;
    options.setBackupFiles({file}).setDatabase(m_source);
    // The service is called directly rather than through the restore helper, because the lines are
    // needed after the exception.
    try {
        db::FbService::restore(target(), options, [&](const QString& line) { lines << line; });
        FAIL() << "the restore overwrote an existing database";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("already exists"))) << e.message().toStdString();
        EXPECT_NE(e.code(), 0);
    }
    // What the server said before it gave up is handed over too.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.front().contains(file)) << lines.front().toStdString();
    EXPECT_EQ(testenv::isql(m_source, kRowsQuery), rowsBefore);
}

TEST_F(ServiceTest, RestoreWithReplaceOverwritesExistingFile)
{
    const QString file = m_dir.file(QStringLiteral("source.gbk"));
    backup(file);
    testenv::isql(m_source, QStringLiteral("insert into partner values (4, 'Újabb sor'); commit;"));
    // Makes sure that the source really differs from the baseline. Without this, the final
    // comparison would pass even if the restore did nothing.
    ASSERT_NE(testenv::isql(m_source, kRowsQuery), m_sourceRows);

    restore(file, m_source, true);
    EXPECT_EQ(testenv::isql(m_source, kRowsQuery), m_sourceRows);
}

TEST_F(ServiceTest, WrongPasswordFailsWithoutShowingIt)
{
    const QString wrong = QStringLiteral("not-") + testenv::password();
    const QString file = m_dir.file(QStringLiteral("never.gbk"));
    db::BackupOptions options;
    options.setDatabase(m_source).setBackupFiles({file});
    try {
        db::FbService::backup(target(wrong), options, [](const QString&) {});
        FAIL() << "a wrong password was accepted";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.code(), isc_login);
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_FALSE(e.message().contains(wrong)) << e.message().toStdString();
        // The wrong password is the right one with "not-" in front, so this check also catches a
        // message that shows only the part after the prefix.
        EXPECT_FALSE(e.message().contains(testenv::password())) << e.message().toStdString();
    }
    // A refused login must not leave a backup file behind.
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ServiceTest, TheServerTellsItsVersionAndAWrongPasswordIsRefused)
{
    // The private server is Debian's Firebird 3.0.
    const QString version = db::FbService::serverVersion(target());
    // The pattern is anchored at both ends, so extra text around the version fails. The last two
    // numbers are left open, so another 3.0 build passes while a different major or minor version
    // does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]{2}-V3\\.0\\.\\d+\\.\\d+ Firebird 3\\.0$"))
                    .match(version)
                    .hasMatch())
        << version.toStdString();
    const QString wrong = QStringLiteral("not-") + testenv::password();
    try {
        db::FbService::serverVersion(target(wrong));
        FAIL() << "a wrong password was accepted";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.code(), isc_login);
        EXPECT_FALSE(e.message().contains(wrong)) << e.message().toStdString();
    }
}

TEST_F(ServiceTest, BlankBackupFilesAreLeftOutAndNoneIsRefused)
{
    db::BackupOptions backupOptions;
    // Null and whitespace-only names are dropped by the setter itself: three entries go in and
    // only "a.gbk" remains.
    backupOptions.setBackupFiles({QString(), QStringLiteral("a.gbk"), QStringLiteral("  ")});
    EXPECT_EQ(backupOptions.backupFiles(), QStringList{QStringLiteral("a.gbk")});

    // A second call replaces the list rather than adding to it, so "a.gbk" is gone and nothing is
    // left.
    backupOptions.setDatabase(m_source).setBackupFiles({QString(), QStringLiteral(" ")});
    EXPECT_TRUE(backupOptions.backupFiles().isEmpty());
    try {
        db::FbService::backup(target(), backupOptions, [](const QString&) {});
        FAIL() << "a backup without a backup file ran";
    } catch (const db::DbError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }

    db::RestoreOptions restoreOptions;
    const QString restored = newDatabase(QStringLiteral("posta.gdb"));
    restoreOptions.setBackupFiles({QString()}).setDatabase(restored);
    EXPECT_TRUE(restoreOptions.backupFiles().isEmpty());
    try {
        db::FbService::restore(target(), restoreOptions, [](const QString&) {});
        FAIL() << "a restore without a backup file ran";
    } catch (const db::DbError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    // The refused restore must not have created the database.
    EXPECT_FALSE(QFile::exists(restored));
}

TEST_F(ServiceTest, MissingSourceFailsWithTheServersText)
{
    const QString missing = m_dir.file(QStringLiteral("missing.fdb"));
    db::BackupOptions options;
    options.setDatabase(missing).setBackupFiles({m_dir.file(QStringLiteral("missing.gbk"))});
    try {
        db::FbService::backup(target(), options, [](const QString&) {});
        FAIL() << "a missing database was backed up";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
        EXPECT_NE(e.code(), 0);
    }

    // A backup file is no database, and a database is no backup file.
    const QString file = m_dir.file(QStringLiteral("source.gbk"));
    backup(file);
    // The options object is reused; both setters overwrite the values from the first attempt.
    options.setDatabase(file).setBackupFiles({m_dir.file(QStringLiteral("again.gbk"))});
    EXPECT_THROW(db::FbService::backup(target(), options, [](const QString&) {}), db::DbError);
    const QString restored = newDatabase(QStringLiteral("posta.gdb"));
    EXPECT_THROW(restore(m_source, restored), db::DbError);
}

TEST_F(ServiceTest, BackupsOnTwoThreadsAtOnce)
{
    // Each thread writes only to its own element of these arrays, so no lock is needed.
    QStringList lines[2];
    bool failed[2] = {false, false};
    std::thread workers[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop goes on changing its counter while the
        // thread runs. The rest is captured by reference and outlives the threads, which are
        // joined below.
        workers[i] = std::thread([&, i] {
            try {
                db::BackupOptions options;
                options.setDatabase(m_source).setBackupFiles(
                    {m_dir.file(QStringLiteral("thread%1.gbk").arg(i))});
                db::FbService::backup(target(), options, [&](const QString& line) { lines[i] << line; });
            } catch (const db::DbError&) {
                // An exception that left the thread function would end the whole process, so a
                // failure is noted here and checked on the main thread.
                failed[i] = true;
            }
        });
    }
    // Joining first makes the results complete and free to read without a lock.
    for (std::thread& w : workers)
        w.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(failed[i]);
        EXPECT_GT(lines[i].size(), 60);
        EXPECT_TRUE(lines[i].back().contains(QStringLiteral("finishing")));
    }
}

} // namespace
