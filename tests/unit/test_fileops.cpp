// Renames and copies that never overwrite, and the lock probe before a database file moves.

#include "platform/os/FileOps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// GoogleTest builds a fresh fixture object for each test, so each test starts in an empty folder
// of its own and may reuse names such as a.gdb.
class FileOpsTest : public ::testing::Test
{
protected:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Opening with WriteOnly truncates, so a second call under the same name resets the content.
    // The ASSERT leaves this helper only; the calling test runs on after a failed open.
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as "<missing>" rather than as an empty array, so a lost
    // file cannot pass for an empty one in a comparison.
    QByteArray read(const QString& name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Deletes the folder with its contents when the fixture is destroyed, which is why the tests
    // do not tidy up after themselves.
    QTemporaryDir m_dir;
};

// On success a FileResult converts to true and carries code 0 with an empty text; callers may rely
// on all three together.
TEST_F(FileOpsTest, RenameMovesTheFile)
{
    write(QStringLiteral("a.gdb"), "alpha");
    // Both functions have to keep the same signature, since the loop variable's type is deduced
    // from the braced list.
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

// Every failure must leave both files and the target name as they were, and must carry the errno
// value along with a readable text.
TEST_F(FileOpsTest, RenameFailsWithTheSystemsReasonAndChangesNothing)
{
    struct Case
    {
        const char* what;
        const char* from;
        const char* to;
        int code;
    };
    // In the first row both files exist: a plain POSIX rename would silently replace b.gdb, so
    // EEXIST together with "beta" still in place proves the refusal. ENOENT stands for a missing
    // source as well as for a missing target folder, so the code alone does not tell the two
    // apart.
    const Case cases[] = {
        {"target exists", "a.gdb", "b.gdb", EEXIST},
        {"source missing", "nincs.gdb", "c.gdb", ENOENT},
        {"target folder missing", "a.gdb", "nincs/c.gdb", ENOENT},
    };
    for (auto rename : {&os::renameFile, &os::renameDatabaseFile}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Both files are written anew for each case, so damage done in one row cannot carry
            // over into the next.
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

// Shows that renameDatabaseFile refuses a locked file, moves it once the lock is gone, and leaves
// no lock of its own behind.
TEST_F(FileOpsTest, DatabaseFileHeldUnderLockIsNotMoved)
{
    write(QStringLiteral("a.gdb"), "alpha");
    // What the server does while an attachment exists: an exclusive flock on its own descriptor.
    const int fd = ::open(QFile::encodeName(file(QStringLiteral("a.gdb"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // An flock belongs to the open file description, not to the process. The probe opens the file
    // separately, so it collides with this lock even though both sides run in the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const os::FileResult r =
        os::renameDatabaseFile(file(QStringLiteral("a.gdb")), file(QStringLiteral("b.gdb")));
    EXPECT_FALSE(r);
    // The same errno that flock itself gives with LOCK_NB when another holder is in the way.
    EXPECT_EQ(r.code, EWOULDBLOCK);
    EXPECT_EQ(read(QStringLiteral("a.gdb")), "alpha");
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("b.gdb"))));
    // The plain rename does not look at locks.
    ASSERT_TRUE(os::renameFile(file(QStringLiteral("a.gdb")), file(QStringLiteral("c.gdb"))));
    // The lock stays with the file through both renames, so a.gdb is back under its name and still
    // held by fd at this point.
    ASSERT_TRUE(os::renameFile(file(QStringLiteral("c.gdb")), file(QStringLiteral("a.gdb"))));

    ::close(fd);
    // Closing the sole descriptor dropped the lock, so the very call that was refused above now
    // goes through.
    EXPECT_TRUE(os::renameDatabaseFile(file(QStringLiteral("a.gdb")), file(QStringLiteral("b.gdb"))));
    EXPECT_EQ(read(QStringLiteral("b.gdb")), "alpha");

    // The probe's own lock is gone afterwards: someone else can take it at once.
    const int again = ::open(QFile::encodeName(file(QStringLiteral("b.gdb"))).constData(), O_RDONLY);
    ASSERT_GE(again, 0);
    // LOCK_NB makes a leftover lock show up as a failure here instead of a test that hangs.
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
}

// Covers a full copy, a refused overwrite and a missing source, and checks in each what is left on
// disk.
TEST_F(FileOpsTest, CopyMakesANewFileOnly)
{
    // 3 * 1024 * 1024 + 17 is 3145745 bytes, which is no multiple of a power-of-two buffer size,
    // so a copy made in blocks has to get its short last block right.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, a prime, so blocks of 4096 bytes do not all look alike
    // and one that is lost or swapped shows. The product stays below 98 million and fits in an
    // int.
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
    // A failed copy must not leave an empty target behind, since a later copy to that name would
    // then be refused with EEXIST.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("d.gdb"))));
}

// What counts is whether the name is taken in the folder, be it by a file, a folder or a link.
TEST_F(FileOpsTest, EntryExistsForAnythingUnderTheName)
{
    write(QStringLiteral("a.gbk"), "alpha");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("mappa")));
    // The link points at "sehol", which does not exist. QFile::exists follows links and would
    // answer false, while the name is in fact taken, so entryExists has to look at the link
    // itself.
    ASSERT_TRUE(QFile::link(file(QStringLiteral("sehol")), file(QStringLiteral("mutato.gbk"))));
    struct Case
    {
        const char* name;
        bool exists;
    };
    const Case cases[] = {
        {"a.gbk", true}, {"mappa", true}, {"mutato.gbk", true}, {"nincs.gbk", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name without a first character goes in as a null QString, because joining it to the
        // folder would give the path of the folder itself, which does exist.
        EXPECT_EQ(os::entryExists(*c.name ? file(QLatin1String(c.name)) : QString()), c.exists);
    }
}

TEST_F(FileOpsTest, TemporarySiblingsLieBesideAndNeverRepeat)
{
    const QString target = file(QStringLiteral("dorvak20260314090507.gbk"));
    QSet<QString> seen;
    // No file is created between the calls, so a check for existing files alone could not keep the
    // 200 names apart; the names themselves have to differ.
    for (int i = 0; i < 200; ++i) {
        const QString name = os::temporarySibling(target);
        EXPECT_EQ(QFileInfo(name).absolutePath(), m_dir.path());
        EXPECT_TRUE(name.startsWith(target + QLatin1Char('.'))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
        // The function only hands out a name. Creating the file is left to the caller.
        EXPECT_FALSE(os::entryExists(name));
        EXPECT_FALSE(seen.contains(name));
        seen.insert(name);
    }
    // A name already taken is never handed out.
    const QString taken = os::temporarySibling(target);
    // write() adds the folder itself, so the full path is cut down to the bare file name first.
    write(QFileInfo(taken).fileName(), "foglalt");
    EXPECT_NE(os::temporarySibling(target), taken);
}

// Three leftovers with three fates: that of an ended process is removed, that of an ended process
// under a lock stays and is reported, and that of a running process stays without being reported.
TEST_F(FileOpsTest, DeadTemporariesGoAndThoseAServerHoldsAreNamed)
{
    // A process that has ended: its id names nobody now.
    const pid_t child = ::fork();
    // The child leaves through _exit, which runs no destructors or exit handlers, so it cannot
    // delete the temporary folder it shares with the parent.
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Waiting reaps the child. Until then it would be a zombie whose process id still counts as in
    // use, and its files would not look abandoned.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString dead = QStringLiteral("posta.fdb.%1-1-0123abcd.tmp").arg(child);
    const QString deadHeld = QStringLiteral("posta.fdb.%1-2-0123abcd.tmp").arg(child);
    // The parent process is running and is not this one, so the name belongs to somebody else who
    // is still alive.
    const QString live = QStringLiteral("posta.fdb.%1-3-0123abcd.tmp").arg(::getppid());
    for (const QString& name : {dead, deadHeld, live})
        write(name, "felig");
    // The server's hold on a database it restores into: an exclusive flock.
    const int held = ::open(QFile::encodeName(file(deadHeld)).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    QStringList stillHeld;
    // The returned list holds full paths of what was removed, while stillHeld gets those left
    // alone because of a lock. The live file appears in neither.
    EXPECT_EQ(os::removeDeadTemporaries(m_dir.path(), &stillHeld), QStringList{file(dead)});
    EXPECT_EQ(stillHeld, QStringList{file(deadHeld)});
    EXPECT_TRUE(QFile::exists(file(deadHeld)));
    EXPECT_TRUE(QFile::exists(file(live)));

    ::close(held);
    // Emptied so that the check below sees nothing but what the second call puts in.
    stillHeld.clear();
    EXPECT_EQ(os::removeDeadTemporaries(m_dir.path(), &stillHeld), QStringList{file(deadHeld)});
    EXPECT_TRUE(stillHeld.isEmpty());
}

TEST_F(FileOpsTest, ADeadRunsTemporaryThatStillGrowsStaysUntilItsWriterEnds)
{
    // A killed program's backup that the server goes on writing holds no lock; it only grows.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString growing = QStringLiteral("posta.gbk.%1-1-0123abcd.tmp").arg(child);
    // Five bytes to start with; the append in the pause callback makes them eleven.
    write(growing, "eleje");
    // A pipe under such a name is no file of ours: neither taken away nor waited for.
    const QString pipe = file(QStringLiteral("posta.gbk.%1-2-0123abcd.tmp").arg(child));
    // Opening a FIFO for reading blocks until a writer turns up, so a careless look at this entry
    // would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    QFile writer(file(growing));
    ASSERT_TRUE(writer.open(QIODevice::Append));
    int pauses = 0;
    // Stands in for the wait between two looks at the file and makes it grow in just that time, so
    // the test needs no real delay and no second thread.
    const os::Pause writeMeanwhile = [&](std::chrono::milliseconds) {
        ++pauses;
        writer.write("tovabb");
        // QFile buffers its writes. Without the flush the file on disk would not change during the
        // pause and would look finished.
        writer.flush();
    };
    QStringList stillHeld;
    EXPECT_EQ(os::removeDeadTemporaries(m_dir.path(), &stillHeld, writeMeanwhile), QStringList());
    // One pause per call, however many entries there are to look at.
    EXPECT_EQ(pauses, 1);
    // A file that grew is reported through the same list as a locked one.
    EXPECT_EQ(stillHeld, QStringList{file(growing)});
    EXPECT_TRUE(QFile::exists(file(growing)));

    // Its writer done, the next look takes it away; the pipe stays as it was.
    writer.close();
    stillHeld.clear();
    // This pause does nothing, so the file is the same at both looks and counts as abandoned.
    EXPECT_EQ(os::removeDeadTemporaries(m_dir.path(), &stillHeld, [](std::chrono::milliseconds) {}),
              QStringList{file(growing)});
    EXPECT_TRUE(stillHeld.isEmpty());
    EXPECT_TRUE(os::entryExists(pipe));
}

TEST_F(FileOpsTest, ReplaceAndRemove)
{
    write(QStringLiteral("uj.gbk"), "new");
    write(QStringLiteral("kd_temp.gbk"), "old");
    // Unlike renameFile, replaceFile overwrites a target that exists, and the source name is gone
    // afterwards.
    ASSERT_TRUE(os::replaceFile(file(QStringLiteral("uj.gbk")), file(QStringLiteral("kd_temp.gbk"))));
    EXPECT_EQ(read(QStringLiteral("kd_temp.gbk")), "new");
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("uj.gbk"))));

    ASSERT_TRUE(os::removeFile(file(QStringLiteral("kd_temp.gbk"))));
    EXPECT_FALSE(os::entryExists(file(QStringLiteral("kd_temp.gbk"))));
    // Removing a missing file is reported as a failure with ENOENT, so a caller who does not mind
    // has to check the code.
    const os::FileResult missing = os::removeFile(file(QStringLiteral("kd_temp.gbk")));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_FALSE(missing.errorText.isEmpty());
}

TEST_F(FileOpsTest, RenameWhenFreeWaitsForTheHolderWithinItsPatience)
{
    using namespace std::chrono;
    struct Case
    {
        const char* what;
        milliseconds heldFor; ///< how long another holder keeps its lock
        milliseconds patience;
        bool moves;
    };
    // A lock held for 300 ms ends well within 5000 ms and the file moves. One held for 1000 ms
    // outlasts a patience of 300 ms, so the call gives up with EWOULDBLOCK and the file stays.
    const Case cases[] = {
        {"nobody holds it", milliseconds(0), milliseconds(2000), true},
        {"let go within the patience", milliseconds(300), milliseconds(5000), true},
        {"held past the patience", milliseconds(1000), milliseconds(300), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(QStringLiteral("a.gdb"), "alpha");
        // A case that moved the file leaves b.gdb behind, and the next rename would then fail with
        // EEXIST instead of testing the wait.
        QFile::remove(file(QStringLiteral("b.gdb")));
        const int fd = ::open(QFile::encodeName(file(QStringLiteral("a.gdb"))).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        if (c.heldFor > milliseconds(0)) {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        // Closing the descriptor is what lets the lock go. Put no ASSERT between here and the
        // join: an early return would destroy a joinable thread, and that terminates the program.
        std::thread holder([&] {
            std::this_thread::sleep_for(c.heldFor);
            ::close(fd);
        });
        int pauses = 0;
        const auto started = steady_clock::now();
        // The pause function really sleeps, because the holder lets go by real time. Each step is
        // at most 100 ms, which bounds how late a freed lock is noticed.
        const os::FileResult r = os::renameDatabaseFileWhenFree(
            file(QStringLiteral("a.gdb")), file(QStringLiteral("b.gdb")), c.patience, [&](milliseconds step) {
                EXPECT_LE(step, milliseconds(100));
                ++pauses;
                std::this_thread::sleep_for(step);
            });
        const auto took = duration_cast<milliseconds>(steady_clock::now() - started);
        holder.join();
        EXPECT_EQ(bool(r), c.moves) << r.errorText.toStdString();
        EXPECT_EQ(read(c.moves ? QStringLiteral("b.gdb") : QStringLiteral("a.gdb")), "alpha");
        if (c.moves) {
            EXPECT_FALSE(QFile::exists(file(QStringLiteral("a.gdb"))));
            // The clock starts after the thread, so the holder may already have slept for a
            // moment; the 50 ms allow for that.
            EXPECT_GE(took, c.heldFor - milliseconds(50));
        } else {
            EXPECT_EQ(r.code, EWOULDBLOCK);
            EXPECT_GE(took, c.patience);
            // Giving up has to come before the holder lets go, otherwise the patience had no
            // effect.
            EXPECT_LT(took, c.heldFor);
            EXPECT_FALSE(QFile::exists(file(QStringLiteral("b.gdb"))));
        }
        // A free file is moved without a single pause, and a held one causes at least one.
        EXPECT_EQ(pauses > 0, c.heldFor > milliseconds(0));
        QFile::remove(file(QStringLiteral("a.gdb")));
    }

    // Any other failure ends it at once.
    write(QStringLiteral("c.gdb"), "gamma");
    write(QStringLiteral("d.gdb"), "delta");
    // Both files exist and neither is locked, so waiting could not help: EEXIST comes back without
    // a pause despite a patience of 5000 ms.
    int pauses = 0;
    const os::FileResult exists =
        os::renameDatabaseFileWhenFree(file(QStringLiteral("c.gdb")), file(QStringLiteral("d.gdb")),
                                       milliseconds(5000), [&](milliseconds) { ++pauses; });
    EXPECT_EQ(exists.code, EEXIST);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(read(QStringLiteral("d.gdb")), "delta");
}

} // namespace
