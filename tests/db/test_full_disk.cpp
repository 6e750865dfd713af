// Writes into a folder that runs full midway, and the long jobs' check of the room they need,
// on small tmpfs mounts the test makes (as root) and removes again.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "grid/GridExport.h"
#include "loading/PostaPont.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/Firebird30.h"
#include "maintenance/Relocation.h"
#include "maintenance/Separation.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/ErrorSentences.h"
#include "platform/db/Query.h"
#include "platform/os/Clock.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/IniFile.h"
#include "platform/os/RecordingShell.h"
#include "platform/os/TextFile.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/SmallMount.h"
#include "support/TestEnv.h"
#include "tools/Statistics.h"
#include "updates/UpdateFile.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

using ui::Answer;
using ui::BoxKind;

namespace {

using testenv::SmallMount;

class NullMemo final : public ui::Memo
{
public:
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override { m_lines << line; }
    QStringList lines() const override { return m_lines; }

private:
    QStringList m_lines;
};

/// A memo that runs an action once when a line holding a given text arrives (or once when it is
/// cleared), so a test can take the room away at that very step.
class HookMemo final : public ui::Memo
{
public:
    void clear() override
    {
        m_lines.clear();
        if (m_onClear)
            std::exchange(m_onClear, {})();
    }
    void append(const QString& line) override
    {
        m_lines << line;
        if (m_action && line.contains(m_trigger))
            std::exchange(m_action, {})();
    }
    QStringList lines() const override { return m_lines; }
    /// `action` runs at the next clear(): the relocation clears its memo as its restore begins.
    void onClear(std::function<void()> action) { m_onClear = std::move(action); }
    void onLine(const QString& trigger, std::function<void()> action)
    {
        m_trigger = trigger;
        m_action = std::move(action);
    }

private:
    QStringList m_lines;
    QString m_trigger;
    std::function<void()> m_onClear;
    std::function<void()> m_action;
};

/// The folder-is-full text for `folder`, up to its free room.
QRegularExpression fullText(const QString& folder)
{
    return QRegularExpression(
        QRegularExpression::escape(QStringLiteral("A(z) „%1” mappa megtelt (").arg(folder)) +
        QStringLiteral("\\d+ [KM]B szabad\\)\\."));
}

class FullDiskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testenv::ensureApplication();
        m_mount = std::make_unique<SmallMount>(m_dir.file(QStringLiteral("small")), 24 * 1024 * 1024);
        if (!m_mount->mounted())
            GTEST_SKIP() << "a tmpfs can't be mounted here (" << m_mount->refusal().toStdString()
                         << "): the full-disk cases need root";
        os::Clock::setFixed(QDateTime(QDate(2026, 3, 14), QTime(9, 5, 7)));
    }
    void TearDown() override
    {
        m_dm.reset();
        for (const QString& db : m_databases)
            testenv::dropDatabase(db);
        os::Clock::setFixed(std::nullopt);
        m_mount.reset();
    }

    /// A main database at `path` and a connected data module on it.
    void start(const QString& path)
    {
        testenv::createMainDatabase(path);
        m_databases << path;
        m_main = path;
        testenv::writeKdIni(m_program.path(), path);
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        m_dm->Memo1Sink = &m_memo;
    }

    /// The text of the error `job` throws.
    static QString errorOf(const std::function<void()>& job)
    {
        try {
            job();
        } catch (const std::exception& e) {
            return db::errorText(e);
        }
        ADD_FAILURE() << "no error";
        return {};
    }

    testenv::TempDir m_dir;
    testenv::TempDir m_program;
    std::unique_ptr<SmallMount> m_mount;
    std::unique_ptr<TdmDorvak> m_dm;
    QStringList m_databases;
    QString m_main;
    NullMemo m_memo;
    ui::ScriptedDialogs m_dialogs;
};

TEST_F(FullDiskTest, ABackupIntoAFullFolderNamesItAndLeavesNoFile)
{
    start(m_dir.file(QStringLiteral("posta.gdb")));
    m_mount->fill(8 * 1024);
    const QString backup = m_mount->file(QStringLiteral("dorvak.gbk"));
    const QString text = errorOf([&] { m_dm->BackupDatabase(m_main, backup, nullptr); });
    EXPECT_TRUE(fullText(m_mount->path()).match(text).hasMatch()) << text.toStdString();
    // The server's text is followed by what to do, in Hungarian.
    EXPECT_TRUE(text.contains(QLatin1Char('\n') + db::errorSentence(db::ErrorKind::DiskFull)))
        << text.toStdString();
    EXPECT_EQ(m_mount->entries(), QStringList{QStringLiteral("filler")});
}

TEST_F(FullDiskTest, ARestoreIntoAFolderThatRunsFullNamesItAndLeavesNoDatabase)
{
    start(m_dir.file(QStringLiteral("posta.gdb")));
    const QString backup = m_dir.file(QStringLiteral("dorvak.gbk"));
    m_dm->BackupDatabase(m_main, backup, nullptr);
    m_mount->fill(256 * 1024);
    const QString restored = m_mount->file(QStringLiteral("posta2.gdb"));
    const QString text = errorOf([&] { m_dm->RestoreDatabase(backup, restored, nullptr); });
    EXPECT_TRUE(fullText(m_mount->path()).match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1Char('\n') + db::errorSentence(db::ErrorKind::DiskFull)))
        << text.toStdString();
    EXPECT_EQ(m_mount->entries(), QStringList{QStringLiteral("filler")});
}

TEST_F(FullDiskTest, AnUploadIntoADatabaseWhoseFolderRunsFullSaysSoAndStoresNothing)
{
    start(m_mount->file(QStringLiteral("posta.gdb")));
    const QString upload = m_dir.file(QStringLiteral("prog.exe"));
    {
        QFile f(upload);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(testenv::randomBytes(6 * 1024 * 1024, 7));
    }
    m_mount->fill(2 * 1024 * 1024);
    updates::UpdateFile(*m_dm, upload);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    const QString text = m_dialogs.boxes().front().text;
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("Fájl feltöltési hiba!: A(z) „%1” mappa megtelt (").arg(m_mount->path())))
        << text.toStdString();
    QFile::remove(m_mount->file(QStringLiteral("filler")));
    db::Connection check;
    check.setParams(testenv::params(m_main));
    db::Query q(&check);
    q.setSql(QStringLiteral("select count(*) from updf"));
    q.open();
    EXPECT_EQ(q.value(0).toInt(), 0);
    q.close();
    check.close();
}

// The text files the program writes by itself keep their earlier content whole.
TEST_F(FullDiskTest, TextFilesAndKdIniKeepTheirEarlierContentWhenTheFolderRunsFull)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& path)> write;
    };
    const QString big(512 * 1024, QLatin1Char('x'));
    const std::vector<Case> cases{
        {"csomagpont.sql",
         [&](const QString& path) {
             os::writeTextLines(path, {big, big, big});
         }},
        {"statisztika.txt",
         [&](const QString& path) {
             os::writeTextLines(path, {big, big});
         }},
        {"kd.ini",
         [&](const QString& path) {
             os::IniFile(path).writeString(QStringLiteral("kdservice"), QStringLiteral("note"), big);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_mount->file(QString::fromLatin1(c.name));
        const QByteArray before = "[database]\r\ndbtype=FB\r\n";
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(before);
        }
        m_mount->fill(64 * 1024);
        const QString text = errorOf([&] { c.write(path); });
        EXPECT_TRUE(fullText(m_mount->path()).match(text).hasMatch()) << text.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        QStringList expected{QString::fromLatin1(c.name), QStringLiteral("filler")};
        expected.sort();
        EXPECT_EQ(m_mount->entries(), expected);
        QFile::remove(m_mount->file(QStringLiteral("filler")));
        QFile::remove(path);
    }
}

/// "Nincs elég szabad hely a(z) F mappában: kb. N MB kell, M MB szabad."
QRegularExpression roomShort(const QString& folder)
{
    return QRegularExpression(
        QStringLiteral("^") +
        QRegularExpression::escape(
            QStringLiteral("Nincs elég szabad hely a(z) %1 mappában: kb. ").arg(folder)) +
        QStringLiteral("(\\d+) MB kell, (\\d+) MB szabad\\.$"));
}

TEST_F(FullDiskTest, TheRebuildAndTheRestoreStopBeforeWritingWhenTheFolderLacksTheRoom)
{
    start(m_mount->file(QStringLiteral("posta.gdb")));
    const QString backup = m_dir.file(QStringLiteral("outside.gbk"));
    m_dm->BackupDatabase(m_main, backup, nullptr);
    const qint64 size = QFileInfo(m_main).size();
    const qint64 backupSize = QFileInfo(backup).size();

    struct Case
    {
        const char* name;
        qint64 leave; ///< the free room: enough for one copy, not for the job
        std::function<void()> run;
    };
    maintenance::DatabaseState state;
    QString box = backup;
    const std::vector<Case> cases{
        {"rebuild", size + size / 4, [&] { maintenance::BackupAndRestore(*m_dm, state); }},
        {"restore", backupSize / 2, [&] { maintenance::restoreFromPage(*m_dm, box); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_mount->file(QStringLiteral("filler")));
        m_mount->fill(c.leave);
        const QStringList before = m_mount->entries();
        m_dialogs.clear();
        m_dialogs.setNextAnswer(Answer::Yes);
        app::guarded(c.run);
        ASSERT_EQ(m_dialogs.boxes().size(), 2u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        const auto& shown = m_dialogs.boxes().back();
        EXPECT_EQ(shown.kind, BoxKind::Error);
        const auto match = roomShort(m_mount->path()).match(shown.text);
        ASSERT_TRUE(match.hasMatch()) << shown.text.toStdString();
        EXPECT_GT(match.captured(1).toLongLong(), match.captured(2).toLongLong());
        EXPECT_EQ(m_mount->entries(), before);
        EXPECT_FALSE(state.disconnected);
    }
}

// Each job adds up what it writes in every folder it writes to: one copy's room is not enough
// where it writes two, and the attachment database's own folder counts for itself.
TEST_F(FullDiskTest, TheSeparationTheRelocationAndTheConversionStopBeforeWritingWhenAFolderLacksTheRoom)
{
    struct Case
    {
        const char* name;
        bool mainOnMount;
        bool archiveOnMount; ///< a second database (the attachment or archive) on the mount
        /// The free room left on the mount, from the sizes of the main and the other database.
        std::function<qint64(qint64 main, qint64 other)> leave;
        int boxes; ///< the room's box among them, last
        std::function<void(TdmDorvak&, const QString& main, const QString& other,
                           maintenance::DatabaseState&)>
            run;
    };
    const std::vector<Case> cases{
        // Two copies, a backup and a rebuild beside the main database: one copy's room is short.
        {"separation", true, false, [](qint64 main, qint64) { return main + main / 2; }, 1,
         [&](TdmDorvak& dm, const QString&, const QString&, maintenance::DatabaseState& state) {
             maintenance::Szetvalasztas(dm, m_memo, state, std::chrono::milliseconds(200));
         }},
        // The backup and rebuild of the active database beside it.
        {"relocation beside", true, true, [](qint64 main, qint64) { return main + main / 2; }, 1,
         [&](TdmDorvak& dm, const QString& main, const QString& other, maintenance::DatabaseState& state) {
             maintenance::Athelyezes(dm, main, other, state);
         }},
        // The attachment database in a folder of its own grows by what the active one holds.
        {"relocation apart", false, true, [](qint64 main, qint64) { return main / 2; }, 1,
         [&](TdmDorvak& dm, const QString& main, const QString& other, maintenance::DatabaseState& state) {
             maintenance::Athelyezes(dm, main, other, state);
         }},
        // Both databases' backups and rebuilds: the main one's and the archive's backup would fit.
        {"conversion", true, true, [](qint64 main, qint64 other) { return 2 * main + other; }, 2,
         [&](TdmDorvak& dm, const QString&, const QString&, maintenance::DatabaseState& state) {
             dm.serverVersionStandIn = QStringLiteral("WI-V2.5.9.27139 Firebird 2.5");
             maintenance::Firebird30(dm, state, std::chrono::milliseconds(200));
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const QString name = QStringLiteral("posta%1.gdb").arg(round);
        const QString main = c.mainOnMount ? m_mount->file(name) : m_dir.file(name);
        const QString other =
            c.archiveOnMount ? m_mount->file(QStringLiteral("mell%1.gdb").arg(round)) : main;
        testenv::createMainDatabase(main);
        m_databases << main;
        if (other != main) {
            testenv::createArchiveDatabase(other);
            m_databases << other;
        }
        testenv::writeKdIni(m_program.path(), main, other);
        m_dm.reset();
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        m_dm->Memo1Sink = &m_memo;

        QFile::remove(m_mount->file(QStringLiteral("filler")));
        m_mount->fill(c.leave(QFileInfo(main).size(), other != main ? QFileInfo(other).size() : 0));
        const QStringList before = m_mount->entries();
        const QStringList beforeOutside = QDir(m_dir.path()).entryList(QDir::Files, QDir::Name);
        m_dialogs.clear();
        m_dialogs.setNextAnswer(Answer::Yes);
        maintenance::DatabaseState state;
        app::guarded([&] { c.run(*m_dm, main, other, state); });
        ASSERT_EQ(m_dialogs.boxes().size(), size_t(c.boxes))
            << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        const auto& shown = m_dialogs.boxes().back();
        EXPECT_EQ(shown.kind, BoxKind::Error);
        const auto match = roomShort(m_mount->path()).match(shown.text);
        ASSERT_TRUE(match.hasMatch()) << shown.text.toStdString();
        EXPECT_GT(match.captured(1).toLongLong(), match.captured(2).toLongLong());
        EXPECT_EQ(m_mount->entries(), before);
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files, QDir::Name), beforeOutside);
        EXPECT_FALSE(state.disconnected);
        EXPECT_TRUE(state.movedAway.isEmpty());
        EXPECT_TRUE(m_dm->bConnection);
        // The next case has the mount's room to itself.
        m_dm.reset();
        for (const QString& db : m_databases)
            testenv::dropDatabase(db);
        m_databases.clear();
        QFile::remove(m_mount->file(QStringLiteral("filler")));
    }
}

/// `rows` attachments of 8,000 bytes each in IKTS, after its fixture rows.
void addAttachments(const QString& database, int rows)
{
    testenv::isql(database, QStringLiteral("set term ^;\nexecute block as declare i integer = 100; begin\n"
                                           "while (i < %1) do begin insert into ikts values (:i, 'IKT-' || "
                                           ":i, 'levél ' || :i, rpad('', 8000, 'PDF-' || :i)); i = i + 1; "
                                           "end end^\nset term ;^\ncommit;\n")
                                .arg(100 + rows));
}

int countOf(const QString& database, const QString& table)
{
    db::Connection c;
    c.setParams(testenv::params(database));
    db::Query q(&c);
    q.setSql(QStringLiteral("select count(*) from ") + table);
    q.open();
    const int n = q.value(0).toInt();
    q.close();
    c.close();
    return n;
}

// The copies are taken after the room check: the room goes while they are made.
TEST_F(FullDiskTest, TheSeparationsCopiesIntoAFolderThatRunsFullNameItAndLeaveTheMainDatabaseWhole)
{
    struct Case
    {
        const char* name;
        double leave;       ///< the room left once the copies begin, in the main database's sizes
        QStringList copies; ///< the complete copies left beside it
    };
    const std::vector<Case> cases{
        {"safety copy", 0.5, {}},
        {"archive copy", 1.5, {QStringLiteral("div_kd_mentes20260314090507.gdb")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(m_mount->file(QStringLiteral("posta.gdb")));
        const int rows = countOf(m_main, QStringLiteral("ikts"));
        HookMemo memo;
        memo.onLine(QStringLiteral("Adatbázis másolat készítése"),
                    [&] { m_mount->fill(qint64(double(QFileInfo(m_main).size()) * c.leave)); });
        maintenance::DatabaseState state;
        m_dialogs.clear();
        EXPECT_TRUE(app::guarded([&] {
            EXPECT_FALSE(maintenance::Szetvalasztas(*m_dm, memo, state, std::chrono::milliseconds(200)));
        }));
        EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        const QString log = memo.lines().join(QLatin1Char('\n'));
        EXPECT_TRUE(fullText(m_mount->path()).match(log).hasMatch()) << log.toStdString();
        QStringList expected = QStringList{QStringLiteral("filler"), QStringLiteral("posta.gdb")} + c.copies;
        expected.sort();
        EXPECT_EQ(m_mount->entries(), expected);
        EXPECT_EQ(countOf(m_main, QStringLiteral("ikts")), rows);
        EXPECT_EQ(countOf(m_main, QStringLiteral("kezbblob")), 1);
        m_dm.reset();
        for (const QString& db : m_databases)
            testenv::dropDatabase(db);
        m_databases.clear();
        for (const QString& name : m_mount->entries())
            QFile::remove(m_mount->file(name));
    }
}

// The relocation's writers: the moved rows into the attachment database, the reduced
// database's backup and its restore. Each runs out of room midway.
TEST_F(FullDiskTest, TheRelocationIntoAFolderThatRunsFullNamesItAndKeepsWhatItHeld)
{
    enum class Step { Moves, Backup, Restore };
    struct Case
    {
        const char* name;
        Step step;
        QStringList left; ///< the mount's files afterwards, besides the filler
    };
    const std::vector<Case> cases{
        {"moves", Step::Moves, {QStringLiteral("mell.gdb")}},
        {"backup", Step::Backup, {QStringLiteral("kd_temp.gbk"), QStringLiteral("posta.gdb")}},
        // The reduced database stays set aside, whole, beside the complete backup.
        {"restore", Step::Restore, {QStringLiteral("kd_temp.gbk"), QStringLiteral("posta_old.gdb")}},
    };
    const QByteArray earlierBackup = "the earlier run's backup";
    // Room for the active database, its backup and its rebuilt copy.
    SmallMount big(m_dir.file(QStringLiteral("big")), 96 * 1024 * 1024);
    ASSERT_TRUE(big.mounted()) << big.refusal().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The moves fill the attachment database's folder; the backup and restore the active one's.
        const bool activeOnMount = c.step != Step::Moves;
        const QString active =
            activeOnMount ? big.file(QStringLiteral("posta.gdb")) : m_dir.file(QStringLiteral("posta.gdb"));
        const QString attachment =
            activeOnMount ? m_dir.file(QStringLiteral("mell.gdb")) : big.file(QStringLiteral("mell.gdb"));
        testenv::createMainDatabase(active);
        testenv::createArchiveDatabase(attachment);
        m_databases << active << attachment << maintenance::relocationOldFile(active);
        addAttachments(active, 200);
        // What stays in the active database: its backup and restore take some time to write.
        testenv::isql(active, QStringLiteral("create table bulk (b blob);\ncommit;\nset term ^;\nexecute "
                                             "block as declare i integer = 0; begin\nwhile (i < 1500) do "
                                             "begin insert into bulk values (rpad('', 8000, 'B' || :i)); "
                                             "i = i + 1; end end^\nset term ;^\ncommit;\n"));
        if (c.step == Step::Backup) {
            QFile f(maintenance::relocationBackupFile(active));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(earlierBackup);
        }
        const int rows = countOf(active, QStringLiteral("ikts"));
        const int rowsThere = countOf(attachment, QStringLiteral("ikts"));

        TdmDorvak dm(m_program.path());
        dm.dbtype = QStringLiteral("FB");
        dm.servername = testenv::host();
        dm.port = testenv::port();
        dm.user_name = testenv::user();
        dm.password = testenv::password();
        HookMemo memo;
        dm.memoAthelyezesSink = &memo;
        bool filled = false;
        // The moves lose the room at their first row; the backup with the last table's row,
        // keeping a little for the active database's own pages of the moves; the restore as
        // it begins, with less room than the rebuilt copy needs.
        auto takeTheRoom = [&](const QString& status) {
            if (filled || c.step == Step::Restore ||
                (c.step == Step::Backup && !status.startsWith(QLatin1String("KEZBBLOB:"))))
                return;
            filled = true;
            big.fill(c.step == Step::Moves ? 0 : 2 * 1024 * 1024);
        };
        if (c.step == Step::Restore)
            memo.onClear([&] {
                filled = true;
                big.fill(4 * 1024 * 1024);
            });
        maintenance::DatabaseState state;
        m_dialogs.clear();
        app::guarded([&] { maintenance::Athelyezes(dm, active, attachment, state, takeTheRoom); });
        ASSERT_TRUE(filled);
        ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        const QString text = m_dialogs.boxes().front().text;
        EXPECT_TRUE(fullText(big.path()).match(text).hasMatch()) << text.toStdString();
        QStringList expected = QStringList{QStringLiteral("filler")} + c.left;
        expected.sort();
        EXPECT_EQ(big.entries(), expected);
        QFile::remove(big.file(QStringLiteral("filler")));
        switch (c.step) {
        case Step::Moves:
            // The table did not move: all of it where it was, none of it there.
            EXPECT_TRUE(text.contains(QStringLiteral("\nNem áthelyezett tábla: IKTS (")))
                << text.toStdString();
            EXPECT_EQ(countOf(active, QStringLiteral("ikts")), rows);
            EXPECT_EQ(countOf(attachment, QStringLiteral("ikts")), rowsThere);
            break;
        case Step::Backup: {
            // The moves hold; the earlier backup stays until a complete one replaces it.
            EXPECT_EQ(countOf(attachment, QStringLiteral("ikts")), rowsThere + rows);
            QFile f(maintenance::relocationBackupFile(active));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), earlierBackup);
            break;
        }
        case Step::Restore: {
            // The moves hold, and the box says where the reduced database and its backup lie.
            const QString oldFile = maintenance::relocationOldFile(active);
            EXPECT_EQ(countOf(attachment, QStringLiteral("ikts")), rowsThere + rows);
            EXPECT_TRUE(text.contains(
                QStringLiteral("Az áthelyezés utáni adatbázis itt található: %1\nA mentést ez az állomány "
                               "tartalmazza: %2")
                    .arg(oldFile, maintenance::relocationBackupFile(active))))
                << text.toStdString();
            EXPECT_EQ(countOf(oldFile, QStringLiteral("bulk")), 1500);
            EXPECT_EQ(state.movedAway, QStringList{active});
            break;
        }
        }
        for (const QString& db : m_databases)
            testenv::dropDatabase(db);
        m_databases.clear();
        for (const QString& name : big.entries())
            QFile::remove(big.file(name));
    }
}

// "Mentés" of the package points and "Statisztika mentése" as the pages run them: the folder
// the operator chose runs full, no success box, the earlier file keeps its bytes.
TEST_F(FullDiskTest, SavingThePackagePointsAndTheStatisticsIntoAFullFolderKeepsTheEarlierFile)
{
    TdmDorvak dm(m_program.path());
    dm.dbtype = QStringLiteral("FB");
    const QStringList lines(3, QString(512 * 1024, QLatin1Char('x')));
    struct Case
    {
        const char* name;
        QString file;
        std::function<void()> save;
    };
    const std::vector<Case> cases{
        {"csomagpont.sql", QStringLiteral("csomagpont.sql"), [&] { loading::SavePostaPont(lines); }},
        {"statistics", tools::statisticsFileName(dm.dbtype, TimeStamp(os::Clock::now())),
         [&] { tools::SaveStatistics(dm, lines); }},
    };
    const QByteArray before = "earlier\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_mount->file(c.file);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(before);
        }
        m_mount->fill(64 * 1024);
        m_dialogs.clear();
        m_dialogs.setNextFolder(m_mount->path());
        app::guarded(c.save);
        ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(m_dialogs.boxes().front().kind, BoxKind::Error);
        const QString text = m_dialogs.boxes().front().text;
        EXPECT_TRUE(fullText(m_mount->path()).match(text).hasMatch()) << text.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        QStringList expected{c.file, QStringLiteral("filler")};
        expected.sort();
        EXPECT_EQ(m_mount->entries(), expected);
        QFile::remove(m_mount->file(QStringLiteral("filler")));
        QFile::remove(path);
    }
}

TEST_F(FullDiskTest, AnExportIntoAFullTemporaryFolderNamesItLeavesNothingAndOpensNothing)
{
    start(m_dir.file(QStringLiteral("posta.fdb")));
    // Far more rows than the room left: a few megabytes of text.
    testenv::isql(m_main,
                  QStringLiteral(
                      "set term ^;\n"
                      "execute block as declare i integer = 1000; begin\n"
                      "while (i < 31000) do begin\n"
                      "insert into logt (logt_id, logt_szoveg) values (:i, rpad('Napló ' || :i, 100, 'ő'));\n"
                      "i = i + 1; end end^\nset term ;^\ncommit;\n"));
    const QByteArray savedTemp = qgetenv("TEMP");
    const bool hadTemp = qEnvironmentVariableIsSet("TEMP");
    qputenv("TEMP", QFile::encodeName(m_mount->path()));
    m_mount->fill(256 * 1024);
    const QStringList before = m_mount->entries();
    os::RecordingShell shell;
    std::vector<grid::GridColumn> cols(2);
    cols[0].fieldName = QStringLiteral("logt_id");
    cols[1].fieldName = QStringLiteral("logt_szoveg");
    struct Case
    {
        const char* what;
        std::function<void(db::Dataset&)> run;
    };
    const Case cases[] = {
        {"the CSV", [&](db::Dataset& d) { grid::gridToCsv(d, cols); }},
        // The workbook fails, and so does the CSV it falls back to.
        {"the workbook", [&](db::Dataset& d) { grid::gridToExcel(d, cols); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db::Query q(&m_dm->fdcnPOSTA);
        q.setSql(QStringLiteral("select logt_id, logt_szoveg from logt order by logt_id"));
        q.open();
        const QString error = errorOf([&] { c.run(q); });
        EXPECT_TRUE(error.startsWith(QStringLiteral("Az exportfájl nem írható"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("„") + QDir::toNativeSeparators(m_mount->path()) +
                                   QStringLiteral("” mappa megtelt")))
            << error.toStdString();
        EXPECT_EQ(m_mount->entries(), before);
        EXPECT_TRUE(shell.requests().empty());
    }
    if (hadTemp)
        qputenv("TEMP", savedTemp);
    else
        qunsetenv("TEMP");
}

} // namespace
