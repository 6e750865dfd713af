// The partner cleanup against the private server: what is marked, what the memo and the saved
// file say, the boxes, and that the log and the database agree when a marking fails.

#include "data/udmDorvak.h"
#include "loading/Partnertisztitas.h"
#include "platform/os/Clock.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <memory>

using ui::Answer;
using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

const QString kQuestion = QStringLiteral("Valóban szeretné a nem bontható partnereket törölni?");
const QString kDone = QStringLiteral("A partnerek tisztítása megtörtént!");
const QString kSave = QStringLiteral("Mentsük el a törölt partnerek azonosítóit?");

/// A memo that also remembers every clear and append in order.
class RecordingMemo final : public ui::Memo
{
public:
    void clear() override
    {
        m_lines.clear();
        history << QStringLiteral("clear");
    }
    void append(const QString& line) override
    {
        m_lines << line;
        history << line;
    }
    QStringList lines() const override { return m_lines; }
    QStringList history;

private:
    QStringList m_lines;
};

class PartnerCleanupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db = m_dir.file(QStringLiteral("posta.fdb"));
        testenv::createMainDatabase(m_db);
        testenv::writeKdIni(m_dir.path(), m_db);
        m_dm = std::make_unique<TdmDorvak>(m_dir.path());
        os::Clock::setFixed(QDateTime(QDate(2026, 12, 20), QTime(11, 30, 0)));
    }
    void TearDown() override
    {
        os::Clock::setFixed(std::nullopt);
        m_dm.reset();
        testenv::dropDatabase(m_db);
    }

    void connect()
    {
        ASSERT_TRUE(m_dm->ADOConnection());
        ASSERT_TRUE(m_dm->adocKD.isOpen());
    }

    /// "id:status" of every partner by id, read through a connection of its own.
    QStringList statuses()
    {
        const QString out =
            testenv::isql(m_db, QStringLiteral("set heading off;\nselect part_id || ':' || "
                                               "coalesce(part_status, '-') from part order by "
                                               "part_id;\n"));
        QStringList rows;
        for (const QString& line : out.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                rows << line.trimmed();
        return rows;
    }
    /// The partners marked "DE" now, as the memo would list them, by id.
    QStringList deletedIds()
    {
        QStringList ids;
        for (const QString& row : statuses())
            if (row.endsWith(QLatin1String(":DE")))
                ids << row.section(QLatin1Char(':'), 0, 0);
        return ids;
    }

    /// Checks that the memo's "Partner törlése:#" lines name exactly the partners the database
    /// holds as marked now (6 was marked before the run); returns those ids.
    QStringList expectLogMatchesDatabase(const ui::StringMemo& memo)
    {
        QStringList logged;
        for (const QString& line : memo.lines().mid(1))
            logged << line.section(QLatin1Char('#'), 1);
        QStringList marked = deletedIds();
        marked.removeAll(QStringLiteral("6"));
        EXPECT_EQ(logged, marked);
        return marked;
    }

    QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    testenv::TempDir m_dir;
    QString m_db;
    std::unique_ptr<TdmDorvak> m_dm;
    ui::ScriptedDialogs m_dialogs;
};

TEST(PartnerAddress, OnlyAMissingAddressCannotBeSplit)
{
    EXPECT_TRUE(loading::isAddressNotSplittable(QString(), QString()));
    EXPECT_TRUE(loading::isAddressNotSplittable(QString(), QStringLiteral("   ")));
    EXPECT_TRUE(loading::isAddressNotSplittable(QStringLiteral("  "), QString()));
    EXPECT_TRUE(loading::isAddressNotSplittable(QStringLiteral("\t"), QStringLiteral(" \r\n")));
    // Only what Kovador's trimming takes away counts as blank.
    EXPECT_FALSE(loading::isAddressNotSplittable(QStringLiteral("\u00A0"), QString()));
    EXPECT_FALSE(loading::isAddressNotSplittable(QStringLiteral("Pf. 123"), QString()));
    EXPECT_FALSE(loading::isAddressNotSplittable(QStringLiteral("Petőfi Sándor utca 12/A"), QString()));
    EXPECT_FALSE(loading::isAddressNotSplittable(QStringLiteral("Fő u."), QStringLiteral("5")));
    // Neither a type of public place nor a post-office box: kept all the same.
    EXPECT_FALSE(loading::isAddressNotSplittable(QStringLiteral("Kossuth"), QStringLiteral("3")));
    EXPECT_FALSE(loading::isAddressNotSplittable(QString(), QStringLiteral("12")));
}

TEST_F(PartnerCleanupTest, MarksCountryOneWithoutAddressLogsAndSaves)
{
    connect();
    const QString saved = m_dir.file(QStringLiteral("log.txt"));
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextFileName(saved);
    RecordingMemo memo;

    loading::Partnertisztitas(*m_dm, memo);

    // 3: country 1, street null, house number blanks. Kept: 1, 2 (addresses), 4 (Pf. 123),
    // 5 (country 36, empty), 7 ("OK"). 6 was "DE" already: not counted, not logged.
    EXPECT_EQ(statuses(), (QStringList{"1:-", "2:-", "3:DE", "4:-", "5:-", "6:DE", "7:OK"}));
    EXPECT_EQ(memo.history,
              (QStringList{"Partnerek lekérdezése...", "clear",
                           "Partnerek egyenkénti vizsgálata, összesen:6 db", "Partner törlése:#3"}));
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Confirmation, kQuestion, Buttons::YesNo},
                                                   {BoxKind::Information, kDone, Buttons::Ok},
                                                   {BoxKind::Information, kSave, Buttons::YesNo}}));
    EXPECT_EQ(m_dialogs.fileQuestions(), QStringList{"save:kdtisztit20261220113000.txt"});
    EXPECT_EQ(fileBytes(saved), QByteArray("Partnerek egyenk\xE9nti vizsg\xE1lata, \xF6sszesen:6 db\r\n"
                                           "Partner t\xF6rl\xE9se:#3\r\n"));
    EXPECT_EQ(m_dialogs.unanswered(), 0);
    // The shared query and the connection are as they were.
    EXPECT_FALSE(m_dm->fdcnPOSTA.inTransaction());
    EXPECT_FALSE(m_dm->adoqTemp.isUnidirectional());
    EXPECT_FALSE(m_dm->adoqTemp.isOpen());
}

TEST_F(PartnerCleanupTest, NothingToMarkStillEndsWithBothBoxesAndTheCountLineAlone)
{
    connect();
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextAnswer(Answer::No);
    RecordingMemo memo;
    loading::Partnertisztitas(*m_dm, memo);
    ASSERT_EQ(deletedIds(), (QStringList{"3", "6"}));

    // A second run finds nothing new; the memo starts again and the file holds the count only.
    m_dialogs.clear();
    const QString saved = m_dir.file(QStringLiteral("again.txt"));
    QFile::remove(saved);
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextFileName(saved);
    loading::Partnertisztitas(*m_dm, memo);

    EXPECT_EQ(deletedIds(), (QStringList{"3", "6"}));
    EXPECT_EQ(memo.lines(), QStringList{"Partnerek egyenkénti vizsgálata, összesen:5 db"});
    EXPECT_EQ(m_dialogs.texts(), (QStringList{kQuestion, kDone, kSave}));
    EXPECT_EQ(fileBytes(saved), QByteArray("Partnerek egyenk\xE9nti vizsg\xE1lata, \xF6sszesen:5 db\r\n"));
}

TEST_F(PartnerCleanupTest, SavingAskedButDeclinedOrCancelledWritesNothing)
{
    connect();
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextAnswer(Answer::No);
    ui::StringMemo memo;
    loading::Partnertisztitas(*m_dm, memo);
    EXPECT_EQ(m_dialogs.texts(), (QStringList{kQuestion, kDone, kSave}));
    EXPECT_TRUE(m_dialogs.fileQuestions().isEmpty());
    EXPECT_EQ(memo.lines(),
              (QStringList{"Partnerek egyenkénti vizsgálata, összesen:6 db", "Partner törlése:#3"}));

    m_dialogs.clear();
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextCancel();
    loading::Partnertisztitas(*m_dm, memo);
    EXPECT_EQ(m_dialogs.fileQuestions(), QStringList{"save:kdtisztit20261220113000.txt"});
    EXPECT_EQ(m_dialogs.pendingAnswers(), 0u);
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.txt")}), QStringList());
}

TEST_F(PartnerCleanupTest, DoesNothingWithoutTheOleDbConnectionOrWithoutYes)
{
    // Not connected: not even the question.
    ui::StringMemo memo({QStringLiteral("earlier line")});
    loading::Partnertisztitas(*m_dm, memo);
    EXPECT_TRUE(m_dialogs.boxes().empty());
    EXPECT_EQ(memo.lines(), QStringList{"earlier line"});

    // Connected, but adocKD closed again.
    connect();
    m_dm->adocKD.close();
    ASSERT_TRUE(m_dm->fdcnPOSTA.isOpen());
    loading::Partnertisztitas(*m_dm, memo);
    EXPECT_TRUE(m_dialogs.boxes().empty());

    // Open, answered No: the question and nothing else.
    m_dm->adocKD.open();
    m_dialogs.setNextAnswer(Answer::No);
    loading::Partnertisztitas(*m_dm, memo);
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Confirmation, kQuestion, Buttons::YesNo}}));
    EXPECT_EQ(memo.lines(), QStringList{"earlier line"});
    EXPECT_EQ(deletedIds(), QStringList{"6"});
}

// A marking refused by the server half-way: what was marked before stays marked and is logged,
// the refused partner is neither, and the error leaves the routine with the server's text.
TEST_F(PartnerCleanupTest, FailingMarkingKeepsEarlierMarksAndTheLogInStep)
{
    QString sql =
        QStringLiteral("set term ^;\nexecute block as declare i integer = 101; begin\n"
                       "while (i <= 130) do begin\n"
                       "insert into part (part_id, part_nev, part_lorsz_id, part_lutca, part_lhazszam) "
                       "values (:i, 'Üres ' || :i, 1, case when mod(:i, 2) = 0 then null else '' end, "
                       "' ');\ni = i + 1; end end^\nset term ;^\ncommit;\n"
                       "create exception partner_locked 'A 117-es partner zarolt';\n"
                       "set term ^;\ncreate trigger part_lock for part before update as begin\n"
                       "if (new.part_id = 117) then exception partner_locked; end^\nset term ;^\n"
                       "commit;\n");
    testenv::isql(m_db, sql);
    connect();
    m_dialogs.setNextAnswer(Answer::Yes);
    ui::StringMemo memo;
    // Small groups, so the error meets both committed groups and a group still open.
    const loading::PartnerBatching batching{4, 60000};

    try {
        loading::Partnertisztitas(*m_dm, memo, batching);
        FAIL() << "the refused marking did not leave the routine";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("A 117-es partner zarolt"))) << e.what();
    }

    const QStringList marked = expectLogMatchesDatabase(memo);
    EXPECT_FALSE(marked.contains(QStringLiteral("117")));
    // The table is read in the order it was filled: 3 and 101 to 116 came before 117.
    EXPECT_EQ(marked.size(), 17) << marked.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(memo.lines().value(0), QStringLiteral("Partnerek egyenkénti vizsgálata, összesen:36 db"));
    // No completion box, and the connection is free for the next operation.
    EXPECT_EQ(m_dialogs.texts(), QStringList{kQuestion});
    EXPECT_FALSE(m_dm->fdcnPOSTA.inTransaction());
    m_dm->adoqTemp.setSql(QStringLiteral("select count(*) from part where part_status = 'DE'"));
    m_dm->adoqTemp.open();
    EXPECT_EQ(m_dm->adoqTemp.value(0).toInt(), 18);
}

// A commit refused by the server: the markings it would have made permanent are not logged,
// whether it is the commit of a group (125) or the last one (130), which also ends the
// transaction.
class RefusedCommitTest : public PartnerCleanupTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(RefusedCommitTest, LeavesNoLineOfItsMarkings)
{
    const QString refused = QString::number(GetParam());
    testenv::isql(m_db,
                  QStringLiteral("set term ^;\nexecute block as declare i integer = 101; begin\n"
                                 "while (i <= 130) do begin\n"
                                 "insert into part (part_id, part_lorsz_id) values (:i, 1);\n"
                                 "i = i + 1; end end^\nset term ;^\ncommit;\n"
                                 "create exception commit_refused 'A partner nem torolheto';\n"
                                 "set term ^;\ncreate trigger part_commit on transaction commit as begin\n"
                                 "if (exists(select 1 from part where part_id = %1 and part_status = 'DE')) "
                                 "then exception commit_refused; end^\nset term ;^\ncommit;\n")
                      .arg(refused));
    connect();
    m_dialogs.setNextAnswer(Answer::Yes);
    ui::StringMemo memo;

    // Marked in this order: 3, 101 to 130; commits after every fourth and at the end.
    try {
        loading::Partnertisztitas(*m_dm, memo, loading::PartnerBatching{4, 60000});
        FAIL() << "the refused commit did not leave the routine";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("A partner nem torolheto"))) << e.what();
    }

    const QStringList marked = expectLogMatchesDatabase(memo);
    EXPECT_FALSE(marked.contains(refused));
    EXPECT_TRUE(marked.contains(QStringLiteral("101")));
    EXPECT_EQ(m_dialogs.texts(), QStringList{kQuestion});
    EXPECT_FALSE(m_dm->fdcnPOSTA.inTransaction());
}

INSTANTIATE_TEST_SUITE_P(GroupOrLast, RefusedCommitTest, ::testing::Values(125, 130));

// Events are let through after each row, and the walk sees the table as it was when it began
// (also across its own intermediate commits): a partner another user adds meanwhile is neither
// counted nor marked.
TEST_F(PartnerCleanupTest, EventsRunDuringTheWalkWhichKeepsItsSnapshot)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Enough rows that the server is still inside the table when the event runs.
    testenv::isql(m_db, QStringLiteral("set term ^;\nexecute block as declare i integer = 1001; begin\n"
                                       "while (i <= 6000) do begin\n"
                                       "insert into part (part_id, part_lorsz_id, part_lutca, part_lhazszam) "
                                       "values (:i, 1, 'Fő u.', :i);\ni = i + 1; end end^\n"
                                       "set term ;^\ncommit;\n"));
    connect();
    m_dialogs.setNextAnswer(Answer::Yes);
    m_dialogs.setNextAnswer(Answer::No);
    RecordingMemo memo;
    QStringList seenByEvent;
    QTimer::singleShot(0, [&] {
        seenByEvent = m_dialogs.texts();
        testenv::isql(m_db, QStringLiteral("insert into part (part_id, part_lorsz_id) values (9000, 1);\n"
                                           "commit;\n"));
    });

    loading::Partnertisztitas(*m_dm, memo, loading::PartnerBatching{1, 0});

    EXPECT_EQ(seenByEvent, QStringList{kQuestion});
    EXPECT_EQ(memo.lines(),
              (QStringList{"Partnerek egyenkénti vizsgálata, összesen:5006 db", "Partner törlése:#3"}));
    EXPECT_EQ(deletedIds(), (QStringList{"3", "6"}));
    EXPECT_TRUE(statuses().contains(QStringLiteral("9000:-")));
}

} // namespace
