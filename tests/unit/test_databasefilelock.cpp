// The lock a database file is held by while it moves: refused while another holder (as the
// server is while any attachment exists) has the file, kept across the move, given up at the end.

#include "platform/os/DatabaseFileLock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

class DatabaseFileLockTest : public ::testing::Test
{
protected:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    /// Whether another holder could take the file's lock now (it is released again at once).
    bool lockableByOthers(const QString& name) const
    {
        const int fd = ::open(QFile::encodeName(file(name)).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return ok;
    }

    QTemporaryDir m_dir;
};

TEST_F(DatabaseFileLockTest, HeldFileMovesUnderItsLockAndIsFreeAfterwards)
{
    write(QStringLiteral("posta.gdb"), "adat");
    {
        os::DatabaseFileLock lock;
        const os::FileResult r = lock.acquire(file(QStringLiteral("posta.gdb")));
        ASSERT_TRUE(r) << r.errorText.toStdString();
        EXPECT_TRUE(lock.held());
        EXPECT_FALSE(lockableByOthers(QStringLiteral("posta.gdb")));

        ASSERT_TRUE(lock.moveTo(file(QStringLiteral("posta.gdb_fb_old.gdb"))));
        EXPECT_EQ(lock.path(), file(QStringLiteral("posta.gdb_fb_old.gdb")));
        EXPECT_FALSE(QFile::exists(file(QStringLiteral("posta.gdb"))));
        // Still held under the new name: nobody can take it in between.
        EXPECT_FALSE(lockableByOthers(QStringLiteral("posta.gdb_fb_old.gdb")));

        // A move onto a name that exists changes nothing, and the lock stays.
        write(QStringLiteral("foglalt.gdb"), "más");
        const os::FileResult refused = lock.moveTo(file(QStringLiteral("foglalt.gdb")));
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.code, EEXIST);
        EXPECT_EQ(read(QStringLiteral("foglalt.gdb")), "más");
        EXPECT_EQ(lock.path(), file(QStringLiteral("posta.gdb_fb_old.gdb")));
        EXPECT_FALSE(lockableByOthers(QStringLiteral("posta.gdb_fb_old.gdb")));

        // And back, as a move that has to be undone.
        ASSERT_TRUE(lock.moveTo(file(QStringLiteral("posta.gdb"))));
    }
    EXPECT_EQ(read(QStringLiteral("posta.gdb")), "adat");
    EXPECT_TRUE(lockableByOthers(QStringLiteral("posta.gdb")));
}

TEST_F(DatabaseFileLockTest, RefusedWithTheSystemsReason)
{
    write(QStringLiteral("posta.gdb"), "adat");
    const int holder = ::open(QFile::encodeName(file(QStringLiteral("posta.gdb"))).constData(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    struct Case
    {
        const char* what;
        const char* name;
        int code;
        bool heldElsewhere;
    };
    const Case cases[] = {
        {"held by another", "posta.gdb", EWOULDBLOCK, true},
        {"missing", "nincs.gdb", ENOENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::DatabaseFileLock lock;
        const os::FileResult r = lock.acquire(file(QString::fromUtf8(c.name)));
        EXPECT_FALSE(r);
        EXPECT_EQ(r.code, c.code);
        EXPECT_FALSE(r.errorText.isEmpty());
        EXPECT_EQ(os::heldElsewhere(r), c.heldElsewhere);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.moveTo(file(QStringLiteral("mashova.gdb"))));
        EXPECT_FALSE(QFile::exists(file(QStringLiteral("mashova.gdb"))));
    }

    {
        // Patience: a holder that lets go in time is waited for, with the pauses asked for.
        std::thread letGo([holder] {
            std::this_thread::sleep_for(150ms);
            ::close(holder);
        });
        int pauses = 0;
        os::DatabaseFileLock lock;
        const os::FileResult r = lock.acquire(file(QStringLiteral("posta.gdb")), 5s, [&](auto step) {
            ++pauses;
            EXPECT_LE(step, 100ms);
            std::this_thread::sleep_for(step);
        });
        letGo.join();
        EXPECT_TRUE(r) << r.errorText.toStdString();
        EXPECT_GT(pauses, 0);
    }
    {
        // One that does not is given up on after the patience, and a missing file at once.
        os::DatabaseFileLock first;
        ASSERT_TRUE(first.acquire(file(QStringLiteral("posta.gdb"))));
        os::DatabaseFileLock second;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(second.acquire(file(QStringLiteral("posta.gdb")), 300ms).code, EWOULDBLOCK);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        int pauses = 0;
        EXPECT_EQ(second.acquire(file(QStringLiteral("nincs.gdb")), 5s, [&](auto) { ++pauses; }).code,
                  ENOENT);
        EXPECT_EQ(pauses, 0);
    }
}

TEST_F(DatabaseFileLockTest, NamesOfOneFile)
{
    write(QStringLiteral("posta.gdb"), "adat");
    write(QStringLiteral("masik.gdb"), "adat");
    ASSERT_TRUE(QFile::link(file(QStringLiteral("posta.gdb")), file(QStringLiteral("POSTA.gdb"))));
    ASSERT_EQ(::link(QFile::encodeName(file(QStringLiteral("posta.gdb"))).constData(),
                     QFile::encodeName(file(QStringLiteral("kemeny.gdb"))).constData()),
              0);

    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"posta.gdb", "posta.gdb", true},  {"posta.gdb", "POSTA.gdb", true},
        {"posta.gdb", "kemeny.gdb", true}, {"posta.gdb", "masik.gdb", false},
        {"posta.gdb", "nincs.gdb", false}, {"nincs.gdb", "nincs.gdb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::sameFile(file(QString::fromUtf8(c.a)), file(QString::fromUtf8(c.b))), c.same)
            << c.a << " " << c.b;
}

} // namespace
