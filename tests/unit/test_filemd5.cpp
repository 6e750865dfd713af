// The MD5 text of files against md5sum's digest, and the files it refuses to read.

#include "platform/os/InputFile.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(gen.generate() & 0xFF);
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write(bytes), bytes.size());
    return path;
}

/// md5sum's digest of the file, as it prints it (lower case).
QString md5sum(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("md5sum"), {path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

TEST(FileMD5, EqualsMd5sumInUpperCase)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // Sizes around the 1 MiB chunk: a file ending on a chunk's border and one a byte past it.
    const Case cases[] = {
        {"empty.bin", QByteArray()},
        {"three.txt", QByteArrayLiteral("abc")},
        {"chunk.bin", randomBytes(1048576, 1)},
        {"several.bin", randomBytes(5 * 1048576 + 1, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, QString::fromLatin1(c.name), c.bytes);
        const QString ours = GetFileMD5(path);
        const QString theirs = md5sum(path);
        ASSERT_EQ(theirs.size(), 32);
        EXPECT_EQ(ours, theirs.toUpper());
        // The table compares the text exactly: the lower-case form of another tool differs.
        EXPECT_NE(ours, theirs);
    }
    EXPECT_EQ(GetFileMD5(dir.filePath(QStringLiteral("three.txt"))),
              QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
}

TEST(FileMD5, ReportsProgressAfterEveryChunk)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("f.bin"), randomBytes(2 * 1048576 + 10, 3));
    std::vector<std::pair<qint64, qint64>> seen;
    GetFileMD5(path, [&](qint64 done, qint64 total) { seen.emplace_back(done, total); });
    const qint64 total = 2 * 1048576 + 10;
    const std::vector<std::pair<qint64, qint64>> want{{1048576, total}, {2 * 1048576, total}, {total, total}};
    EXPECT_EQ(seen, want);
}

TEST(FileMD5, RaisesNamingTheFileItCannotRead)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("nincs.exe"));
    const QString fifo = dir.filePath(QStringLiteral("cso"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString locked = writeFile(dir, QStringLiteral("irt.exe"), QByteArrayLiteral("xyz"));
    // A writer holding the file: what would be read might be half of two versions.
    const int holder = ::open(QFile::encodeName(locked).constData(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    struct Case
    {
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {missing, QStringLiteral("a fájl vagy a mappája nem létezik")},
        {dir.path(), QStringLiteral("ez egy mappa, nem fájl")},
        // A FIFO without a writer would hold the program for ever at open or read.
        {fifo, QStringLiteral("ez egy FIFO (csővezeték), nem fájl")},
        {QStringLiteral("/dev/zero"), QStringLiteral("ez egy eszközfájl, nem fájl")},
        {locked, QStringLiteral("egy másik program írásra zárolja")},
        {QString(), QStringLiteral("nincs megadva a fájl neve")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QElapsedTimer t;
        t.start();
        try {
            GetFileMD5(c.path);
            ADD_FAILURE() << "no error";
        } catch (const os::InputFileError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("A fájl nem olvasható: ") + c.path + QStringLiteral(" (") +
                                    c.reason + QLatin1Char(')'));
            EXPECT_EQ(QString::fromUtf8(e.what()), e.text());
        }
        EXPECT_LT(t.elapsed(), 5000);
    }
    ::close(holder);
    // Once the writer has gone the file reads.
    EXPECT_EQ(GetFileMD5(locked), md5sum(locked).toUpper());
}

} // namespace
