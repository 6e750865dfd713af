// Copies of a file taken while its lock is held: the bytes exact across the copy's chunks, in
// the kernel or through a buffer between file systems; a file of the target's name replaced
// or kept as asked; nothing left behind by a copy that fails; no copy without the lock.

#include "platform/os/DatabaseFileLock.h"
#include "platform/os/LockedCopy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The seed is fixed, so every run copies the same bytes and a failure can be repeated. The array
// starts uninitialized, which is why the loop has to set each byte; a size of 0 gives an empty
// array.
QByteArray randomBytes(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(4711);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(gen.generate() & 0xff);
    return b;
}

// A failed ASSERT ends only this helper, and the calling test runs on. The file is closed on
// return, so its bytes are written out before the caller takes the lock.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened gives a marker text; with an empty array instead, the empty-file
// case could not tell an empty copy from a missing one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

TEST(LockedCopy, CopiesTheHeldFileByteForByte)
{
    QTemporaryDir here;
    // A second file system, so the copy cannot stay in the kernel.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/dorvak-copy-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    struct Case
    {
        const char* what;
        qsizetype size;
        bool acrossFileSystems;
    };
    // The large size is 3 * 16777216 + 12345 = 50343993 bytes, so the copy has to get both the
    // chunk borders and a short rest right.
    const Case cases[] = {
        {"empty", 0, false},
        {"one byte", 1, false},
        {"over three chunks, not a whole one at the end", (qsizetype(16) << 20) * 3 + 12345, false},
        {"over three chunks, to another file system", (qsizetype(16) << 20) * 3 + 12345, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString from = here.filePath(QStringLiteral("posta.gdb"));
        const QByteArray bytes = randomBytes(c.size);
        writeFile(from, bytes);
        // A new file would not usually get this mode by itself, so the comparison of permissions
        // below shows that the copy takes over those of its source.
        ASSERT_TRUE(QFile::setPermissions(from, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup));
        const QString to =
            (c.acrossFileSystems ? elsewhere : here).filePath(QStringLiteral("kd_archive.gdb"));
        os::DatabaseFileLock lock;
        ASSERT_TRUE(lock.acquire(from));
        const os::FileResult r = os::copyHeldFile(lock, to, os::ExistingCopy::Refuse);
        EXPECT_TRUE(r) << r.errorText.toStdString();
        // Still held: nobody could open the file meanwhile.
        EXPECT_TRUE(lock.held());
        // An flock lock belongs to one open file description, so this second open conflicts with
        // the held lock even inside the same process. LOCK_NB makes the attempt fail at once;
        // without it the test would wait for a lock that it releases itself further down.
        const int probe = ::open(QFile::encodeName(from).constData(), O_RDONLY);
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
        ::close(probe);
        lock.release();
        EXPECT_TRUE(readFile(to) == bytes);
        EXPECT_EQ(QFileInfo(to).permissions(), QFileInfo(from).permissions());
        // Only the copy is new in its folder: no temporary name is left.
        EXPECT_EQ(QDir(QFileInfo(to).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(),
                  c.acrossFileSystems ? 1 : 2);
        // The next round may use the same name with Refuse, and would fail on a copy left from
        // this one.
        QFile::remove(to);
    }
}

TEST(LockedCopy, AFileUnderTheNameIsReplacedOrKeptAsAsked)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("posta.gdb"));
    const QString to = dir.filePath(QStringLiteral("copy.gdb"));
    writeFile(from, "az adatbázis");
    os::DatabaseFileLock lock;
    ASSERT_TRUE(lock.acquire(from));
    struct Case
    {
        const char* what;
        os::ExistingCopy existing;
        bool link; ///< a link that points nowhere stands under the name
        bool ok;
    };
    const Case cases[] = {
        {"a file, replaced", os::ExistingCopy::Replace, false, true},
        {"a file, refused", os::ExistingCopy::Refuse, false, false},
        {"a link to nothing, refused", os::ExistingCopy::Refuse, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is not checked, because in the first round nothing stands under the name yet.
        QFile::remove(to);
        if (c.link) {
            // "nincs" is never created, so a check that follows the link finds no file although
            // the name is taken.
            ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nincs")), to));
        } else {
            writeFile(to, "egy régebbi másolat");
        }
        const os::FileResult r = os::copyHeldFile(lock, to, c.existing);
        EXPECT_EQ(bool(r), c.ok);
        if (c.ok) {
            EXPECT_EQ(readFile(to), QByteArray("az adatbázis"));
        } else {
            EXPECT_EQ(r.code, EEXIST);
            EXPECT_EQ(r.errorText, systemText(EEXIST));
            if (c.link) {
                EXPECT_TRUE(QFileInfo(to).isSymLink());
            } else {
                EXPECT_EQ(readFile(to), QByteArray("egy régebbi másolat"));
            }
        }
        // The two entries are the source and whatever stands under the target name. QDir::System
        // is needed for the link round, since a broken link is not listed without it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
    }
}

TEST(LockedCopy, NoCopyWithoutTheLockAndNothingLeftByAFailedOne)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("posta.gdb"));
    writeFile(from, "az adatbázis");
    os::DatabaseFileLock none;
    EXPECT_FALSE(os::copyHeldFile(none, dir.filePath(QStringLiteral("a.gdb")), os::ExistingCopy::Replace));

    os::DatabaseFileLock lock;
    ASSERT_TRUE(lock.acquire(from));
    const os::FileResult r =
        os::copyHeldFile(lock, dir.filePath(QStringLiteral("nincs/a.gdb")), os::ExistingCopy::Replace);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.code, ENOENT);
    // The list also covers the refused copy above: "a.gdb" must not have been created either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("posta.gdb")});
}

TEST(LockedCopy, AStoppedCopyLeavesNothingUnderEitherName)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("posta.gdb"));
    // Three chunks, so a stop can come between two of them.
    writeFile(from, randomBytes((qsizetype(16) << 20) * 2 + 777));
    os::DatabaseFileLock lock;
    ASSERT_TRUE(lock.acquire(from));
    struct Case
    {
        const char* what;
        int stopAtAsk; ///< the stop answers yes from this question on (1: the first)
    };
    // Asked before each of the three chunks and once before the name is taken.
    const Case cases[] = {
        {"before the first chunk", 1},
        {"between the second and the third chunk", 3},
        {"after the last chunk, before the name", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        const QString to = dir.filePath(QStringLiteral("kd_archive.gdb"));
        const os::FileResult r =
            os::copyHeldFile(lock, to, os::ExistingCopy::Refuse, [&] { return ++asked >= c.stopAtAsk; });
        EXPECT_FALSE(r);
        EXPECT_EQ(r.code, ECANCELED);
        EXPECT_EQ(asked, c.stopAtAsk);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("posta.gdb")});
        EXPECT_TRUE(lock.held());
    }
    // Never asked to stop: the copy runs to its end.
    int asked = 0;
    EXPECT_TRUE(os::copyHeldFile(lock, dir.filePath(QStringLiteral("kd_archive.gdb")),
                                 os::ExistingCopy::Refuse, [&] { return ++asked > 100; }));
    EXPECT_EQ(asked, 4);
}

} // namespace
