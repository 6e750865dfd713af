// Writes into a folder that runs full midway, and the long jobs' check of the room they need,
// on small tmpfs mounts the test makes (as root) and removes again.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/os/Clock.h"
#include "platform/os/FolderSpace.h"
#include "platform/os/IniFile.h"
#include "platform/os/TextFile.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "updates/UpdateFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/mount.h>

using ui::Answer;
using ui::BoxKind;

namespace {

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "dorvak_db_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

/// A tmpfs of `bytes` mounted on a fresh folder, unmounted again with the object (lazily, so a
/// file the server still holds does not keep it).
class SmallMount final
{
public:
    SmallMount(const QString& path, qint64 bytes) : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_refusal = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& refusal() const { return m_refusal; }
    QString file(const QString& name) const { return QDir(m_path).filePath(name); }
    const QString& path() const { return m_path; }

    /// Takes all the room but `leave` bytes with a file of its own ("filler").
    void fill(qint64 leave)
    {
        QFile f(file(QStringLiteral("filler")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        const QByteArray chunk(64 * 1024, 'f');
        qint64 room = os::freeBytes(m_path) - leave;
        while (room > 0) {
            const qint64 n = std::min<qint64>(room, chunk.size());
            if (f.write(chunk.constData(), n) != n)
                break;
            f.flush();
            room = os::freeBytes(m_path) - leave;
        }
    }
    /// Every name in the folder.
    QStringList entries() const
    {
        return QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

private:
    QString m_path;
    bool m_mounted = false;
    QString m_refusal;
};

class NullMemo final : public ui::Memo
{
public:
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override { m_lines << line; }
    QStringList lines() const override { return m_lines; }

private:
    QStringList m_lines;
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
        ensureApplication();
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

} // namespace
