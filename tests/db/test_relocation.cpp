// The relocation of attachments against the private server: keys that continue the attachment
// database's numbering, the counters of the active database, tables that are missing or whose
// rows the target refuses, bytes and big blobs that arrive unchanged, pairs that name one
// database, the rebuild of the active database and what stops it.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/Relocation.h"
#include "platform/db/BlobReader.h"
#include "platform/db/BlobWriter.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Statement.h"
#include "platform/db/Table.h"
#include "platform/db/Transaction.h"
#include "platform/os/FileOps.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/LimboChild.h"
#include "support/PrivateServer.h"
#include "support/ServerAlias.h"
#include "support/SourceTree.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <memory>
#include <stdexcept>

#include <csignal>

#include <unistd.h>

using maintenance::TableMove;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

// First line of the box of a run that came to its end, a stopped one included. The lines about the
// tables are appended to it directly, each bringing its own line break in front.
const QString kDone = QStringLiteral("Az átemelés lefutott!");

/// The closing lines of a run in which every table moved, with the rows of each.
QString movedLines(const std::vector<int>& rows)
{
    // The numbers go with the tables by position, so `rows` must hold one for each entry of
    // relocationTables(): {20, 0, 0, 3, 0, 2} gives 20 rows to IKTS, 3 to CEGK_BLOB and 2 to
    // MPLNYOMK. A table without rows still gets its line, with 0.
    QString lines;
    for (int i = 0; i < maintenance::relocationTables().size(); ++i)
        lines += QStringLiteral("\nÁthelyezett tábla: %1 (%2 sor)")
                     .arg(maintenance::relocationTables()[i])
                     .arg(rows[size_t(i)]);
    return lines;
}

/// A Kovador schema (no rows) in a new database with the given default character set.
void createSchemaDatabase(const QString& path, const QString& charset = QStringLiteral("WIN1250"))
{
    QFile schema(testenv::fixture(QStringLiteral("kovador_schema.sql")));
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
    // The create statement is put in front of the schema's own text, so isql starts without a
    // database and is connected to the new one when the schema's statements arrive. The schema's
    // bytes are appended as they are, after the statement was encoded as UTF-8, which is the
    // character set isql is told to expect.
    const QByteArray script =
        QStringLiteral(
            "create database '%1' user '%2' password '%3' page_size 8192 default character set %4;\n")
            .arg(testenv::serverPath(path), testenv::user(), testenv::password(), charset)
            .toUtf8() +
        schema.readAll() + "\ncommit;\n";
    QProcess p;
    p.start(QStringLiteral("isql-fb"),
            {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"), QStringLiteral("UTF8")});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.write(script);
    // isql reads its input to the end; with the channel left open it would go on waiting for
    // statements and the wait below would run into its two minutes.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(120000));
    // Because of -b a failing schema statement ends isql with an exit code other than zero, so a
    // half-built schema is reported here and not as a puzzling difference in a later check.
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

/// Rows of `table` with keys from..to, made by the server itself.
QString rowsSql(const QString& table, int from, int to, const QString& text = QStringLiteral("'sor ' || :i"))
{
    // ikts has one text column more than the others.
    const QString values = table.compare(QLatin1String("IKTS"), Qt::CaseInsensitive) == 0
                               ? QStringLiteral(":i, 'IKT-' || :i, %1, 'PDF-' || :i").arg(text)
                           : table.compare(QLatin1String("KEZBBLOB"), Qt::CaseInsensitive) == 0
                               ? QStringLiteral(":i, :i, 'KEZB-' || :i")
                               : QStringLiteral(":i, %1, 'BLOB-' || :i").arg(text);
    // The terminator is changed because the block has semicolons inside. `text` is an SQL
    // expression and not a literal: the default gives 'sor 7' for the key 7, and KEZBBLOB ignores
    // it. The bounds are filled in before the values, so a "%" in the expression can't be taken
    // for the marker of a bound. With `from` above `to` nothing is inserted.
    return QStringLiteral("set term ^;\nexecute block as declare i integer = %1; begin\n"
                          "while (i <= %2) do begin insert into %3 values (%4); i = i + 1; end end^\n"
                          "set term ;^\ncommit;\n")
        .arg(from)
        .arg(to)
        .arg(table, values);
}

// A look at a database from outside the relocation, through a connection of its own, so the checks
// see what is committed and not what the program believes. An open one counts as a user of the
// file, which matters wherever the next step drops, renames or restores the database.
class Reader final
{
public:
    explicit Reader(const QString& path, const QString& charset = QStringLiteral("WIN1250"))
    {
        // Only hands over the parameters. A test that needs the file really held open runs a query
        // as well, as the holder in the refused-rename test does. Character set NONE is for checks
        // that compare bytes, where text must not be recoded on the way to the client.
        m_c.setParams(testenv::params(path, charset));
    }
    ~Reader() { m_c.close(); }
    QVariant value(const QString& sql)
    {
        db::Query q(&m_c);
        q.setSql(sql);
        q.open();
        // The value is taken before the query is closed. A query without a row gives an invalid
        // QVariant, which toInt() turns into 0, so a missing ids entry reads as 0 and can't be
        // mistaken for the 77 the counters start from.
        const QVariant v = q.eof() ? QVariant() : q.value(0);
        q.close();
        return v;
    }
    /// Every row's fields, in the order of the query.
    QList<QVariantList> rows(const QString& sql)
    {
        QList<QVariantList> out;
        db::Query q(&m_c);
        q.setSql(sql);
        for (q.open(); !q.eof(); q.next()) {
            QVariantList row;
            for (int i = 0; i < q.fieldCount(); ++i)
                row << q.value(i);
            out << row;
        }
        return out;
    }
    int count(const QString& table) { return value(QStringLiteral("select count(*) from ") + table).toInt(); }
    bool exists(const QString& table)
    {
        // The server stores unquoted names in capitals and the comparison respects case, hence the
        // toUpper(); callers may write the name either way.
        return value(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = '%1'")
                         .arg(table.toUpper()))
                   .toInt() == 1;
    }
    qint64 generator(const QString& table)
    {
        // A step of 0 reads the generator without moving it, so checking it any number of times
        // leaves it as the relocation set it.
        return value(QStringLiteral("select gen_id(%1_id, 0) from rdb$database").arg(table)).toLongLong();
    }
    QVariant nextId(const QString& table)
    {
        // Unlike exists(), this takes the name as given: the entries are stored as
        // relocationTables() spells them, and another spelling would find no row.
        return value(QStringLiteral("select ids_nextid from ids where ids_tablename = '%1'").arg(table));
    }
    // Lets a test close the connection before the reader goes out of scope, or run a query whose
    // blobs are to be read in pieces.
    db::Connection& connection() { return m_c; }

private:
    db::Connection m_c;
};

// Common ground of the relocation tests: paths for an active and an attachment database, a data
// module that reports into m_memo, scripted boxes, and the status lines collected in m_status. A
// test creates the databases, fills them, calls run() and then looks at both sides through
// Readers. Nothing is created up front but folders, so a test can also check that a refused run
// left its folder empty.
class RelocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_active = m_dir.file(QStringLiteral("posta.gdb"));
        // The attachment database lives in a subfolder, so folderFiles() lists the files of the
        // active database alone: itself, its backup and the old copy set aside.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("mell")));
        m_attachment = m_dir.file(QStringLiteral("mell/melleklet.gdb"));
    }
    void TearDown() override
    {
        // The module goes first, since its connections would keep the databases in use while they
        // are dropped. The third name is the one a rebuild gives to the database it sets aside.
        // The calls are made whether or not a test has created the files.
        m_dm.reset();
        testenv::dropDatabase(m_active);
        testenv::dropDatabase(m_attachment);
        testenv::dropDatabase(maintenance::relocationOldFile(m_active));
    }

    /// Both databases with the schema; every ids entry and generator of the six tables at 77.
    void createPair(const QString& charset = QStringLiteral("WIN1250"))
    {
        createSchemaDatabase(m_active, charset);
        createSchemaDatabase(m_attachment, charset);
        QString counters;
        // Only the active database gets counters. None of the tests has 77 as a next key, so a
        // counter still at 77 was left alone, and one that moved shows the number the relocation
        // worked out.
        for (const QString& t : maintenance::relocationTables())
            counters +=
                QStringLiteral("insert into ids values ('%1', 77);\nset generator %1_id to 77;\n").arg(t);
        testenv::isql(m_active, counters + QStringLiteral("commit;\n"));
    }

    // Made at the first use, so a test can write a kd.ini before that, and after m_dm.reset() the
    // next call gives a fresh module without the old connections. It works from a folder of its
    // own, which keeps its files out of folderFiles(). The server's details are set directly, as
    // the relocation gets its two databases by path.
    TdmDorvak& dm()
    {
        if (!m_dm) {
            m_dm = std::make_unique<TdmDorvak>(m_program.path());
            m_dm->dbtype = QStringLiteral("FB");
            m_dm->servername = testenv::host();
            m_dm->port = testenv::port();
            m_dm->user_name = testenv::user();
            m_dm->password = testenv::password();
            m_dm->memoAthelyezesSink = &m_memo;
        }
        return *m_dm;
    }

    // Collects the status lines in m_status over all runs of a test, so a test that runs several
    // times and expects only the lines of the last one has to clear the list in between. Tests
    // that must act at a given status call Athelyezes themselves.
    maintenance::RelocationRun run(const QString& active, const QString& attachment,
                                   maintenance::RelocationOptions options = {})
    {
        return maintenance::Athelyezes(
            dm(), active, attachment, m_state, [this](const QString& s) { m_status << s; }, options);
    }
    maintenance::RelocationRun run() { return run(m_active, m_attachment); }

    /// The files of the active database's folder, sorted.
    QStringList folderFiles() const
    {
        // System and hidden files are asked for as well, so a temporary file left behind under an
        // unusual name or kind still shows up; folders are not listed.
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }

    // The folders are declared ahead of the rest and so are destroyed last. m_memo stands before
    // m_dm for the same reason: the module holds a plain pointer to it.
    testenv::TempDir m_dir;
    testenv::TempDir m_program;
    QString m_active, m_attachment;
    ui::ScriptedDialogs m_dialogs;
    ui::StringMemo m_memo;
    QStringList m_status;
    maintenance::DatabaseState m_state;
    std::unique_ptr<TdmDorvak> m_dm;
};

// The complete successful run. It has a table with rows on both sides, tables empty on both, one
// with rows only in the attachment database and one with rows only in the active one, and it
// checks the keys, both counters, the text, the status lines, the box and the files of the
// rebuild.
TEST_F(RelocationTest, KeysFollowTheAttachmentDatabaseAndTheCountersMovePastThem)
{
    createPair();
    // Active keys with gaps, so the new ones can't be the old ones by chance.
    QString active;
    // The old keys are 100, 103 and so on up to 157, while the file name and the blob carry i. Row
    // 4 is thus key 112 with 'PDF-4', and after the move it must be found under 505 with both
    // texts unchanged.
    for (int i = 0; i < 20; ++i)
        active += QStringLiteral(
                      "insert into ikts values (%1, 'IKT-%1', 'Kőszegi Ödön levele %2.pdf', 'PDF-%2');\n")
                      .arg(100 + 3 * i)
                      .arg(i);
    active += rowsSql(QStringLiteral("CEGK_BLOB"), 40, 42, QStringLiteral("'árvíztűrő ' || :i"));
    active += rowsSql(QStringLiteral("MPLNYOMK"), 5, 6);
    testenv::isql(m_active, active + QStringLiteral("commit;\n"));
    // IKTS continues after 500, and MPLNYOMK after 2, so its rows 5 and 6 become 3 and 4.
    // CEGK_BLOB gets nothing here: its rows 40 to 42 start again at 1.
    testenv::isql(m_attachment, rowsSql(QStringLiteral("IKTS"), 1, 500) +
                                    rowsSql(QStringLiteral("ATVPDF"), 1, 7) +
                                    rowsSql(QStringLiteral("MPLNYOMK"), 1, 2));

    const maintenance::RelocationRun result = run();

    ASSERT_TRUE(result.started);
    EXPECT_TRUE(result.rebuilt);
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information,
                                                    kDone + movedLines({20, 0, 0, 3, 0, 2}), Buttons::Ok}}));
    struct Case
    {
        const char* table;
        int moved;
        int firstKey; // of the moved rows in the attachment database
        int rowsThere;
        int nextKey;
    };
    // The next key is the highest key in the attachment database after the move, plus one. For
    // IKTS 500 rows and 20 moved ones give 501 to 520 and then 521; ATVPDF moves nothing but still
    // goes to 8, past the 7 keys it finds there; with both sides empty it is 1.
    const Case cases[] = {
        {"IKTS", 20, 501, 520, 521}, {"KEZBBLOB", 0, 0, 0, 1}, // both empty
        {"ATVPDF", 0, 0, 7, 8},                                // nothing to move, keys there
        {"CEGK_BLOB", 3, 1, 3, 4},   {"MPLCSBLOB", 0, 0, 0, 1}, {"MPLNYOMK", 2, 3, 4, 5},
    };
    ASSERT_EQ(result.tables.size(), std::size(cases));
    // The readers are made after the run, so this one sees the database restored under the old
    // name and not the one that was set aside.
    Reader activeDb(m_active);
    Reader there(m_attachment);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString t = QString::fromLatin1(c.table);
        SCOPED_TRACE(c.table);
        EXPECT_EQ(result.tables[i].table, t);
        EXPECT_EQ(result.tables[i].result, TableMove::Result::Moved) << result.tables[i].error.toStdString();
        EXPECT_EQ(result.tables[i].moved, c.moved);
        EXPECT_EQ(result.tables[i].nextKey, c.nextKey);
        EXPECT_FALSE(activeDb.exists(t));
        // The ids entry and the generator both hold the next key itself, not the last one used,
        // and they must agree, as either of them may be asked for a new key.
        EXPECT_EQ(activeDb.nextId(t).toInt(), c.nextKey);
        EXPECT_EQ(activeDb.generator(t), c.nextKey);
        EXPECT_EQ(there.count(t), c.rowsThere);
        if (c.moved) {
            // The lowest key from firstKey upwards being firstKey itself shows that the numbering
            // left no gap at its start; with the row count above it also rules out rows stored
            // under keys below it.
            EXPECT_EQ(
                there
                    .value(
                        QStringLiteral("select min(%1_id) from %1 where %1_id >= %2").arg(t).arg(c.firstKey))
                    .toInt(),
                c.firstKey);
        }
    }
    // The moved rows in their order under the new keys, Hungarian text as it was.
    const auto ikts =
        there.rows(QStringLiteral("select ikts_id, ikts_iktatoszam, ikts_filename, cast(ikts_blob as "
                                  "varchar(20)) from ikts where ikts_id > 500 "
                                  "order by ikts_id"));
    ASSERT_EQ(ikts.size(), 20);
    for (int i = 0; i < 20; ++i) {
        // Row i checks three things apart: the new key from the attachment database's numbering,
        // the old key still readable in the text as 100 + 3 * i, and the blob that belongs to i. A
        // swap of two rows or of two blobs would show.
        EXPECT_EQ(ikts[i][0].toInt(), 501 + i);
        EXPECT_EQ(ikts[i][1].toString(), QStringLiteral("IKT-%1").arg(100 + 3 * i));
        EXPECT_EQ(ikts[i][2].toString(), QStringLiteral("Kőszegi Ödön levele %1.pdf").arg(i));
        EXPECT_EQ(ikts[i][3].toString(), QStringLiteral("PDF-%1").arg(i));
    }
    EXPECT_EQ(
        there.value(QStringLiteral("select cegk_blob_nev from cegk_blob where cegk_blob_id = 3")).toString(),
        QStringLiteral("árvíztűrő 42"));
    // The attachment database's own rows are untouched.
    EXPECT_EQ(there.value(QStringLiteral("select ikts_iktatoszam from ikts where ikts_id = 500")).toString(),
              QStringLiteral("IKT-500"));

    // The status after every row, and the last one stays.
    QStringList expected;
    // The form is table, total and rows done. The empty tables give no status at all, which is why
    // the list goes from IKTS straight to CEGK_BLOB and MPLNYOMK: 20, 3 and 2 lines.
    for (int i = 1; i <= 20; ++i)
        expected << QStringLiteral("IKTS:20/%1").arg(i);
    expected << QStringLiteral("CEGK_BLOB:3/1") << QStringLiteral("CEGK_BLOB:3/2")
             << QStringLiteral("CEGK_BLOB:3/3") << QStringLiteral("MPLNYOMK:2/1")
             << QStringLiteral("MPLNYOMK:2/2");
    EXPECT_EQ(m_status, expected);

    // Rebuilt: the reduced database set aside, its backup, the restore under the old name, and
    // no temporary file left; the memo holds the restore's lines only.
    EXPECT_EQ(folderFiles(), (QStringList{QStringLiteral("kd_temp.gbk"), QStringLiteral("posta.gdb"),
                                          QStringLiteral("posta_old.gdb")}));
    // Mode 0 is online: a database left shut down after the rebuild would keep the other users
    // out.
    EXPECT_EQ(activeDb.value(QStringLiteral("select mon$shutdown_mode from mon$database")).toInt(), 0);
    EXPECT_EQ(activeDb.value(QStringLiteral("select count(*) from ids")).toInt(), 6);
    const QString memo = m_memo.lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(memo.contains(QStringLiteral("restoring"))) << memo.toStdString();
    // "writing" belongs to the backup's lines. They are gone because the memo starts again for the
    // restore; where the rename between the two steps is refused, they are still there, as the
    // test of that case checks.
    EXPECT_FALSE(memo.contains(QStringLiteral("writing"))) << memo.toStdString();
    // The program had no connection to its main database in this test, so there was none to close;
    // the test with a connected program expects true here.
    EXPECT_FALSE(m_state.disconnected);
    EXPECT_TRUE(m_state.movedAway.isEmpty());
}

/// The relocation's memo, which asks for a stop when a line holding `trigger` arrives.
class StoppingMemo final : public ui::Memo
{
public:
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        // The line is stored before the stop is asked for, so the line that set it off is in the
        // memo too. The test for an empty trigger is needed because contains() is true for an
        // empty string, and each line would then ask for a stop.
        m_lines << line;
        if (!trigger.isEmpty() && line.contains(trigger))
            os::StopRequest::request();
    }
    QStringList lines() const override { return m_lines; }
    QString trigger;

private:
    QStringList m_lines;
};

// Two moments to stop: between two rows of a table, where that table's work must be taken back on
// both sides, and during the backup, where the tables have moved already and stay moved. In
// neither case is the active database renamed or rebuilt, and no backup file is left.
TEST_F(RelocationTest, AStopTakesBackTheTableItInterruptsOrTheBackupAndRebuildsNothing)
{
    const QString stopped = QStringLiteral("A futást megszakította a felhasználó.");
    const QString notReached =
        QStringLiteral("\nNem áthelyezett tábla: %1 (az áthelyezés nem jutott el hozzá)");
    // A case sets either atStatus or atLine and leaves the other empty. `box` still has a %1 in it
    // for the active database's path, which is filled in at the check; the %1 of notReached has
    // been used up by then, as it gets its table name while the text is put together.
    struct Case
    {
        const char* what;
        QString atStatus; ///< the status at which the operator stops
        QString atLine;   ///< or the memo line
        QString box;
        QString memoEnd;
        std::vector<int> attachmentRows; ///< IKTS, KEZBBLOB, CEGK_BLOB in the attachment database
    };
    // The attachment database has 10 rows of IKTS of its own, so 14 means that all 4 moved.
    // Stopped in the second table, KEZBBLOB is back at 0 there although two rows had been
    // reported; stopped in the backup, its 5 rows and the 3 of CEGK_BLOB have arrived.
    const Case cases[] = {
        {"in the middle of the second table",
         QStringLiteral("KEZBBLOB:5/2"),
         {},
         kDone + QLatin1Char('\n') + stopped + QStringLiteral("\nAz aktív adatbázis nem lett újraépítve: ") +
             "%1" +
             QStringLiteral("\nÁthelyezett tábla: IKTS (4 sor)\nNem áthelyezett tábla: KEZBBLOB (a "
                            "futás megszakítása miatt mindkét adatbázisban változatlan)") +
             notReached.arg(QStringLiteral("ATVPDF")) + notReached.arg(QStringLiteral("CEGK_BLOB")) +
             notReached.arg(QStringLiteral("MPLCSBLOB")) + notReached.arg(QStringLiteral("MPLNYOMK")),
         stopped,
         {14, 0, 0}},
        {"during the backup",
         {},
         QStringLiteral("writing data for table"),
         kDone + QLatin1Char('\n') + stopped +
             QStringLiteral("\nAz aktív adatbázis mentése leállt, ezért nem lett újraépítve: ") + "%1" +
             movedLines({4, 5, 0, 3, 0, 0}),
         QStringLiteral("A mentést megszakította a felhasználó."),
         {14, 5, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass builds the pair anew. The module is released first because it may still have
        // connections to the databases about to be dropped, and because it still points to the
        // memo of the previous pass.
        m_dm.reset();
        testenv::dropDatabase(m_active);
        testenv::dropDatabase(m_attachment);
        m_dialogs.clear();
        // A stop request belongs to the process and not to a run, so one left over must not reach
        // this pass.
        os::StopRequest::clear();
        createPair();
        testenv::isql(m_active, rowsSql(QStringLiteral("IKTS"), 1, 4) +
                                    rowsSql(QStringLiteral("KEZBBLOB"), 1, 5) +
                                    rowsSql(QStringLiteral("CEGK_BLOB"), 1, 3));
        testenv::isql(m_attachment, rowsSql(QStringLiteral("IKTS"), 1, 10));
        StoppingMemo memo;
        memo.trigger = c.atLine;
        dm().memoAthelyezesSink = &memo;
        QStringList status;
        const maintenance::RelocationRun result =
            maintenance::Athelyezes(dm(), m_active, m_attachment, m_state, [&](const QString& s) {
                // Noted before the comparison, so the status at which the stop was asked for is
                // itself the last one in the list when no row follows it.
                status << s;
                if (s == c.atStatus)
                    os::StopRequest::request();
            });
        os::StopRequest::clear();
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.rebuilt);
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<Box>{{BoxKind::Information, c.box.arg(m_active), Buttons::Ok}}));
        ASSERT_FALSE(memo.lines().isEmpty());
        // Stopped between rows the memo ends with the general message; stopped in the backup it
        // ends with the one about the backup, after the server's lines.
        EXPECT_EQ(memo.lines().back(), c.memoEnd);
        if (!c.atStatus.isEmpty()) {
            // No row after the stop.
            EXPECT_EQ(status.back(), c.atStatus);
        }
        // Nothing renamed, nothing temporary: the active database under its own name alone.
        EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("posta.gdb")});
        EXPECT_TRUE(m_state.movedAway.isEmpty());
        // Every row exactly once, on one side or the other; the interrupted table's counters as
        // they were; nothing in limbo on either side.
        Reader activeDb(m_active);
        Reader there(m_attachment);
        const QStringList tables{QStringLiteral("IKTS"), QStringLiteral("KEZBBLOB"),
                                 QStringLiteral("CEGK_BLOB")};
        const int rows[] = {4, 5, 3};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(tables[i].toStdString());
            // A table that moved has been dropped and counts as 0 here; asking for its rows would
            // fail.
            const int here = activeDb.exists(tables[i]) ? activeDb.count(tables[i]) : 0;
            const int own = i == 0 ? 10 : 0;
            EXPECT_EQ(there.count(tables[i]), c.attachmentRows[size_t(i)]);
            // What is on the two sides together, less the attachment database's own 10 rows of
            // IKTS, must be what was put in: stopped in the second table, 0 + 14 - 10 = 4 for IKTS
            // and 5 + 0 - 0 = 5 for KEZBBLOB. A row lost or present twice would change the sum.
            EXPECT_EQ(here + there.count(tables[i]) - own, rows[i]);
            // A table still in the active database was not moved, so neither of its counters may
            // have changed. The tables that did move have counters past their new keys and are not
            // compared here.
            if (here > 0) {
                EXPECT_EQ(activeDb.nextId(tables[i]).toInt(), 77);
                EXPECT_EQ(activeDb.generator(tables[i]), 77);
            }
        }
        // The server keeps the state of transactions over several databases in this table, so a
        // row left in it would mean a commit that was not carried through on both sides.
        for (Reader* r : {&activeDb, &there})
            EXPECT_EQ(r->value(QStringLiteral("select count(*) from rdb$transactions")).toInt(), 0);
        // The server's backup is not at work on it any more.
        EXPECT_EQ(
            activeDb
                .value(QStringLiteral("select count(*) from mon$attachments where mon$remote_pid is null "
                                      "and mon$system_flag = 0"))
                .toInt(),
            0);
    }
}

// One table is missing in the active database and another in the attachment database, each in the
// middle of or after tables that can move. Both are reported as not moved and neither ends the
// run.
TEST_F(RelocationTest, ATableMissingOnEitherSideIsSkippedAndTheOthersMove)
{
    createPair();
    testenv::isql(m_active, rowsSql(QStringLiteral("IKTS"), 1, 4) +
                                rowsSql(QStringLiteral("CEGK_BLOB"), 1, 3) +
                                QStringLiteral("drop table mplnyomk;\ncommit;\n"));
    testenv::isql(m_attachment, QStringLiteral("drop table cegk_blob;\ncommit;\n"));

    const maintenance::RelocationRun result = run();

    ASSERT_EQ(result.tables.size(), 6u);
    Reader activeDb(m_active);
    Reader there(m_attachment);
    for (const TableMove& t : result.tables) {
        SCOPED_TRACE(t.table.toStdString());
        const bool skipped = t.table == QLatin1String("CEGK_BLOB") || t.table == QLatin1String("MPLNYOMK");
        // Tables with nothing in them count as moved too, so four of the six are expected to say
        // Moved.
        EXPECT_EQ(t.result, skipped ? TableMove::Result::NotMoved : TableMove::Result::Moved);
        // A skipped table keeps its counters: they said nothing about it.
        EXPECT_EQ(activeDb.generator(t.table), skipped ? 77 : t.nextKey);
        // The counter can be read for MPLNYOMK as well, although the table was dropped: the ids
        // entry and the generator exist apart from the table.
        EXPECT_EQ(activeDb.nextId(t.table).toInt(), skipped ? 77 : t.nextKey);
    }
    // CEGK_BLOB has no place to go, so it must still be there with its 3 rows, also after the
    // active database was backed up and restored.
    EXPECT_TRUE(activeDb.exists(QStringLiteral("CEGK_BLOB")));
    EXPECT_EQ(activeDb.count(QStringLiteral("CEGK_BLOB")), 3);
    EXPECT_FALSE(activeDb.exists(QStringLiteral("IKTS")));
    EXPECT_EQ(there.count(QStringLiteral("IKTS")), 4);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    const Box box = m_dialogs.boxes().front();
    EXPECT_EQ(box.kind, BoxKind::Information);
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    // One line for the run and one for each of the six tables, in the order of relocationTables().
    // For the two skipped ones only the beginning is compared, as the reason follows in the
    // brackets.
    ASSERT_EQ(lines.size(), 7) << box.text.toStdString();
    EXPECT_EQ(lines.mid(0, 4), (QStringList{kDone, QStringLiteral("Áthelyezett tábla: IKTS (4 sor)"),
                                            QStringLiteral("Áthelyezett tábla: KEZBBLOB (0 sor)"),
                                            QStringLiteral("Áthelyezett tábla: ATVPDF (0 sor)")}));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Nem áthelyezett tábla: CEGK_BLOB (")))
        << box.text.toStdString();
    EXPECT_EQ(lines[5], QStringLiteral("Áthelyezett tábla: MPLCSBLOB (0 sor)"));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("Nem áthelyezett tábla: MPLNYOMK (")))
        << box.text.toStdString();
}

// Covers what a move through text or through memory of a fixed size could damage: bytes the server
// has no character set for, blobs of 3 and 5 MiB, an empty blob and a missing one.
TEST_F(RelocationTest, BytesWithoutCharacterSetAndBlobsOfSeveralMegabytesArriveUnchanged)
{
    createPair(QStringLiteral("NONE"));
    // Windows-1250 bytes of "Árvíztűrő tükörfúrógép" in columns without a character set.
    const QByteArray text = QByteArray::fromHex("c172ed767a74fb72f520749f6bf67266fa72f367e970");
    std::vector<QByteArray> blobs;
    for (int mib : {3, 5}) {
        // The odd 12345 bytes make the length no multiple of the piece size used for reading, so
        // the last piece is a short one: 3158073 bytes are 48 pieces of 65535 and one of 12393.
        // The seed depends on the size, which gives the two blobs different content.
        QByteArray b(mib * 1024 * 1024 + 12345, Qt::Uninitialized);
        QRandomGenerator gen{quint32(mib)};
        gen.fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
        blobs.push_back(b);
    }
    blobs.emplace_back(); // empty, not NULL
    {
        db::Connection c;
        // Character set NONE on the connection as well, so the bytes are stored as they are
        // written here.
        c.setParams(testenv::params(m_active, QStringLiteral("NONE")));
        db::Transaction tx(c);
        db::Table t(&c);
        t.setTableName(QStringLiteral("IKTS"));
        t.setTransaction(&tx);
        // Runs one step past the blobs on purpose: three blobs give the keys 1 to 4, and row 4 is
        // the one whose blob is not set.
        for (size_t i = 0; i <= blobs.size(); ++i) {
            t.append();
            t.setFieldValue(QStringLiteral("ikts_id"), int(i + 1));
            t.setFieldValue(QStringLiteral("ikts_filename"), text + QByteArray::number(qulonglong(i)));
            if (i < blobs.size()) { // the last row's blob stays NULL
                // Asking for the writer is what makes the blob exist. For the third row nothing
                // but a write of 0 bytes follows, and the check at the end expects it to be empty
                // and not NULL.
                db::BlobWriter& w = t.blobWriter(QStringLiteral("ikts_blob"));
                w.write(blobs[i].constData(), blobs[i].size());
            }
            t.post();
        }
        // Committed and closed before the relocation starts: its own connections could not see the
        // rows otherwise, and a connection still open would keep the table and the file in use.
        tx.commit();
        t.close();
        c.close();
    }

    // Whatever an earlier operation left on the pair: another character set, another port.
    dm().fdcnKD.setParams({QStringLiteral("CharacterSet=UTF8"), QStringLiteral("Port=1")});
    // With port 1 neither connection would reach the server, and two different character sets
    // would recode the text. The run can only succeed if it sets the parameters of both
    // connections itself.
    dm().fdcnMELLEKLET.setParams({QStringLiteral("CharacterSet=WIN1250"), QStringLiteral("Port=1")});

    const maintenance::RelocationRun result = run();
    ASSERT_EQ(result.tables.front().result, TableMove::Result::Moved)
        << result.tables.front().error.toStdString();
    EXPECT_TRUE(result.rebuilt);

    Reader there(m_attachment, QStringLiteral("NONE"));
    db::Query q(&there.connection());
    q.setSql(QStringLiteral("select ikts_id, ikts_filename, ikts_blob from ikts order by ikts_id"));
    q.setUnidirectional(true);
    int row = 0;
    for (q.open(); !q.eof(); q.next(), ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(q.value(0).toInt(), row + 1);
        EXPECT_EQ(q.value(1).toByteArray(), text + QByteArray::number(row));
        // The last row has nothing to read, and openBlob is not called for it. The continue still
        // passes through the loop's ++row, so the count at the end includes it.
        if (size_t(row) == blobs.size()) {
            EXPECT_TRUE(q.isNull(2));
            continue;
        }
        ASSERT_FALSE(q.isNull(2));
        auto reader = q.openBlob(QStringLiteral("ikts_blob"));
        // The digest is built up piece by piece, so a blob of 5 MiB is checked without being held
        // in memory a second time. The size is compared as well, which makes a cut-off blob easy
        // to recognise in the failure.
        QCryptographicHash got(QCryptographicHash::Md5);
        QByteArray piece(65535, Qt::Uninitialized);
        qint64 size = 0;
        // A read of 0 bytes is the end. For the empty blob that is the first read, which leaves
        // the size at 0 and the digest that of no data.
        while (const qint64 n = reader->read(piece.data(), piece.size())) {
            got.addData(QByteArrayView(piece.constData(), n));
            size += n;
        }
        EXPECT_EQ(size, blobs[size_t(row)].size());
        EXPECT_EQ(got.result(), QCryptographicHash::hash(blobs[size_t(row)], QCryptographicHash::Md5));
    }
    // Guards against a loop that ended early: without it a table with too few rows would pass the
    // checks above.
    EXPECT_EQ(row, int(blobs.size()) + 1);
}

// The case in which the rows need not pass through the program. It is run for both column
// character sets and looks at two things: that the server really did the copying, seen from its
// list of attachments, and that no byte of the text or the blobs changed.
TEST_F(RelocationTest, OnOneServerTheServerCopiesTheRowsItselfAndTextKeepsEveryByte)
{
    // Every byte but NUL, in a column of either character set: Windows-1250's letters, the
    // bytes it leaves undefined, and bytes without a character set.
    QByteArray bytes;
    for (int b = 1; b < 256; ++b)
        bytes += char(b);
    const int rows = 40;
    for (const char* charset : {"WIN1250", "NONE"}) {
        SCOPED_TRACE(charset);
        createPair(QString::fromLatin1(charset));
        std::vector<QByteArray> blobs;
        {
            db::Connection c;
            c.setParams(testenv::params(m_active, QStringLiteral("NONE")));
            db::Transaction tx(c);
            db::Table t(&c);
            t.setTableName(QStringLiteral("IKTS"));
            t.setTransaction(&tx);
            QRandomGenerator gen(7u);
            for (int i = 0; i < rows; ++i) {
                // Each blob is one byte longer than the one before, from 100000 to 100039, so a
                // blob that ended up in another row's place shows by its length alone.
                QByteArray blob(100000 + i, Qt::Uninitialized);
                gen.fillRange(reinterpret_cast<quint32*>(blob.data()), blob.size() / 4);
                blobs.push_back(blob);
                t.append();
                t.setFieldValue(QStringLiteral("ikts_id"), 500 + i);
                // A window of 40 bytes that moves on by one with each row: row 0 has the bytes 1
                // to 40, row 39 the bytes 40 to 79.
                t.setFieldValue(QStringLiteral("ikts_iktatoszam"), bytes.mid(i, 40));
                // The 255 bytes turned round by i places: every row holds the complete set, but
                // each begins with another byte, so neither the values nor the rows can be
                // confused.
                t.setFieldValue(QStringLiteral("ikts_filename"), bytes.mid(i) + bytes.left(i));
                t.blobWriter(QStringLiteral("ikts_blob")).write(blob.constData(), blob.size());
                t.post();
            }
            tx.commit();
            t.close();
            c.close();
        }
        // While the rows move, the active database has an attachment of the server's own (no
        // network protocol): the server reads the rows itself, no client between.
        int serversOwn = -1;
        const maintenance::RelocationRun result =
            maintenance::Athelyezes(dm(), m_active, m_attachment, m_state, [&](const QString& s) {
                // The attachments are counted once, at the first status of IKTS, when the copying
                // is under way; -1 means not asked yet. The reader's own connection is one with a
                // network protocol and so isn't in the number.
                if (serversOwn < 0 && s.startsWith(QLatin1String("IKTS:")))
                    serversOwn =
                        Reader(m_active)
                            .value(QStringLiteral("select count(*) from mon$attachments where "
                                                  "mon$system_flag = 0 and mon$remote_protocol is null"))
                            .toInt();
            });
        ASSERT_EQ(result.tables.front().result, TableMove::Result::Moved)
            << result.tables.front().error.toStdString();
        EXPECT_EQ(serversOwn, 1);

        Reader there(m_attachment, QStringLiteral("NONE"));
        db::Query q(&there.connection());
        q.setSql(
            QStringLiteral("select ikts_id, ikts_iktatoszam, ikts_filename, ikts_blob from ikts order by 1"));
        q.setUnidirectional(true);
        int row = 0;
        for (q.open(); !q.eof(); q.next(), ++row) {
            SCOPED_TRACE(row);
            // The attachment table was empty, so the old keys 500 to 539 become 1 to 40, and the
            // row number plus one is the key.
            EXPECT_EQ(q.value(0).toInt(), row + 1);
            EXPECT_EQ(q.value(1).toByteArray(), bytes.mid(row, 40));
            EXPECT_EQ(q.value(2).toByteArray(), bytes.mid(row) + bytes.left(row));
            auto reader = q.openBlob(QStringLiteral("ikts_blob"));
            QByteArray got, piece(65535, Qt::Uninitialized);
            while (const qint64 n = reader->read(piece.data(), piece.size()))
                got.append(piece.constData(), n);
            EXPECT_EQ(got, blobs[size_t(row)]);
        }
        EXPECT_EQ(row, rows);
        // The connection has to be gone before the databases are dropped for the next character
        // set. The query is closed first because it still belongs to it.
        q.close();
        there.connection().close();
        m_dm.reset();
        testenv::dropDatabase(m_active);
        testenv::dropDatabase(m_attachment);
        // The rebuild has left the old database under this name. Still there in the second pass,
        // it would make the rename fail, as in the case of a left-over file further down.
        testenv::dropDatabase(maintenance::relocationOldFile(m_active));
    }
}

// The opposite of the test before: the same server on both sides, yet the server must not do the
// copying. The count of its own attachments has to be 0 while the rows move.
TEST_F(RelocationTest, ColumnsOfAnotherCharacterSetOnTheOtherSideGoThroughTheProgram)
{
    // The server would recode text between the two character sets; the program passes it as bytes.
    createSchemaDatabase(m_active, QStringLiteral("WIN1250"));
    createSchemaDatabase(m_attachment, QStringLiteral("UTF8"));
    // Only IKTS gets a counter and rows, and only its result is looked at; the other five tables
    // are there but have no ids entry.
    testenv::isql(m_active, QStringLiteral("insert into ids values ('IKTS', 77);\n") +
                                rowsSql(QStringLiteral("IKTS"), 1, 30));
    int serversOwn = -1;
    const maintenance::RelocationRun result =
        maintenance::Athelyezes(dm(), m_active, m_attachment, m_state, [&](const QString& s) {
            if (serversOwn < 0 && s.startsWith(QLatin1String("IKTS:")))
                serversOwn = Reader(m_active)
                                 .value(QStringLiteral("select count(*) from mon$attachments where "
                                                       "mon$system_flag = 0 and mon$remote_protocol is null"))
                                 .toInt();
        });
    ASSERT_EQ(result.tables.front().result, TableMove::Result::Moved)
        << result.tables.front().error.toStdString();
    EXPECT_EQ(serversOwn, 0);
    Reader there(m_attachment, QStringLiteral("UTF8"));
    // The rows 1 to 30 go to an empty table and keep their numbers, so each row can be compared
    // with its own key inside the server. A row whose text was changed or went to another key
    // would be missing from the 30.
    EXPECT_EQ(there
                  .value(QStringLiteral("select count(*) from ikts where ikts_iktatoszam = 'IKT-' || ikts_id "
                                        "and ikts_filename = 'sor ' || ikts_id"))
                  .toInt(),
              30);
}

// One bad row in the third table. All of that table's work must be undone on both sides, its
// counters included, while the tables before and after it move as usual.
TEST_F(RelocationTest, ARowTheTargetRefusesLeavesItsTableWholeAndTheOthersMove)
{
    createPair();
    // 300 rows: the refused one comes after several batches have reached the target.
    testenv::isql(m_active,
                  rowsSql(QStringLiteral("ATVPDF"), 1, 300) +
                      QStringLiteral("update atvpdf set atvpdf_nev = 'ROSSZ' where atvpdf_id = 250;\n"
                                     "commit;\n") +
                      rowsSql(QStringLiteral("IKTS"), 1, 3) + rowsSql(QStringLiteral("MPLCSBLOB"), 1, 2));
    // The constraint exists only on the attachment side, so the row is fine where it is and is
    // refused where it should go. Its name is what the test later looks for in the error, as proof
    // that the server's own reason is passed on.
    testenv::isql(m_attachment,
                  rowsSql(QStringLiteral("ATVPDF"), 1, 5) +
                      QStringLiteral("alter table atvpdf add constraint atvpdf_jo check (atvpdf_nev is "
                                     "distinct from 'ROSSZ');\ncommit;\n"));
    // The number of rows, the sum of the keys and all the texts in one result: any row lost,
    // added, renumbered or changed would make the comparison after the run fail. It also holds
    // across the rebuild, which goes ahead in spite of the refused table.
    const QString before = testenv::isql(
        m_active,
        QStringLiteral("set list on;\nselect count(*), sum(atvpdf_id), list(atvpdf_nev) from atvpdf;\n"));

    const maintenance::RelocationRun result = run();

    ASSERT_EQ(result.tables.size(), 6u);
    const TableMove& atvpdf = result.tables[2];
    EXPECT_EQ(atvpdf.table, QStringLiteral("ATVPDF"));
    EXPECT_EQ(atvpdf.result, TableMove::Result::NotMoved);
    EXPECT_TRUE(atvpdf.error.contains(QStringLiteral("ATVPDF_JO"))) << atvpdf.error.toStdString();
    EXPECT_EQ(
        testenv::isql(
            m_active,
            QStringLiteral("set list on;\nselect count(*), sum(atvpdf_id), list(atvpdf_nev) from atvpdf;\n")),
        before);
    Reader activeDb(m_active);
    Reader there(m_attachment);
    EXPECT_EQ(activeDb.generator(QStringLiteral("ATVPDF")), 77);
    EXPECT_EQ(activeDb.nextId(QStringLiteral("ATVPDF")).toInt(), 77);
    // The 249 rows that came before the refused one may have reached the attachment database, but
    // none of them may stay: the 5 are its own.
    EXPECT_EQ(there.count(QStringLiteral("ATVPDF")), 5);
    for (const char* moved : {"IKTS", "KEZBBLOB", "CEGK_BLOB", "MPLCSBLOB", "MPLNYOMK"}) {
        SCOPED_TRACE(moved);
        EXPECT_FALSE(activeDb.exists(QString::fromLatin1(moved)));
    }
    EXPECT_EQ(there.count(QStringLiteral("IKTS")), 3);
    EXPECT_EQ(there.count(QStringLiteral("MPLCSBLOB")), 2);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    const QStringList lines = m_dialogs.boxes().front().text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.mid(0, 3), (QStringList{kDone, QStringLiteral("Áthelyezett tábla: IKTS (3 sor)"),
                                            QStringLiteral("Áthelyezett tábla: KEZBBLOB (0 sor)")}));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Nem áthelyezett tábla: ATVPDF (")))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral("ATVPDF_JO"))) << lines[3].toStdString();
    EXPECT_EQ(lines.mid(4), (QStringList{QStringLiteral("Áthelyezett tábla: CEGK_BLOB (0 sor)"),
                                         QStringLiteral("Áthelyezett tábla: MPLCSBLOB (2 sor)"),
                                         QStringLiteral("Áthelyezett tábla: MPLNYOMK (0 sor)")}));
}

// The rows are moved in one step and the table is dropped in a later one, and only the second
// fails here. The outcome is a third one beside Moved and NotMoved: the rows are on the other
// side, the counters have moved on, and an empty table is left.
TEST_F(RelocationTest, ATableAnotherAttachmentHoldsInUseKeepsItsMovedRowsAndStaysEmpty)
{
    createPair();
    testenv::isql(m_active,
                  rowsSql(QStringLiteral("MPLCSBLOB"), 1, 4) + rowsSql(QStringLiteral("MPLNYOMK"), 1, 1));
    // Another user's prepared statement keeps the table in use, until the next table moves.
    auto other = std::make_unique<db::Connection>();
    // A connection apart from the program's, held by a pointer so that the status callback can end
    // it in the middle of the run.
    other->setParams(testenv::params(m_active));
    db::Statement inUse(*other,
                        QStringLiteral("update mplcsblob set mplcsblob_nev = 'x' where mplcsblob_id = 0"));
    // Preparing is enough to hold the table; the statement is not executed, so it changes nothing
    // and takes no lock on a row.
    inUse.prepare();
    maintenance::RelocationOptions options;
    // How long the run tries to drop a table in use; kept short, as the test has to sit the time
    // out.
    options.dropWaitSeconds = 2;
    const maintenance::RelocationRun result = maintenance::Athelyezes(
        dm(), m_active, m_attachment, m_state,
        [&](const QString& s) {
            // MPLNYOMK comes after MPLCSBLOB, so at its first status the drop has been given up
            // already. Letting go then is needed for the rest: a connection that stayed would hold
            // the file and the rename of the rebuild would be refused. The statement is released
            // before the connection it was prepared on, and the pointer, empty from then on, keeps
            // later statuses out.
            if (s.startsWith(QStringLiteral("MPLNYOMK")) && other) {
                inUse.unprepare();
                other.reset();
            }
        },
        options);

    ASSERT_EQ(result.tables.size(), 6u);
    const TableMove& held = result.tables[4];
    EXPECT_EQ(held.table, QStringLiteral("MPLCSBLOB"));
    EXPECT_EQ(held.result, TableMove::Result::NotDropped);
    EXPECT_TRUE(held.error.contains(QStringLiteral("in use"))) << held.error.toStdString();
    EXPECT_EQ(result.tables[5].result, TableMove::Result::Moved);
    EXPECT_TRUE(result.rebuilt);
    Reader activeDb(m_active);
    Reader there(m_attachment);
    EXPECT_TRUE(activeDb.exists(QStringLiteral("MPLCSBLOB")));
    // Existing but empty: had the failed drop taken the move back with it, the 4 rows would be
    // here and also, or only, missing there.
    EXPECT_EQ(activeDb.count(QStringLiteral("MPLCSBLOB")), 0);
    EXPECT_EQ(there.count(QStringLiteral("MPLCSBLOB")), 4);
    // Four rows went to an empty table, keys 1 to 4, so both counters say 5 although the table
    // itself is still in place.
    EXPECT_EQ(activeDb.generator(QStringLiteral("MPLCSBLOB")), 5);
    EXPECT_EQ(activeDb.nextId(QStringLiteral("MPLCSBLOB")).toInt(), 5);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    const QStringList lines = m_dialogs.boxes().front().text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lines.mid(0, 5), (QStringList{kDone, QStringLiteral("Áthelyezett tábla: IKTS (0 sor)"),
                                            QStringLiteral("Áthelyezett tábla: KEZBBLOB (0 sor)"),
                                            QStringLiteral("Áthelyezett tábla: ATVPDF (0 sor)"),
                                            QStringLiteral("Áthelyezett tábla: CEGK_BLOB (0 sor)")}));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("Áthelyezett, de nem törölt tábla: MPLCSBLOB (4 sor; ")))
        << lines[5].toStdString();
    EXPECT_EQ(lines[6], QStringLiteral("Áthelyezett tábla: MPLNYOMK (1 sor)"));
}

// Moving a database into itself would append its rows to the very tables that are emptied and
// dropped afterwards. The names differ in ways a comparison of texts can't see through, from a
// roundabout path to a name only the server knows.
TEST_F(RelocationTest, TwoNamesOfOneDatabaseAreRefusedBeforeAnythingMoves)
{
    createPair();
    testenv::isql(m_active, rowsSql(QStringLiteral("IKTS"), 1, 3));
    const QString dir = m_dir.path();
    ASSERT_TRUE(QFile::link(m_active, m_dir.file(QStringLiteral("link.gdb"))));
    // A hard link is a second name of equal standing: resolving the path leads nowhere else, and
    // only the file itself shows that the two are the same.
    ASSERT_EQ(::link(QFile::encodeName(m_active).constData(),
                     QFile::encodeName(m_dir.file(QStringLiteral("hard.gdb"))).constData()),
              0);
    // An alias of the server's own.
    const QString alias = QStringLiteral("reloc_%1").arg(QCoreApplication::applicationPid());
    // Stays in scope to the end of the test, because the alias is used once more below as the
    // active database. The process number in the name keeps runs side by side apart.
    const testenv::ServerAlias known(alias, m_active);

    const QString forms[] = {
        m_active,
        dir + QStringLiteral("/mell/../posta.gdb"),
        dir + QStringLiteral("//./posta.gdb"),
        m_dir.file(QStringLiteral("link.gdb")),
        m_dir.file(QStringLiteral("hard.gdb")),
        alias,
    };
    for (const QString& second : forms) {
        SCOPED_TRACE(second.toStdString());
        m_dialogs.clear();
        // The active database is given by its plain path each time, and only the second name
        // changes. The box must show that name as it was entered, not the path it leads to.
        const maintenance::RelocationRun result = run(m_active, second);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(
            m_dialogs.boxes(),
            (std::vector<Box>{{BoxKind::Information,
                               QStringLiteral("Az aktív és a melléklet adatbázis ugyanaz az adatbázis, az "
                                              "áthelyezés nem indult el: ") +
                                   m_active + QLatin1Char('\n') + second,
                               Buttons::Ok}}));
    }
    // The alias as the active database names no folder for the backup: refused before the pair
    // is opened (the server's check above saw through it as the attachment database).
    m_dialogs.clear();
    // Here the refusal is an exception and not a box, and it must come before a connection is
    // opened. The result of run() isn't needed, as coming back at all is the failure.
    try {
        run(alias, m_active);
        ADD_FAILURE() << "the alias was taken as the active database";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Az áthelyezés nem indult el, mert az aktív adatbázis neve nem tartalmaz "
                                 "mappát (álnév vagy mappa nélküli név), így nem tudni, hová kerüljenek a "
                                 "fájljai: ") +
                      alias);
    }
    EXPECT_TRUE(m_dialogs.boxes().empty());
    EXPECT_FALSE(dm().fdcnKD.isOpen());

    Reader activeDb(m_active);
    EXPECT_EQ(activeDb.count(QStringLiteral("IKTS")), 3);
    EXPECT_EQ(activeDb.generator(QStringLiteral("IKTS")), 77);
    EXPECT_FALSE(QFile::exists(maintenance::relocationBackupFile(m_active)));
    // The list has been collecting over all the runs of this test, so being empty means that no
    // row was moved in any of them.
    EXPECT_TRUE(m_status.isEmpty());
}

TEST_F(RelocationTest, AMissingPathStopsAtTheFirstBox)
{
    const QString some = m_dir.file(QStringLiteral("x.gdb"));
    // Left out on the first side, on the second and on both. The path that is given needn't exist,
    // as the check comes before anything is opened.
    for (const auto& [a, b] : {std::pair{QString(), some}, {some, QString()}, {QString(), QString()}}) {
        m_dialogs.clear();
        EXPECT_FALSE(run(a, b).started);
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<Box>{{BoxKind::Information,
                                     QStringLiteral("Valamelyik adatbázis nincs megadva!"), Buttons::Ok}}));
    }
    // No database was created in this test, so an empty folder means that the refused runs made no
    // file either.
    EXPECT_TRUE(folderFiles().isEmpty());
}

// The failure may come at either of the two connections, and the one that did open must not stay
// open. The error leaves as a DbError, without a box, since the caller is the one to show it.
TEST_F(RelocationTest, ADatabaseThatCannotBeOpenedEndsTheRunWithTheServersError)
{
    createPair();
    testenv::isql(m_active, rowsSql(QStringLiteral("IKTS"), 1, 2));
    // A file that is no database as the active one (a missing one is refused before the server
    // is asked), a missing one as the attachment database.
    const QString noDatabase = m_dir.file(QStringLiteral("nem_adatbazis.gdb"));
    {
        QFile f(noDatabase);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Large enough to be read as the first page of a database, but without the content of one,
        // so it is the server that turns it down and not a check of the file's presence.
        f.write(QByteArray(16384, 'x'));
    }
    for (const auto& [a, b] :
         {std::pair{m_active, m_dir.file(QStringLiteral("nincs.gdb"))}, {noDatabase, m_attachment}}) {
        SCOPED_TRACE(b.toStdString());
        EXPECT_THROW(run(a, b), db::DbError);
        // Checked for both in each pass: with the missing attachment database the active one can
        // be opened, and a connection left behind would keep that file in use.
        EXPECT_FALSE(dm().fdcnKD.isOpen());
        EXPECT_FALSE(dm().fdcnMELLEKLET.isOpen());
    }
    EXPECT_TRUE(m_dialogs.boxes().empty());
    EXPECT_EQ(Reader(m_active).count(QStringLiteral("IKTS")), 2);
    EXPECT_FALSE(QFile::exists(maintenance::relocationBackupFile(m_active)));
}

// The rename comes after the backup, when the tables have moved already. The run can't go back
// from there, so it must stop with the active database still under its own name, say why, and
// leave a backup that can be restored. Two reasons are tried.
TEST_F(RelocationTest, ARefusedRenameSaysWhyAndThatTheDatabaseWasNotRebuilt)
{
    const QString old = maintenance::relocationOldFile(m_active);
    const QString backup = maintenance::relocationBackupFile(m_active);
    struct Case
    {
        const char* name;
        bool leftOver; // posta_old.gdb from an earlier run, else another attachment holds the file
        const char* reason;
    };
    // Each pass has just one obstacle, and the text in the box has to name that one.
    for (const Case& c : {Case{"left over", true, "ezen a néven már van állomány"},
                          Case{"held open", false, "a szerver még nyitva tartja"}}) {
        SCOPED_TRACE(c.name);
        testenv::dropDatabase(m_active);
        testenv::dropDatabase(m_attachment);
        createPair();
        testenv::isql(m_active, rowsSql(QStringLiteral("IKTS"), 1, 2));
        m_dialogs.clear();
        m_memo.clear();
        m_state = {};
        if (c.leftOver) {
            // Creates an empty file and closes it again at once, as the QFile is a temporary. Its
            // mere presence under that name is the obstacle.
            ASSERT_TRUE(QFile(old).open(QIODevice::WriteOnly));
        }
        // Made in both passes, but connected only by the query in the second one; in the first it
        // must not be a second reason for the refusal.
        Reader holder(m_active);
        if (!c.leftOver)
            holder.value(QStringLiteral("select 1 from rdb$database"));

        maintenance::RelocationOptions options;
        // The time the run waits for others to let go of the file; short, because the holder does
        // so only after the run is over.
        options.lockPatience = std::chrono::milliseconds(300);
        const maintenance::RelocationRun result = run(m_active, m_attachment, options);
        // Let go before the checks, which open the database, and before the next pass, which drops
        // it.
        holder.connection().close();

        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.rebuilt);
        EXPECT_EQ(
            m_dialogs.boxes(),
            (std::vector<Box>{{BoxKind::Error,
                               QStringLiteral("Az aktív adatbázis nem nevezhető át (%1 -> %2): %3\nA táblák "
                                              "áthelyezése megtörtént, de az aktív adatbázis nem lett "
                                              "újraépítve.\nA mentés itt található: %4")
                                       .arg(m_active, old, QString::fromUtf8(c.reason), backup) +
                                   movedLines({2, 0, 0, 0, 0, 0}),
                               Buttons::Ok}}));
        // The tables moved, the database stayed where it was, and its backup is complete: it restores.
        Reader activeDb(m_active);
        EXPECT_FALSE(activeDb.exists(QStringLiteral("IKTS")));
        // Closed here because the rest of the pass works with the backup alone, and the database
        // is to be dropped afterwards.
        activeDb.connection().close();
        EXPECT_TRUE(m_state.movedAway.isEmpty());
        EXPECT_TRUE(m_memo.lines().join(QLatin1Char('\n')).contains(QStringLiteral("writing")));
        const QString check = m_dir.file(QStringLiteral("check.gdb"));
        // Restoring to a new name proves the backup complete without touching the active database.
        // No memo is passed, so the lines of the backup that were just checked are not mixed with
        // others.
        dm().RestoreDatabase(backup, check, nullptr);
        EXPECT_EQ(Reader(check).count(QStringLiteral("ids")), 6);
        testenv::dropDatabase(check);
        // A plain file and not a database, so it is deleted as one. Left there, it would be the
        // reason for the refusal in the second pass too, in place of the open connection.
        if (c.leftOver)
            QFile::remove(old);
    }
}

// Two things an ordinary working day leaves in the way: the program itself connected to the
// database that is to be rebuilt, with a query open on one of the tables, and the backup file of
// an earlier run.
TEST_F(RelocationTest, TheProgramsOwnConnectionsToTheActiveDatabaseCloseAndTheEarlierBackupIsReplaced)
{
    createPair();
    testenv::isql(m_active, rowsSql(QStringLiteral("KEZBBLOB"), 1, 5));
    // The program itself works on the active database, as Kovador's main database.
    QFile ini(m_program.file(QStringLiteral("kd.ini")));
    // Written and closed before the first dm() in this test, so the module finds it when it
    // connects. Both database entries name the active database.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[database]\r\ndbtype=FB\r\nservername=%1\r\nport=%2\r\nuser_name=SYSDBA\r\n"
                             "password=%3\r\ndatabaseplace=%4\r\narchive_databasePlace=%4\r\n")
                  .arg(testenv::host(), testenv::port(), testenv::password(), m_active)
                  .toUtf8());
    ini.close();
    ASSERT_TRUE(dm().ADOConnection());
    ASSERT_TRUE(dm().fdcnPOSTA.isOpen());
    dm().adoqTemp.setSql(QStringLiteral("select count(*) from kezbblob"));
    // Left open on purpose: a query on KEZBBLOB would keep that table from being dropped, so the
    // run has to close it together with the connection.
    dm().adoqTemp.open();
    // The backup of an earlier run, which a complete new one replaces.
    QFile earlier(maintenance::relocationBackupFile(m_active));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier run's backup");
    earlier.close();

    const maintenance::RelocationRun result = run();

    EXPECT_TRUE(result.rebuilt);
    EXPECT_EQ(result.tables[1].result, TableMove::Result::Moved) << result.tables[1].error.toStdString();
    // The run closed the program's connection and notes this in the state, along with the fact
    // that connecting again is possible. It does not connect by itself, as the closed connection
    // below shows.
    EXPECT_TRUE(m_state.disconnected);
    EXPECT_TRUE(m_state.reconnectable());
    EXPECT_FALSE(dm().fdcnPOSTA.isOpen());
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information,
                                                    kDone + movedLines({0, 5, 0, 0, 0, 0}), Buttons::Ok}}));
    // The earlier file held 23 bytes, so a size above 1000 can only be that of a new backup.
    EXPECT_GT(QFileInfo(maintenance::relocationBackupFile(m_active)).size(), 1000);
    // Everything is in place again: the program connects as at start-up.
    ASSERT_TRUE(dm().ADOConnection());
    dm().adoqTemp.setSql(QStringLiteral("select ids_nextid from ids where ids_tablename = 'KEZBBLOB'"));
    dm().adoqTemp.open();
    // Five rows went to an empty table, so the next key is 6; read through the program's own
    // connection, it also shows that the rebuilt database is the one it got.
    EXPECT_EQ(dm().adoqTemp.value(0).toInt(), 6);
    dm().ADODisconnection();
}

/// The private server killed at a chosen step, as a crash or the operator would, and started
/// again for the checks. These run alone, on a server of their own (tests/CMakeLists.txt).
class RelocationServerTest : public RelocationTest
{
protected:
    // Dropping the databases needs a running server, so it is started before the base class cleans
    // up.
    void TearDown() override
    {
        // A test that failed half-way must not leave the next one without a server.
        if (!testenv::serverRunning())
            testenv::startServer();
        RelocationTest::TearDown();
    }

    /// The error box of a run that ended in an error, cut into its lines; the server's own text
    /// comes first, the lines from `from` on are what the operation adds.
    QStringList errorLinesFrom(const QString& from)
    {
        EXPECT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        // The EXPECT above lets the test go on, and front() on an empty list would end the whole
        // program; an empty result makes the caller's check of the size fail instead.
        if (m_dialogs.boxes().empty())
            return {};
        const Box& box = m_dialogs.boxes().front();
        EXPECT_EQ(box.kind, BoxKind::Error);
        EXPECT_EQ(box.buttons, Buttons::Ok);
        const QStringList lines = box.text.split(QLatin1Char('\n'));
        const qsizetype at = lines.indexOf(from);
        // Greater than 0 and not just found: the error itself has to stand in front of what the
        // operation adds. In the other cases the result is empty.
        EXPECT_GT(at, 0) << box.text.toStdString();
        return at > 0 ? lines.mid(at) : QStringList{};
    }
};

// IKTS is committed when the server goes, KEZBBLOB is in the middle and the rest has not begun.
// The run can't be completed, but the box still has to account for all six tables, and the
// databases must bear it out once the server is back.
TEST_F(RelocationServerTest, AServerKilledMidTableEndsInABoxThatSaysWhatMovedAndWhatDidNot)
{
    createPair();
    testenv::isql(m_active, rowsSql(QStringLiteral("IKTS"), 1, 3) +
                                rowsSql(QStringLiteral("KEZBBLOB"), 1, 5) +
                                rowsSql(QStringLiteral("MPLNYOMK"), 1, 2));
    bool killed = false;
    // guarded() turns the exception that leaves the run into the error box and returns false, as
    // the program would do for its operator.
    const bool ended = app::guarded([&] {
        maintenance::Athelyezes(dm(), m_active, m_attachment, m_state, [&](const QString& s) {
            m_status << s;
            // The third row of the second table is posted, not yet sent.
            if (s == QLatin1String("KEZBBLOB:5/3") && !killed) {
                // Set before the kill, so that the server is killed once even if the same status
                // came again.
                killed = true;
                testenv::killServer();
            }
        });
    });
    // If the awaited status never came, the server was not killed and the checks below would be
    // about an ordinary run.
    ASSERT_TRUE(killed);
    EXPECT_FALSE(ended);

    const QStringList lines = errorLinesFrom(
        QStringLiteral("Az aktív adatbázis mentése nem sikerült, ezért nem lett újraépítve: ") + m_active);
    // The line about the backup and the six tables. The first of them moved, so the loop starts
    // with table 1, whose line is lines[2].
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Áthelyezett tábla: IKTS (3 sor)"));
    for (int i = 1; i < 6; ++i) {
        const QString table = maintenance::relocationTables()[i];
        SCOPED_TRACE(table.toStdString());
        // Each with the reason the connection gave, not just the name.
        EXPECT_TRUE(lines[i + 1].startsWith(QStringLiteral("Nem áthelyezett tábla: %1 (").arg(table)))
            << lines[i + 1].toStdString();
        // Longer than the same line with empty brackets, so there is a reason in them; its wording
        // comes from the connection and is not fixed here.
        EXPECT_GT(lines[i + 1].size(), QStringLiteral("Nem áthelyezett tábla: %1 ()").arg(table).size());
    }
    EXPECT_FALSE(QFile::exists(maintenance::relocationBackupFile(m_active)));

    // The box tells the truth: the first table moved, the interrupted one is whole where it was.
    testenv::startServer();
    Reader activeDb(m_active);
    Reader there(m_attachment);
    EXPECT_FALSE(activeDb.exists(QStringLiteral("IKTS")));
    EXPECT_EQ(there.count(QStringLiteral("IKTS")), 3);
    EXPECT_EQ(activeDb.count(QStringLiteral("KEZBBLOB")), 5);
    EXPECT_EQ(there.count(QStringLiteral("KEZBBLOB")), 0);
    // The counter belongs to the same transaction as the rows, so with these back in place it must
    // be back at 77.
    EXPECT_EQ(activeDb.nextId(QStringLiteral("KEZBBLOB")).toInt(), 77);
    EXPECT_EQ(activeDb.count(QStringLiteral("MPLNYOMK")), 2);
    EXPECT_TRUE(m_state.movedAway.isEmpty());
}

// The server killed while it copies a table from one database into the other by itself: nothing
// of the table is committed on either side, and the next run moves it whole.
TEST_F(RelocationServerTest, AServerKilledWhileItCopiesATableItselfLeavesTheTableWholeForTheNextRun)
{
    createPair();
    // Each blob is filled up to 8000 characters, about 2.4 million over the 300 rows, so that
    // after the first status a good part of the table is still to be copied. The blob ends in the
    // row's own key, which the last check uses.
    testenv::isql(m_active,
                  QStringLiteral("set term ^;\nexecute block as declare i integer = 1; begin\n"
                                 "while (i <= 300) do begin insert into ikts values (:i, 'IKT-' || :i, "
                                 "'sor ' || :i, lpad('', 8000, 'PDF-' || :i)); i = i + 1; end end^\n"
                                 "set term ;^\ncommit;\n"));
    bool killed = false;
    const bool ended = app::guarded([&] {
        maintenance::Athelyezes(dm(), m_active, m_attachment, m_state, [&](const QString& s) {
            m_status << s;
            // The first row is stored, the rest of the table is on its way.
            if (s == QLatin1String("IKTS:300/1") && !killed) {
                killed = true;
                testenv::killServer();
            }
        });
    });
    ASSERT_TRUE(killed);
    EXPECT_FALSE(ended);
    const QStringList lines = errorLinesFrom(
        QStringLiteral("Az aktív adatbázis mentése nem sikerült, ezért nem lett újraépítve: ") + m_active);
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Nem áthelyezett tábla: IKTS (")))
        << lines[1].toStdString();

    testenv::startServer();
    {
        // In a block of their own so that both connections are closed before the next run, which
        // has to rename the active database.
        Reader activeDb(m_active);
        Reader there(m_attachment);
        EXPECT_EQ(activeDb.count(QStringLiteral("IKTS")), 300);
        EXPECT_EQ(there.count(QStringLiteral("IKTS")), 0);
        EXPECT_EQ(activeDb.nextId(QStringLiteral("IKTS")).toInt(), 77);
    }

    // The old module's connections belong to the server that was killed; the next dm() starts with
    // new ones. The box of the failed run is cleared too, so that the one box expected below is
    // that of the second run.
    m_dm.reset();
    m_dialogs.clear();
    EXPECT_TRUE(app::guarded([&] { run(); })) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.boxes().front().text, kDone + movedLines({300, 0, 0, 0, 0, 0}));
    Reader there(m_attachment);
    // The attachment table was empty, so the rows keep the keys 1 to 300 and each can be compared
    // with its own number and blob. A row copied by the broken run and again by this one would
    // raise the numbering and spoil the match.
    EXPECT_EQ(there
                  .value(QStringLiteral("select count(*) from ikts where ikts_iktatoszam = 'IKT-' || ikts_id "
                                        "and ikts_blob = lpad('', 8000, 'PDF-' || ikts_id)"))
                  .toInt(),
              300);
}

TEST_F(RelocationServerTest,
       ALimboTransactionOfATableTheRelocationLeavesAloneIsCommittedOnBothAndTheRebuildRuns)
{
    createPair();
    testenv::isql(m_active,
                  rowsSql(QStringLiteral("IKTS"), 1, 2) + rowsSql(QStringLiteral("MPLNYOMK"), 1, 3));
    // A transaction over both databases, prepared and never decided: the server dies between the
    // two phases, and its rows stay in limbo in a table the relocation does not touch, where the
    // rebuild's backup would fail on them.
    {
        // Both the connections and the transaction live in this block, and the server is killed
        // inside it. When they are destroyed there is no server left to tell, so nothing can
        // commit or roll back the prepared work.
        db::Connection a;
        db::Connection b;
        a.setParams(testenv::params(m_active));
        b.setParams(testenv::params(m_attachment));
        db::Transaction tx({&a, &b});
        db::Statement(a, QStringLiteral("insert into csop values (901, 'limbo')")).execute(tx);
        db::Statement(b, QStringLiteral("insert into csop values (901, 'limbo')")).execute(tx);
        // The first phase only: both databases have promised to accept a commit, and from here on
        // neither may decide alone. The row goes into csop, which is not one of the six tables.
        tx.prepare();
        testenv::killServer();
    }
    testenv::startServer();

    EXPECT_TRUE(app::guarded([&] { run(); })) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();

    ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // The box says nothing about the limbo transaction and looks like that of an ordinary run;
    // what was finished beforehand is in the memo only.
    EXPECT_EQ(m_dialogs.boxes().front().text, kDone + movedLines({2, 0, 0, 0, 0, 3}));
    // Both parts had accepted the work: both are committed, and the memo says so first.
    const QStringList memo = m_memo.lines();
    ASSERT_GE(memo.size(), 2);
    // One line for each database, the active one first. The number in the middle differs between
    // runs, so the beginning and the end of the line are compared.
    for (int i = 0; i < 2; ++i) {
        const QString db = i == 0 ? m_active : m_attachment;
        EXPECT_TRUE(memo[i].startsWith(QStringLiteral("Függő (limbo) tranzakció véglegesítve: %1, ").arg(db)))
            << memo[i].toStdString();
        EXPECT_TRUE(
            memo[i].endsWith(QStringLiteral(" számú tranzakció (mindkét adatbázisban függőben volt)")))
            << memo[i].toStdString();
    }
    Reader activeDb(m_active);
    Reader there(m_attachment);
    // Looked up after the rebuild, so the row was committed and also came through the backup and
    // the restore.
    EXPECT_EQ(activeDb.value(QStringLiteral("select count(*) from csop where csop_id = 901")).toInt(), 1);
    EXPECT_EQ(there.value(QStringLiteral("select count(*) from csop where csop_id = 901")).toInt(), 1);
    EXPECT_FALSE(activeDb.exists(QStringLiteral("IKTS")));
    EXPECT_EQ(there.count(QStringLiteral("IKTS")), 2);
    EXPECT_EQ(there.count(QStringLiteral("MPLNYOMK")), 3);
    EXPECT_TRUE(m_state.movedAway.isEmpty());
}

/// A relocation killed while it commits the move of IKTS: the rows 1..3 of the active table go
/// under the keys 6..8 of an attachment table that holds 1..5, the active table's counter
/// goes to 9 and its rows are deleted, all in one transaction over both databases, the active
/// database first (as the relocation orders its pair).
class RelocationLimboTest : public RelocationTest
{
protected:
    void createMove()
    {
        createPair();
        testenv::isql(m_active,
                      rowsSql(QStringLiteral("IKTS"), 1, 3) + rowsSql(QStringLiteral("MPLNYOMK"), 1, 2));
        testenv::isql(m_attachment, rowsSql(QStringLiteral("IKTS"), 1, 5));
    }
    // One statement for each side, as the child process takes it. The next key 9 follows from the
    // attachment side: 5 rows there and 3 moved make 8. The generator isn't touched here and stays
    // at 77.
    static QString activeSide()
    {
        return QStringLiteral("execute block as begin update ids set ids_nextid = 9 where "
                              "ids_tablename = 'IKTS'; delete from ikts; end");
    }
    static QString attachmentSide()
    {
        // The new key is i + 5 while the texts keep i, so the row that was 2 is found under 7 as
        // 'IKT-2'.
        return QStringLiteral("execute block as declare i integer = 1; begin while (i <= 3) do begin "
                              "insert into ikts values (:i + 5, 'IKT-' || :i, 'sor ' || :i, 'PDF-' || :i); "
                              "i = i + 1; end end");
    }
    /// The attachment table holds its own rows 1..5 and the moved ones under 6..8, each once,
    /// and IKTS is gone from the active database with its counter at 9.
    void expectEveryRowOnce()
    {
        Reader activeDb(m_active);
        Reader there(m_attachment);
        QList<QVariantList> expected;
        // The keys 1 to 5 are the attachment database's own rows and 6 to 8 the moved ones, whose
        // text still has the old key: 8 goes with 'IKT-3'. Comparing the whole list catches a
        // missing row as well as one that is there twice.
        for (int key = 1; key <= 8; ++key)
            expected << QVariantList{key, QStringLiteral("IKT-%1").arg(key <= 5 ? key : key - 5)};
        QList<QVariantList> rows;
        for (const QVariantList& row : there.rows(QStringLiteral("select * from ikts order by 1")))
            rows << QVariantList{row[0].toInt(), row[1].toString()};
        EXPECT_EQ(rows, expected);
        EXPECT_FALSE(activeDb.exists(QStringLiteral("IKTS")));
        EXPECT_EQ(activeDb.nextId(QStringLiteral("IKTS")).toInt(), 9);
        // The interrupted transaction left the generator at 77, so 9 shows that the next run set
        // it, also where it had no rows of IKTS left to move.
        EXPECT_EQ(activeDb.generator(QStringLiteral("IKTS")), 9);
        EXPECT_FALSE(activeDb.exists(QStringLiteral("MPLNYOMK")));
        EXPECT_EQ(there.count(QStringLiteral("MPLNYOMK")), 2);
    }
    /// The lines of the memo that say what the run finished.
    QStringList finishedLines() const
    {
        QStringList lines;
        // The memo also holds the lines of the restore; only those about limbo transactions are
        // kept, in their order.
        for (const QString& line : m_memo.lines())
            if (line.startsWith(QStringLiteral("Függő (limbo) tranzakció")))
                lines << line;
        return lines;
    }
    /// "<database>, N. számú tranzakció" with the number taken out.
    static QString withoutNumber(const QString& line)
    {
        // The server gives out the numbers, so they can't be foreseen. Replacing only them leaves
        // the database's name and the reason to be compared in full.
        static const QRegularExpression number(QStringLiteral(", \\d+\\. számú tranzakció"));
        return QString(line).replace(number, QStringLiteral(", N. számú tranzakció"));
    }
};

// The commit over two databases has three points at which the client can die, and each calls for
// another decision: roll back, commit both, or commit the one that is left. Whatever was decided,
// the same state is expected at the end, each row once and both counters at 9.
TEST_F(RelocationLimboTest,
       ARunKilledBetweenThePhasesOfATablesCommitIsFinishedByTheNextOneAndEveryRowIsThereOnce)
{
    using Step = testenv::LimboChild::Step;
    const QString committed = QStringLiteral("Függő (limbo) tranzakció véglegesítve: ");
    struct Case
    {
        const char* name;
        Step step;
        QStringList finished; ///< the memo's lines, without the transactions' numbers
        int movedByTheRun;    ///< rows of IKTS the next run itself moves
    };
    const QString bothInLimbo = QStringLiteral(", N. számú tranzakció (mindkét adatbázisban függőben volt)");
    // A part in limbo is judged by what happened to the other: never prepared means that it can't
    // have been committed, so this one is rolled back; also in limbo means both had agreed;
    // committed means that this one has to follow. Only in the first case are the 3 rows left for
    // the run to move.
    const std::vector<Case> cases{
        // The active database prepared, the attachment database never did: its insert died
        // with the client, so the delete goes back too and the next run moves the rows itself.
        {"killed between the two prepares",
         Step::FirstPrepared,
         {QStringLiteral("Függő (limbo) tranzakció visszagörgetve: ") + m_active +
          QStringLiteral(", N. számú tranzakció (a másik adatbázisban el sem jutott a véglegesítésig)")},
         3},
        {"killed after both prepares",
         Step::BothPrepared,
         {committed + m_active + bothInLimbo, committed + m_attachment + bothInLimbo},
         0},
        // The active database's delete is committed: rolling the insert back would lose the rows.
        {"killed after the first of the two commits",
         Step::FirstCommitted,
         {committed + m_attachment +
          QStringLiteral(", N. számú tranzakció (a másik adatbázisban véglegesítették)")},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createMove();
        {
            // A process of its own does the work, because killing it is the point: it goes to the
            // wanted step, reports that it is there, and is ended with the transaction undecided.
            testenv::LimboChild child(c.step, m_active, activeSide(), m_attachment, attachmentSide());
            ASSERT_TRUE(child.ready()) << child.error().toStdString();
            child.kill();
        }
        EXPECT_TRUE(app::guarded([&] { run(); })) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        // Compared as std::string so that a failure prints the text itself. The 2 rows of MPLNYOMK
        // were not part of the interrupted move and go over in each case.
        EXPECT_EQ(m_dialogs.boxes().front().text.toStdString(),
                  (kDone + movedLines({c.movedByTheRun, 0, 0, 0, 0, 2})).toStdString());
        QStringList finished;
        for (const QString& line : finishedLines())
            finished << withoutNumber(line);
        EXPECT_EQ(finished.join(QLatin1Char('\n')).toStdString(),
                  c.finished.join(QLatin1Char('\n')).toStdString());
        expectEveryRowOnce();

        m_dialogs.clear();
        m_memo.clear();
        m_status.clear();
        m_dm.reset();
        // Called by hand to drop the databases, since the next pass creates them under the same
        // names. The framework calls it once more at the end, when they are gone already. The
        // folders made by SetUp stay and are used again.
        TearDown();
    }
}

// The two situations in which deciding could be wrong: the other half is in a database this run
// has no part in, or the client is alive and may still decide itself. The run has to stop before
// the first table and leave each transaction as it was.
TEST_F(RelocationLimboTest, ALimboTransactionOverAThirdDatabaseOrOfALiveClientStopsTheRunBeforeAnythingMoves)
{
    using Step = testenv::LimboChild::Step;
    createMove();
    const QString third = m_dir.file(QStringLiteral("harmadik.gdb"));
    createSchemaDatabase(third);
    struct DropThird
    {
        QString path;
        // Drops the third database on any way out of the test, since the fixture's TearDown knows
        // only the pair. The children are in inner blocks and so are finished before it.
        ~DropThird() { testenv::dropDatabase(path); }
    } dropThird{third};
    const QString stopped = QStringLiteral(
        "Függő (limbo) tranzakció maradt az adatbázisban, amelyet a program nem dönthet el, ezért a "
        "művelet nem indult el:");
    const QString notStarted =
        QStringLiteral("A táblák áthelyezése nem kezdődött el, egyik tábla sem változott.");
    // Everything where it was: the limbo rows still in limbo, the other tables not moved.
    auto expectNothingMoved = [&] {
        Reader activeDb(m_active);
        Reader there(m_attachment);
        // Of IKTS only the table's presence is checked: reading rows whose deletion is in limbo
        // would itself end in an error. The rows and the counter are checked on MPLNYOMK, which
        // the limbo transaction does not touch.
        EXPECT_TRUE(activeDb.exists(QStringLiteral("IKTS")));
        EXPECT_TRUE(activeDb.exists(QStringLiteral("MPLNYOMK")));
        EXPECT_EQ(activeDb.count(QStringLiteral("MPLNYOMK")), 2);
        EXPECT_EQ(there.count(QStringLiteral("MPLNYOMK")), 0);
        EXPECT_EQ(activeDb.nextId(QStringLiteral("MPLNYOMK")).toInt(), 77);
        EXPECT_FALSE(QFile::exists(maintenance::relocationBackupFile(m_active)));
        EXPECT_TRUE(finishedLines().isEmpty()) << m_memo.lines().join(QLatin1Char('|')).toStdString();
    };
    auto boxLines = [&] {
        EXPECT_EQ(m_dialogs.boxes().size(), 1u);
        // The size check above does not end the lambda, so an empty list is handed back before
        // front() is used; the comparison in the test then fails.
        if (m_dialogs.boxes().empty())
            return QStringList{};
        EXPECT_EQ(m_dialogs.boxes().front().kind, BoxKind::Error);
        QStringList lines;
        for (const QString& line : m_dialogs.boxes().front().text.split(QLatin1Char('\n')))
            lines << withoutNumber(line);
        return lines;
    };

    {
        // The other part of this one is in a database the relocation does not know.
        testenv::LimboChild child(Step::BothPrepared, m_active, activeSide(), third,
                                  QStringLiteral("insert into csop values (901, 'limbo')"));
        ASSERT_TRUE(child.ready()) << child.error().toStdString();
        // With the client gone nobody is left to decide, yet the run must not do it either,
        // because the state of the third database is unknown to it.
        child.kill();
    }
    EXPECT_FALSE(app::guarded([&] { run(); }));
    EXPECT_EQ(boxLines(), (QStringList{stopped,
                                       m_active +
                                           QStringLiteral(", N. számú tranzakció: más adatbázisokat "
                                                          "is érint: ") +
                                           testenv::serverPath(third),
                                       notStarted}));
    expectNothingMoved();
    {
        // Its client is still between the two phases, and may yet decide.
        testenv::LimboChild alive(Step::BothPrepared, m_attachment,
                                  QStringLiteral("insert into csop values (902, 'alive')"), third,
                                  QStringLiteral("insert into csop values (902, 'alive')"));
        // Not killed this time: the child keeps its connection until the end of the block, so it
        // is alive during the run and during the checks.
        ASSERT_TRUE(alive.ready()) << alive.error().toStdString();
        m_dialogs.clear();
        EXPECT_FALSE(app::guarded([&] { run(); }));
        const QStringList lines = boxLines();
        // Four lines because the transaction of the first part is still undecided in the active
        // database: the heading, that one, the live one in the attachment database, and the
        // sentence that nothing has changed. The run lists them all and doesn't stop at the first.
        ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines[2], m_attachment + QStringLiteral(", N. számú tranzakció: egy élő kapcsolat még "
                                                          "dolgozik vele"));
        expectNothingMoved();
    }
}

} // namespace
