// The update table against the private server: uploads and rollbacks through every state of a
// file, names compared without case, the table made on first use, large blobs stored exactly,
// and failures that leave the table as it was with the box the operator sees.

#include "data/udmDorvak.h"
#include "platform/db/BlobReader.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Statement.h"
#include "platform/os/InputFile.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "updates/UpdateFile.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <tuple>
#include <utility>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

// The key covers name and status together, so a file name can hold one "new" and one "old" row.
// The status column is char(3), exactly as long as both words, so neither comes back padded with
// blanks and the exact comparisons in Row hold.
const QString kTable =
    QStringLiteral("create table updf (updf_filename varchar(100) not null, updf_status char(3), updf_md5 "
                   "varchar(100), updf_blob blob, primary key (updf_filename, updf_status))");
// Ends in a space because the reason follows it directly; the tests build the expected box text as
// kFailed + reason.
const QString kFailed = QStringLiteral("Fájl feltöltési hiba!: ");
const QString kAsk = QStringLiteral("Valóban visszaállítja az előző verziót?");
const QString kDone = QStringLiteral("A visszaállítás megtortént!");

// Upper-case hex, 32 characters. Digests are compared as plain strings, so lower case here would
// fail against the stored ones.
QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// Rows are equal when the four fields are. QString and QByteArray treat null and empty as equal,
// so a digest written as {} in an expected row matches a column left NULL.
struct Row
{
    QString name;
    QString status;
    QString md5;
    QByteArray content;
    bool operator==(const Row&) const = default;
};

// Computes the digest from the content, so the two agree in rows built here; a row whose digest
// differs from its blob has to be written out with braces. Content given as a string literal ends
// at its first zero byte.
Row row(const char* name, const char* status, const QByteArray& content)
{
    return {QString::fromUtf8(name), QString::fromLatin1(status), md5Of(content), content};
}

void PrintTo(const Row& r, std::ostream* os)
{
    *os << (r.name + QLatin1Char('/') + r.status + QLatin1Char('/') + r.md5).toStdString() << '/'
        << r.content.size() << " bytes";
}

// Gives digest and size rather than the bytes, so that a failed comparison with the 70000-byte
// blob stays readable.
std::string show(const std::vector<Row>& rows)
{
    std::string s;
    for (const Row& r : rows)
        s += (r.name + QLatin1Char('/') + r.status + QLatin1Char('/') + r.md5 + QLatin1Char('/') +
              QString::number(r.content.size()) + QLatin1Char(' '))
                 .toStdString();
    return s;
}

// Each test gets its own directory and database. The code under test works through the connection
// inside m_dm, while the test seeds and inspects through m_check, so what it sees has really
// reached the database. Boxes the code shows are recorded in m_dialogs, which also supplies the
// answers queued beforehand. The table is not made here: a test calls makeTable() or starts
// without one.
class UpdateTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db = m_dir.file(QStringLiteral("posta.fdb"));
        testenv::createDatabase(m_db);
        // file() writes into this folder, and QFile does not create a missing directory.
        QDir(m_dir.path()).mkdir(QStringLiteral("in"));
        m_dm = std::make_unique<TdmDorvak>(m_dir.path());
        m_dm->fdcnPOSTA.setParams(testenv::params(m_db));
        m_check.setParams(testenv::params(m_db));
    }
    void TearDown() override
    {
        // Both connections go before the database does: Firebird does not drop a database that
        // another connection is still using.
        m_dm.reset();
        m_check.close();
        testenv::dropDatabase(m_db);
    }

    /// Runs statements on a connection of the test's own, each committed.
    void sql(const QString& text) { m_check.executeImmediate(text); }
    void makeTable() { sql(kTable); }
    /// The table holds exactly `rows`.
    void seed(const std::vector<Row>& rows)
    {
        // Needs the table to exist. The starting state is written with plain SQL, so it does not
        // depend on the upload code being tested. An empty list just empties the table; two rows
        // with the same name and status would break the primary key.
        sql(QStringLiteral("delete from updf"));
        db::Statement ins(m_check, QStringLiteral("insert into updf (updf_filename, updf_status, updf_md5, "
                                                  "updf_blob) values (?, ?, ?, ?)"));
        for (const Row& r : rows) {
            ins.setParam(0, r.name);
            ins.setParam(1, r.status);
            ins.setParam(2, r.md5);
            ins.setParam(3, r.content);
            ins.execute();
        }
    }
    /// What the table holds as another connection sees it: committed rows only.
    std::vector<Row> rows()
    {
        // Starting from a closed connection keeps an earlier transaction of m_check from deciding
        // what the query sees. Nothing opens m_check by hand; the next use of it does.
        m_check.close();
        db::Query q(&m_check);
        // Expected lists must be in this same order, since vectors compare position by position.
        // The order is by character code: "PROG.EXE", "Prog.exe", "ÁRVÍZ.dll", "Árvíz.DLL", with
        // capitals before small letters and accented ones after ASCII.
        q.setSql(QStringLiteral("select updf_filename, updf_status, updf_md5, updf_blob from updf "
                                "order by updf_filename, updf_status"));
        std::vector<Row> out;
        for (q.open(); !q.eof(); q.next()) {
            Row r{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), {}};
            auto blob = q.openBlob(QStringLiteral("updf_blob"));
            // The blob is gathered piece by piece until a read gives 0. A 70000-byte blob takes at
            // least three rounds, so the count returned, not the size of the buffer, says how much
            // to append.
            char piece[30000];
            while (const qint64 n = blob->read(piece, sizeof piece))
                r.content.append(piece, n);
            out.push_back(r);
        }
        return out;
    }
    QString file(const QString& name, const QByteArray& bytes)
    {
        // Writing a name again replaces its content, which the tests use to change a file between
        // or during uploads. The full path is returned for handing to UpdateFile.
        const QString path = m_dir.file(QStringLiteral("in/") + name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }
    /// The text the server gives when `statement` runs.
    QString serverText(const QString& statement)
    {
        // Lets a test expect the server's own wording instead of a copy of it. The statement must
        // fail; if it goes through, the test is marked failed and an empty text returned.
        try {
            sql(statement);
        } catch (const db::DbError& e) {
            return e.message();
        }
        ADD_FAILURE() << "the server accepted " << statement.toStdString();
        return {};
    }

    // Declared first, so destroyed last, after the connections whose database file lies in it.
    testenv::TempDir m_dir;
    QString m_db;
    std::unique_ptr<TdmDorvak> m_dm;
    db::Connection m_check;
    ui::ScriptedDialogs m_dialogs;
};

// Crosses the four states a file can be in (absent, new only, new and old, old only) with an
// upload or a rollback. Uploading different content turns "new" into "old" and drops the previous
// "old": A/O plus X gives X/A. The same content as "new" changes nothing. A rollback deletes the
// "new" rows and makes the "old" ones "new": A/O becomes O alone.
TEST_F(UpdateTableTest, EveryStateUnderUploadsAndRollback)
{
    makeTable();
    const QByteArray a = QByteArrayLiteral("A: the current version\r\n");
    const QByteArray o = QByteArrayLiteral("O: the version before\r\n");
    const QByteArray x = testenv::randomBytes(70000, 7); // more than one segment
    // Another file's versions: an upload leaves them, a rollback acts on the whole table.
    const std::vector<Row> others{row("masik.dll", "new", "D1"), row("masik.dll", "old", "D0")};
    const std::vector<Row> othersRolledBack{row("masik.dll", "new", "D0")};
    const std::vector<Row> absent, newOnly{row("prog.exe", "new", a)},
        both{row("prog.exe", "new", a), row("prog.exe", "old", o)}, oldOnly{row("prog.exe", "old", o)};

    struct Case
    {
        const char* what;
        std::vector<Row> before;
        const QByteArray* upload; // nullptr: rollback
        std::vector<Row> after;
    };
    // The old-only cases are the least obvious: with no "new" row to step back, the upload leaves
    // just its own "new" row and the "old" one goes, even when the content is the same. Likewise
    // "the old content again" is compared with "new" only, so O over A/O counts as a new version
    // and gives O/A.
    const Case cases[] = {
        {"absent, upload", absent, &x, {row("prog.exe", "new", x)}},
        {"absent, rollback", absent, nullptr, {}},
        {"new only, same content", newOnly, &a, newOnly},
        {"new only, other content", newOnly, &x, {row("prog.exe", "new", x), row("prog.exe", "old", a)}},
        {"new only, rollback", newOnly, nullptr, {}},
        {"new and old, same content", both, &a, both},
        {"new and old, other content", both, &x, {row("prog.exe", "new", x), row("prog.exe", "old", a)}},
        {"new and old, the old content again",
         both,
         &o,
         {row("prog.exe", "new", o), row("prog.exe", "old", a)}},
        {"new and old, rollback", both, nullptr, {row("prog.exe", "new", o)}},
        {"old only, its content again", oldOnly, &o, {row("prog.exe", "new", o)}},
        {"old only, other content", oldOnly, &x, {row("prog.exe", "new", x)}},
        {"old only, rollback", oldOnly, nullptr, {row("prog.exe", "new", o)}},
    };
    // The other file's rows are appended at the end of the expected list, but rows() returns
    // "masik.dll" before "prog.exe"; sorting by name and status brings the two into line.
    const auto sorted = [](std::vector<Row> v) {
        std::sort(v.begin(), v.end(), [](const Row& l, const Row& r) {
            return std::tie(l.name, l.status) < std::tie(r.name, r.status);
        });
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Row> before = c.before;
        before.insert(before.end(), others.begin(), others.end());
        seed(before);
        // The recorder serves all the cases in turn, so boxes from the previous one must go before
        // this one's are counted.
        m_dialogs.clear();
        std::vector<Row> after = c.after;
        if (c.upload) {
            EXPECT_TRUE(updates::UpdateFile(*m_dm, file(QStringLiteral("prog.exe"), *c.upload)));
            EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
            after.insert(after.end(), others.begin(), others.end());
        } else {
            // The answer has to be queued before the call, because the question is asked inside
            // RollbackUpdates.
            m_dialogs.setNextAnswer(Answer::Yes);
            EXPECT_TRUE(updates::RollbackUpdates(*m_dm));
            // The question comes first and the completion message after it, also when the file
            // itself has no rows.
            EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Confirmation, kAsk, Buttons::YesNo},
                                                           {BoxKind::Message, kDone, Buttons::Ok}}));
            after.insert(after.end(), othersRolledBack.begin(), othersRolledBack.end());
        }
        const std::vector<Row> got = rows();
        EXPECT_EQ(got, sorted(after)) << show(got);
    }
}

// From A/O the first accepted rollback leaves O as "new". The second finds no "old" row to bring
// back, so it deletes that last version and the table ends empty.
TEST_F(UpdateTableTest, RollbackAnsweredNoChangesNothingAndASecondOneEmptiesTheTable)
{
    makeTable();
    const std::vector<Row> both{row("prog.exe", "new", "A"), row("prog.exe", "old", "O")};
    seed(both);
    m_dialogs.setNextAnswer(Answer::No);
    EXPECT_FALSE(updates::RollbackUpdates(*m_dm));
    // Refusing shows the question alone, without the completion message.
    EXPECT_EQ(m_dialogs.texts(), QStringList{kAsk});
    EXPECT_EQ(rows(), both);
    m_dialogs.setNextAnswer(Answer::Yes);
    // One answer for each of the two rollbacks below.
    m_dialogs.setNextAnswer(Answer::Yes);
    updates::RollbackUpdates(*m_dm);
    EXPECT_EQ(rows(), std::vector<Row>{row("prog.exe", "new", "O")});
    updates::RollbackUpdates(*m_dm);
    EXPECT_TRUE(rows().empty());
}

TEST_F(UpdateTableTest, NamesAreComparedWithoutCaseAndStoredAsChosen)
{
    makeTable();
    seed({row("PROG.EXE", "new", "A"), row("Árvíz.DLL", "new", "B")});
    // Matches "PROG.EXE" in spite of the case, and X differs from A, so the existing row becomes
    // "old" with its own spelling while the new row takes the spelling of the uploaded file.
    EXPECT_TRUE(updates::UpdateFile(*m_dm, file(QStringLiteral("Prog.exe"), "X")));
    // Accented letters too, the database's own upper case deciding.
    EXPECT_TRUE(updates::UpdateFile(*m_dm, file(QStringLiteral("árvíz.dll"), "B")));
    // The upload before this one had the same content as "Árvíz.DLL" and so left no trace, not
    // even its spelling. C differs from B, so now there is a step: "Árvíz.DLL" turns "old" and
    // "ÁRVÍZ.dll" is "new".
    EXPECT_TRUE(updates::UpdateFile(*m_dm, file(QStringLiteral("ÁRVÍZ.dll"), "C")));
    EXPECT_EQ(rows(), (std::vector<Row>{row("PROG.EXE", "old", "A"), row("Prog.exe", "new", "X"),
                                        row("ÁRVÍZ.dll", "new", "C"), row("Árvíz.DLL", "old", "B")}))
        << show(rows());
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(UpdateTableTest, ANameTheDatabaseCannotHoldIsRefusedBeforeAnythingChanges)
{
    makeTable();
    // Each would have been stored as "?????.txt", each a new version of the one before.
    const std::vector<Row> before{row("?????.txt", "new", "Q"), row("jelentés.txt", "new", "J")};
    seed(before);
    struct Case
    {
        QString name;
        QString characters;
    };
    // The box lists each offending character once, in order of first appearance: the second "т" of
    // the first name is not repeated, and five identical symbols give one entry. That symbol is
    // two UTF-16 units in a QString but must be reported as the single code point U+1F4E6.
    const Case cases[] = {
        {QStringLiteral("отчет.txt"),
         QStringLiteral("„о” (U+043E), „т” (U+0442), „ч” (U+0447), „е” (U+0435)")},
        {QStringLiteral("файлы.txt"),
         QStringLiteral("„ф” (U+0444), „а” (U+0430), „й” (U+0439), „л” (U+043B), „ы” (U+044B)")},
        {QStringLiteral("\U0001F4E6\U0001F4E6\U0001F4E6\U0001F4E6\U0001F4E6.txt"),
         QStringLiteral("„\U0001F4E6” (U+1F4E6)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        m_dialogs.clear();
        EXPECT_FALSE(updates::UpdateFile(*m_dm, file(c.name, "tartalom")));
        // Must stop the test when it fails, since front() on an empty list is undefined.
        ASSERT_EQ(m_dialogs.boxes().size(), 1u);
        const Box& box = m_dialogs.boxes().front();
        EXPECT_EQ(box.kind, BoxKind::Information);
        // Only the beginning and the list of characters are pinned down; the wording around them
        // may change without breaking the test.
        EXPECT_TRUE(box.text.startsWith(kFailed + QStringLiteral("a fájl neve (") + c.name +
                                        QStringLiteral(") nem tárolható az adatbázisban.")))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(c.characters)) << box.text.toStdString();
        EXPECT_EQ(rows(), before) << show(rows());
    }
    // What the code page holds goes through as it is.
    EXPECT_TRUE(updates::UpdateFile(*m_dm, file(QStringLiteral("árvíztűrő tükörfúrógép.txt"), "Á")));
    // The two seeded rows plus the accepted one, whose "ű" and "ő" lie outside Latin-1.
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(UpdateTableTest, FirstUploadCreatesTheTable)
{
    // There is no makeTable() before this: the upload meets a missing table, creates it and still
    // stores its row, without a box.
    EXPECT_TRUE(updates::UpdateFile(*m_dm, file(QStringLiteral("kd.exe"), "first")));
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(rows(), std::vector<Row>{row("kd.exe", "new", "first")});
    // The table is the one Kovador expects: its columns in order with their types, its key.
    db::Query q(&m_check);
    // Firebird keeps unquoted names in upper case, hence 'UPDF', and pads names in its system
    // tables with blanks, hence the trim.
    q.setSql(QStringLiteral(
        "select trim(rf.rdb$field_name), f.rdb$field_type, f.rdb$character_length, rf.rdb$null_flag "
        "from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where rf.rdb$relation_name = 'UPDF' order by rf.rdb$field_position"));
    QStringList columns;
    for (q.open(); !q.eof(); q.next())
        columns << QStringLiteral("%1 %2 %3 %4")
                       .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                            q.value(3).toString());
    // A NULL in the system table turns into an empty string. That is why the digest line ends in a
    // space (no not-null flag) and the blob line in two (no character length either). The status
    // column must be not null because it is part of the key.
    EXPECT_EQ(columns,
              (QStringList{QStringLiteral("UPDF_FILENAME 37 100 1"), QStringLiteral("UPDF_STATUS 14 3 1"),
                           QStringLiteral("UPDF_MD5 37 100 "), QStringLiteral("UPDF_BLOB 261  ")}));
    // Goes from the primary key constraint to the index behind it and reads that index's columns
    // in key order, so a key with the columns swapped would fail as well.
    q.setSql(QStringLiteral("select trim(s.rdb$field_name) from rdb$relation_constraints c join "
                            "rdb$index_segments s on s.rdb$index_name = c.rdb$index_name where "
                            "c.rdb$relation_name = 'UPDF' and c.rdb$constraint_type = 'PRIMARY KEY' "
                            "order by s.rdb$field_position"));
    QStringList key;
    for (q.open(); !q.eof(); q.next())
        key << q.value(0).toString();
    EXPECT_EQ(key, (QStringList{QStringLiteral("UPDF_FILENAME"), QStringLiteral("UPDF_STATUS")}));
}

TEST_F(UpdateTableTest, OtherErrorsAreNotTakenForAMissingTable)
{
    // A table of that name but not of that shape: its own error is the one the operator sees,
    // not a failed attempt to create the table.
    sql(QStringLiteral("create table updf (updf_filename varchar(100) not null, updf_blob blob)"));
    try {
        updates::UpdateFile(*m_dm, file(QStringLiteral("kd.exe"), "x"));
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        // 42S22 is the SQLSTATE for an unknown column, while an unknown table has 42S02. Were the
        // two confused, the upload would try to create a table that is already there and the
        // message would no longer name the column.
        EXPECT_EQ(e.sqlState(), QStringLiteral("42S22")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("UPDF_STATUS"))) << e.message().toStdString();
    }
    // This error leaves UpdateFile as an exception, unlike a failed insertion, which is reported
    // in a box and by returning false.
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(UpdateTableTest, SeveralMebibytesReadBackByteIdentical)
{
    makeTable();
    // Neither a whole number of chunks nor of segments.
    const QByteArray big = testenv::randomBytes(6 * 1048576 + 12345, 11);
    const QString path = file(QStringLiteral("kovador_setup.exe"), big);
    EXPECT_TRUE(updates::UpdateFile(*m_dm, path));
    const std::vector<Row> got = rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, QStringLiteral("new"));
    EXPECT_EQ(got[0].md5, md5Of(big));
    // The digest stored by the upload, the one the test computes and the one GetFileMD5 gives for
    // the file must agree, including the case of the letters.
    EXPECT_EQ(got[0].md5, GetFileMD5(path));
    EXPECT_EQ(got[0].content.size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print some six million bytes.
    EXPECT_TRUE(got[0].content == big);
}

TEST_F(UpdateTableTest, AFailedInsertionLeavesTheTableAsItWas)
{
    makeTable();
    const std::vector<Row> both{row("prog.exe", "new", "A"), row("prog.exe", "old", "O")};
    const QString in = m_dir.file(QStringLiteral("in/prog.exe"));
    // A case fails either on the server, through fault alone, or on the file side, where meanwhile
    // tampers with the file during the upload. An empty meanwhile therefore also marks the cases
    // that leave a trigger behind to be dropped.
    struct Case
    {
        const char* what;
        std::vector<Row> before;
        // Sets the fault up; gives the reason the box must show after "Fájl feltöltési hiba!: ".
        std::function<QString()> fault;
        // Runs after every chunk of the upload.
        std::function<void()> meanwhile;
    };
    const auto refuseInserts = [this] {
        // DDL on the table waits for nobody: the data module lets go of it first.
        m_dm->fdcnPOSTA.close();
        sql(QStringLiteral("create exception no_upload 'A frissítés most nem tölthető fel'"));
        sql(QStringLiteral(
            "create trigger updf_bi for updf before insert as begin exception no_upload; end"));
        // Provokes the refusal once to learn its text. The insertion fails, so no row named 'p'
        // stays behind to spoil the comparison with the seeded rows.
        return serverText(
            QStringLiteral("insert into updf (updf_filename, updf_status) values ('p', 'new')"));
    };
    const auto dropTrigger = [this] {
        m_dm->fdcnPOSTA.close();
        m_check.close();
        // The trigger uses the exception, so it has to go first. Both must go, because the next
        // server case creates them again under the same names.
        sql(QStringLiteral("drop trigger updf_bi"));
        sql(QStringLiteral("drop exception no_upload"));
    };
    // The progress callback may run for several chunks, but the file must be disturbed once.
    // std::exchange returns the previous value: false at the first call, which acts, and true from
    // then on.
    bool once = false;
    const Case cases[] = {
        {"the server refuses the row", both, refuseInserts, {}},
        {"the server refuses the first row of a name", {}, refuseInserts, {}},
        {"the file is gone after its digest", both,
         [&] {
             return QStringLiteral("A fájl nem olvasható: ") + in +
                    QStringLiteral(" (a fájl vagy a mappája nem létezik)");
         },
         [&] {
             if (!std::exchange(once, true))
                 QFile::remove(in);
         }},
        {"the file changes after its digest", both,
         [&] { return QStringLiteral("A fájl tartalma megváltozott, amíg feltöltöttük: ") + in; },
         [&] {
             if (!std::exchange(once, true))
                 file(QStringLiteral("prog.exe"), "Y, written meanwhile");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding comes before the fault is set up, because the trigger would refuse the seed's
        // own insertions too.
        seed(c.before);
        const QString reason = c.fault();
        once = false;
        m_dialogs.clear();
        // Written afresh for each case, since an earlier one may have removed or rewritten the
        // file.
        file(QStringLiteral("prog.exe"), "X, the new version");
        // The server cases carry an empty function, and calling an empty std::function throws,
        // hence the check.
        const bool stored = updates::UpdateFile(*m_dm, in, [&](qint64, qint64) {
            if (c.meanwhile)
                c.meanwhile();
        });
        EXPECT_FALSE(stored);
        EXPECT_EQ(m_dialogs.boxes(),
                  (std::vector<Box>{{BoxKind::Information, kFailed + reason, Buttons::Ok}}));
        // Had the step from "new" to "old" outlived the failed insertion, A would show up here as
        // "old" and O would be gone.
        EXPECT_EQ(rows(), c.before) << show(rows());
        if (!c.meanwhile)
            dropTrigger();
    }
    // The data module's datasets are free again: a good upload goes through.
    seed(both);
    m_dialogs.clear();
    EXPECT_TRUE(updates::UpdateFile(*m_dm, file(QStringLiteral("prog.exe"), "X")));
    EXPECT_EQ(rows(), (std::vector<Row>{row("prog.exe", "new", "X"), row("prog.exe", "old", "A")}));
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(UpdateTableTest, AnUnreadableFileRaisesBeforeAnyChange)
{
    makeTable();
    const std::vector<Row> both{row("prog.exe", "new", "A"), row("prog.exe", "old", "O")};
    seed(both);
    const QString missing = m_dir.file(QStringLiteral("in/nincs.exe"));
    // A file that cannot be read from the start raises InputFileError to the caller. One that
    // disappears later, after its digest was taken, ends in the failure box instead.
    try {
        updates::UpdateFile(*m_dm, missing);
        ADD_FAILURE() << "no error";
    } catch (const os::InputFileError& e) {
        EXPECT_TRUE(e.text().contains(missing)) << e.text().toStdString();
    }
    EXPECT_TRUE(m_dialogs.boxes().empty());
    EXPECT_EQ(rows(), both);
}

TEST_F(UpdateTableTest, AFailingRollbackLeavesTheTableAsItWas)
{
    makeTable();
    // "kd.exe" has no "old" row, so if the deletion were kept when the second statement fails, it
    // would be lost altogether.
    const std::vector<Row> before{row("kd.exe", "new", "K"), row("prog.exe", "new", "A"),
                                  row("prog.exe", "old", "O")};
    seed(before);
    // The second statement fails, after the first has deleted every "new" row.
    sql(QStringLiteral("create exception no_rollback 'A visszaállítás tiltva'"));
    sql(QStringLiteral("create trigger updf_bu for updf before update as begin exception no_rollback; end"));
    // The same update the rollback runs, tried on the test's own connection to get the trigger's
    // message. It needs the seeded "old" row: the trigger fires per row, so with none to update
    // nothing would fail.
    const QString text =
        serverText(QStringLiteral("update updf set updf_status = 'new' where updf_status = 'old'"));
    m_dialogs.setNextAnswer(Answer::Yes);
    try {
        updates::RollbackUpdates(*m_dm);
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.message(), text);
    }
    EXPECT_EQ(m_dialogs.texts(), QStringList{kAsk});
    EXPECT_EQ(rows(), before) << show(rows());
}

// LoadFileToBlob fills the blob field and leaves posting to its caller. Mode 0 appends a row
// first, mode 1 edits the current row, and another mode uses whatever state the table is in. A
// failure is told by the return value and, when a report is passed, by its text.
TEST_F(UpdateTableTest, LoadFileToBlobByMode)
{
    makeTable();
    seed({row("kd.exe", "new", "old bytes")});
    db::Table& t = m_dm->adotUPDF;
    const QString path = file(QStringLiteral("kd.exe"), "new bytes");
    const QString missing = m_dir.file(QStringLiteral("in/nincs.exe"));
    BlobLoadReport report;

    // Mode 0 on a missing file: a new row, not posted, its blob empty.
    EXPECT_FALSE(LoadFileToBlob(missing, t, QStringLiteral("updf_blob"), 0, &report));
    EXPECT_TRUE(t.isAppending());
    EXPECT_TRUE(report.failure.contains(missing)) << report.failure.toStdString();
    EXPECT_TRUE(report.md5.isEmpty());
    t.setFieldValue(QStringLiteral("updf_filename"), QStringLiteral("ures.exe"));
    t.setFieldValue(QStringLiteral("updf_status"), QStringLiteral("new"));
    // Still the seeded row alone: the appended one reaches the database only with post().
    EXPECT_EQ(rows().size(), 1u);
    t.post();
    EXPECT_EQ(rows(), (std::vector<Row>{row("kd.exe", "new", "old bytes"), {"ures.exe", "new", {}, {}}}));

    // Mode 0 on a good file: the bytes and their digest.
    EXPECT_TRUE(LoadFileToBlob(path, t, QStringLiteral("updf_blob"), 0, &report));
    EXPECT_EQ(report.md5, md5Of("new bytes"));
    // "new bytes" is nine characters long, and the closing zero of the literal is not part of the
    // file.
    EXPECT_EQ(report.bytes, 9);
    t.setFieldValue(QStringLiteral("updf_filename"), QStringLiteral("uj.exe"));
    t.setFieldValue(QStringLiteral("updf_status"), QStringLiteral("new"));
    t.post();

    // Mode 1: the current row's blob replaced, the rest of it kept.
    t.close();
    t.open();
    // Mode 1 works on the row the table stands on, so the right one is looked up by name first;
    // the check after the loop stops the test if it is not there.
    while (!t.eof() && t.value(QStringLiteral("updf_filename")).toString() != QStringLiteral("kd.exe"))
        t.next();
    ASSERT_FALSE(t.eof());
    EXPECT_TRUE(LoadFileToBlob(path, t, QStringLiteral("updf_blob"), 1));
    EXPECT_TRUE(t.isEditing());
    t.post();
    // Mode 1 on a missing file: the field emptied, the row still being edited.
    t.close();
    t.open();
    while (!t.eof() && t.value(QStringLiteral("updf_filename")).toString() != QStringLiteral("uj.exe"))
        t.next();
    ASSERT_FALSE(t.eof());
    EXPECT_FALSE(LoadFileToBlob(missing, t, QStringLiteral("updf_blob"), 1));
    EXPECT_TRUE(t.isEditing());
    t.post();
    t.close();
    // The digest is only reported, never written to the row: "kd.exe" keeps the digest of its old
    // bytes beside the new content, and the appended rows have none.
    std::vector<Row> want{{"kd.exe", "new", md5Of("old bytes"), "new bytes"},
                          {"uj.exe", "new", {}, {}},
                          {"ures.exe", "new", {}, {}}};
    EXPECT_EQ(rows(), want) << show(rows());

    // Another mode leaves the state alone: nothing to write into outside a row, a missing field.
    EXPECT_FALSE(LoadFileToBlob(path, t, QStringLiteral("updf_blob"), 2, &report));
    EXPECT_FALSE(t.isAppending());
    t.append();
    EXPECT_FALSE(LoadFileToBlob(path, t, QStringLiteral("nincs_ilyen"), 2, &report));
    EXPECT_FALSE(report.failure.isEmpty());
    EXPECT_TRUE(t.isAppending());
    // The failed attempt with the unknown field left the appended row usable, so the same row is
    // filled and posted here.
    EXPECT_TRUE(LoadFileToBlob(path, t, QStringLiteral("updf_blob"), 2));
    t.setFieldValue(QStringLiteral("updf_filename"), QStringLiteral("harmadik.exe"));
    t.setFieldValue(QStringLiteral("updf_status"), QStringLiteral("new"));
    t.post();
    t.close();
    // Put at the front because "harmadik.exe" sorts before "kd.exe".
    want.insert(want.begin(), {"harmadik.exe", "new", {}, "new bytes"});
    EXPECT_EQ(rows(), want) << show(rows());
}

} // namespace
