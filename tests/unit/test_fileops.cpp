// Renames and copies that never overwrite, and the lock probe before a database file moves.

#include "platform/os/FileOps.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class FileOpsTest : public ::testing::Test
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

    QTemporaryDir m_dir;
};

TEST_F(FileOpsTest, RenameMovesTheFile)
{
    write(QStringLiteral("a.gdb"), "alpha");
    for (auto rename : {&os::renameFile, &os::renameDatabaseFile}) {
        const os::FileResult r = rename(file(QStringLiteral("a.gdb")), file(QStringLiteral("b.gdb")));
        ASSERT_TRUE(r) << r.errorText.toStdString();
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.errorText.isEmpty());
        EXPECT_FALSE(QFile::exists(file(QStringLiteral("a.gdb"))));
        EXPECT_EQ(read(QStringLiteral("b.gdb")), "alpha");
        // Back again for the other function.
        ASSERT_TRUE(os::renameFile(file(QStringLiteral("b.gdb")), file(QStringLiteral("a.gdb"))));
    }
}

TEST_F(FileOpsTest, RenameFailsWithTheSystemsReasonAndChangesNothing)
{
    struct Case
    {
        const char* what;
        const char* from;
        const char* to;
        int code;
    };
    const Case cases[] = {
        {"target exists", "a.gdb", "b.gdb", EEXIST},
        {"source missing", "nincs.gdb", "c.gdb", ENOENT},
        {"target folder missing", "a.gdb", "nincs/c.gdb", ENOENT},
    };
    for (auto rename : {&os::renameFile, &os::renameDatabaseFile}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            write(QStringLiteral("a.gdb"), "alpha");
            write(QStringLiteral("b.gdb"), "beta");
            const os::FileResult r = rename(file(QLatin1String(c.from)), file(QLatin1String(c.to)));
            EXPECT_FALSE(r);
            EXPECT_EQ(r.code, c.code);
            EXPECT_FALSE(r.errorText.isEmpty());
            EXPECT_EQ(read(QStringLiteral("a.gdb")), "alpha");
            EXPECT_EQ(read(QStringLiteral("b.gdb")), "beta");
            EXPECT_FALSE(QFile::exists(file(QStringLiteral("c.gdb"))));
        }
    }
}

TEST_F(FileOpsTest, DatabaseFileHeldUnderLockIsNotMoved)
{
    write(QStringLiteral("a.gdb"), "alpha");
    // What the server does while an attachment exists: an exclusive flock on its own descriptor.
    const int fd = ::open(QFile::encodeName(file(QStringLiteral("a.gdb"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const os::FileResult r =
        os::renameDatabaseFile(file(QStringLiteral("a.gdb")), file(QStringLiteral("b.gdb")));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.code, EWOULDBLOCK);
    EXPECT_EQ(read(QStringLiteral("a.gdb")), "alpha");
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("b.gdb"))));
    // The plain rename does not look at locks.
    ASSERT_TRUE(os::renameFile(file(QStringLiteral("a.gdb")), file(QStringLiteral("c.gdb"))));
    ASSERT_TRUE(os::renameFile(file(QStringLiteral("c.gdb")), file(QStringLiteral("a.gdb"))));

    ::close(fd);
    EXPECT_TRUE(os::renameDatabaseFile(file(QStringLiteral("a.gdb")), file(QStringLiteral("b.gdb"))));
    EXPECT_EQ(read(QStringLiteral("b.gdb")), "alpha");

    // The probe's own lock is gone afterwards: someone else can take it at once.
    const int again = ::open(QFile::encodeName(file(QStringLiteral("b.gdb"))).constData(), O_RDONLY);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
}

TEST_F(FileOpsTest, CopyMakesANewFileOnly)
{
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 251);
    write(QStringLiteral("a.gdb"), big);
    write(QStringLiteral("b.gdb"), "beta");

    const os::FileResult ok =
        os::copyFileNoReplace(file(QStringLiteral("a.gdb")), file(QStringLiteral("c.gdb")));
    ASSERT_TRUE(ok) << ok.errorText.toStdString();
    EXPECT_EQ(read(QStringLiteral("c.gdb")), big);
    EXPECT_EQ(read(QStringLiteral("a.gdb")), big);

    const os::FileResult exists =
        os::copyFileNoReplace(file(QStringLiteral("a.gdb")), file(QStringLiteral("b.gdb")));
    EXPECT_FALSE(exists);
    EXPECT_EQ(exists.code, EEXIST);
    EXPECT_EQ(read(QStringLiteral("b.gdb")), "beta");

    const os::FileResult missing =
        os::copyFileNoReplace(file(QStringLiteral("nincs.gdb")), file(QStringLiteral("d.gdb")));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("d.gdb"))));
}

} // namespace
