/*
 * Checks reading and writing of the settings file, and the encoding of stored passwords, against
 * real files in a temporary folder. Most tests put exact bytes on disk, open them through KdIni or
 * WriteIniValue, and then compare both the values read and the bytes left behind. For a file that
 * cannot be used, the outcomes are checked side by side: reads give the default, writeString
 * throws and WriteIniValue returns false. One test follows such a file up to TdmDorvak, whose
 * connection attempt has to end in an error box.
 */
#include "data/KdIni.h"
#include "data/udmDorvak.h"
#include "platform/os/IniFile.h"
#include "platform/ui/ScriptedDialogs.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Readable failure messages; file-local so other test files may bring their own.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// The hex dump shows what the text alone hides, such as \r\n against \n or a byte in another
// encoding. Both printers stand in the global namespace, as the Qt types do, because GoogleTest
// finds PrintTo by argument-dependent lookup.
static void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << "\" (" << b.toHex(' ').toStdString() << ')';
}

namespace {

using namespace Qt::StringLiterals;

// Used for the write cases; a lone \r is tried in the read test alone, which has its own list.
const char* const kLineEnds[] = {"\r\n", "\n"};

// The largest kd.ini that is read.
constexpr qsizetype kLimit = 1024 * 1024;

// Test texts are written with "\n"; this gives them the line ends of the file under test.
QByteArray withLineEnds(QByteArray text, const char* eol)
{
    // Works on its own copy of the text. A text that already holds \r\n would come out with
    // \r\r\n, so the input must use bare \n.
    return text.replace("\n", eol);
}

QByteArray cp1250(const QString& text)
{
    // Asked for by name, because Qt's Encoding enum has no entry for this code page.
    QStringEncoder encoder("windows-1250");
    return encoder.encode(text);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

QByteArray utf8Bom(const QString& text)
{
    return "\xEF\xBB\xBF" + text.toUtf8();
}

QByteArray utf16LeBom(const QString& text)
{
    // The encoder writes no byte order mark unless told to, so the mark is put in front by hand.
    QStringEncoder encoder(QStringConverter::Utf16LE);
    return "\xFF\xFE" + QByteArray(encoder.encode(text));
}

class KdIniTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // usable folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString ini() const { return path(u"kd.ini"_s); }

    // Truncates and rewrites the file in place, so an existing file keeps its mode and owner, and
    // a link is followed to its target.
    void writeBytes(const QString& file, const QByteArray& bytes) const
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Uses EXPECT because ASSERT returns without a value and does not compile in a function that
    // has to return one.
    QByteArray readBytes(const QString& file) const
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }

    QTemporaryDir m_dir;
};

TEST_F(KdIniTest, ReadFollowsTheProfileRules)
{
    const QByteArray file = "; Kovador be\xE1ll\xEDt\xE1sai\n"
                            "orphan=outside\n"
                            "[Database]\n"
                            "dbtype=FB\n"
                            " ServerName = dbhost \n"
                            "port=\n"
                            "archive_databasePlace=\n"
                            "password= a=b \n"
                            "blanks_only= \t \n"
                            "eki=t\n"
                            "tabbed=\tvalue\t\n"
                            "noequals\n"
                            ";commented=hidden\n"
                            "DBTYPE=second\n"
                            "[ kdservice ]\n"
                            "eki=T\n"
                            "[database]\n"
                            "late=second section\n";
    struct Case
    {
        const char* section;
        const char* key;
        const char* defaultValue;
        const char* expected;
    };
    // Section and key are matched without regard to case and with outer blanks ignored, so "[
    // kdservice ]" answers to KDService. A line is split at its first "=", which leaves "a=b" for
    // the password. "late" stands under a second [database] header, and that one is not searched,
    // so the default comes back.
    const Case cases[] = {
        {"database", "dbtype", "X", "FB"}, // the first of two keys, in the first of two sections
        {"DATABASE", "servername", "localhost", "dbhost"},
        {"database", "port", "3050", ""}, // present but empty: the default does not apply
        {"database", "archive_databaseplace", "main.gdb", ""},
        {"database", "password", "quillbark", "a=b"},
        {"database", "blanks_only", "d", ""},
        {"database", "eki", "T", "t"}, // read exactly; what "t" means is the caller's business
        {"database", "tabbed", "", "value"},
        {"database", "noequals", "d", "d"},
        {"database", "commented", "d", "d"},
        {"database", "orphan", "d", "d"}, // before the first header: in no section
        {"database", "late", "d", "d"},
        {"database", "missing", "d", "d"},
        {"KDService", "EKI", "F", "T"},
        {"kdservice", "kereso", "F", "F"},
        {"nosuch", "eki", "T", "T"},
    };
    // A lone \r has to end a line for reading as well; otherwise the whole file would be one
    // comment line.
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        writeBytes(ini(), withLineEnds(file, eol));
        const KdIni kd(ini());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key + " eol " +
                         QByteArray(eol).toHex().toStdString());
            EXPECT_EQ(kd.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                    QString::fromUtf8(c.defaultValue)),
                      QString::fromUtf8(c.expected));
        }
    }
}

// Reading must have no side effect: asking for values does not create the file.
TEST_F(KdIniTest, MissingFileGivesDefaultsAndStaysMissing)
{
    const KdIni kd(ini());
    EXPECT_EQ(kd.readString(u"database"_s, u"servername"_s, u"localhost"_s), u"localhost"_s);
    EXPECT_EQ(kd.readString(u"database"_s, u"port"_s, QString()), QString());
    EXPECT_FALSE(QFile::exists(ini()));
}

TEST_F(KdIniTest, WriteChangesOnlyItsOwnLine)
{
    // Windows-1250 bytes, one of them (0x81) unassigned, must survive untouched.
    const QByteArray kovador = "; Kovador be\xE1ll\xEDt\xE1sai\n"
                               "[database]\n"
                               "servername=localhost\n"
                               "Port = 3050\n"
                               "foreign \x81 line\n"
                               "; port=commented\n"
                               "\n"
                               "[kdservice]\n"
                               "eki=T\n"
                               "\n"
                               "[other]\n"
                               "x=1\n";
    struct Case
    {
        const char* name;
        QByteArray before;
        const char* section;
        const char* key;
        const char* value;
        QByteArray after;
    };
    // Text in front of the value is kept, so "Port = 3050" becomes "Port = 3051". A new key goes
    // after the last non-blank line of the first matching section, and here that is the comment ";
    // port=commented", which does not count as the key itself. If the last line has no line end,
    // it gets one before anything is added.
    const Case cases[] = {
        {"value replaced, spelling and blanks of the key kept", kovador, "DATABASE", "port", "3051",
         QByteArray(kovador).replace("Port = 3050", "Port = 3051")},
        {"key added before the blank line of its section", kovador, "database", "vendorlib", "/lib/fb.so",
         QByteArray(kovador).replace("; port=commented\n", "; port=commented\nvendorlib=/lib/fb.so\n")},
        {"key added to a middle section", kovador, "kdservice", "runhour", "06",
         QByteArray(kovador).replace("eki=T\n", "eki=T\nrunhour=06\n")},
        {"section added at the end", kovador, "tools", "x", "y", kovador + "[tools]\nx=y\n"},
        {"file without a final line end", "[database]\nport=1", "database", "user_name", "sysdba",
         "[database]\nport=1\nuser_name=sysdba\n"},
        {"first of two keys written", "[database]\nport=1\nport=2\n", "database", "port", "9",
         "[database]\nport=9\nport=2\n"},
        {"first of two sections written", "[a]\nk=1\n[A]\nm=2\n", "a", "m", "3", "[a]\nk=1\nm=3\n[A]\nm=2\n"},
        {"line before the first section is not the key", "orphan=1\n[database]\n", "database", "orphan", "2",
         "orphan=1\n[database]\norphan=2\n"},
    };
    for (const char* eol : kLineEnds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", eol " + QByteArray(eol).toHex().toStdString());
            writeBytes(ini(), withLineEnds(c.before, eol));
            KdIni kd(ini());
            const QString section = QString::fromUtf8(c.section);
            const QString key = QString::fromUtf8(c.key);
            kd.writeString(section, key, QString::fromUtf8(c.value));
            // Lines that are added take the line end the file already uses, so the whole file is
            // compared byte by byte under both.
            EXPECT_EQ(readBytes(ini()), withLineEnds(c.after, eol));
            // The object was built before the write and still has to give the new value without
            // being opened again.
            EXPECT_EQ(kd.readString(section, key, u"default"_s), QString::fromUtf8(c.value));
        }
    }
}

TEST_F(KdIniTest, WriteCreatesMissingFileInWindows1250WithCrLf)
{
    KdIni kd(ini());
    kd.writeString(u"database"_s, u"archive_databaseplace"_s, u"/adat/őű.gdb"_s);
    kd.writeString(u"database"_s, u"port"_s, u"3050"_s);
    // A file that does not exist yet has no encoding or line ends to follow, so fixed ones apply:
    // ő is written as F5, ű as FB, and lines end in \r\n.
    EXPECT_EQ(readBytes(ini()),
              QByteArray("[database]\r\narchive_databaseplace=/adat/\xF5\xFB.gdb\r\nport=3050\r\n"));
    EXPECT_EQ(kd.readString(u"database"_s, u"archive_databasePlace"_s, {}), u"/adat/őű.gdb"_s);
}

TEST_F(KdIniTest, WriteIniValueReportsSuccess)
{
    EXPECT_TRUE(WriteIniValue(ini(), u"database"_s, u"archive_databaseplace"_s, u"arch.gdb"_s));
    // Read through a new object, so the value has to come from the disk.
    EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"archive_databasePlace"_s, {}), u"arch.gdb"_s);
}

TEST_F(KdIniTest, RefusedWriteThrowsWithPathAndWriteIniValueFails)
{
    // Tests run as root, who may write anywhere; these refusals hold for root too.
    writeBytes(path(u"plain"_s), "x");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"folder.ini"_s));
    // One path runs through a plain file as if it were a folder, the other is a folder itself.
    // Neither depends on permission bits, which root would bypass.
    const QString targets[] = {path(u"plain/kd.ini"_s), path(u"folder.ini"_s)};
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        KdIni kd(target);
        // Caught by hand rather than with EXPECT_THROW, because the message has to name the path
        // as well.
        try {
            kd.writeString(u"database"_s, u"port"_s, u"3050"_s);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromStdString(e.what()).contains(target)) << e.what();
        }
        EXPECT_FALSE(WriteIniValue(target, u"database"_s, u"port"_s, u"3050"_s));
        EXPECT_EQ(kd.readString(u"database"_s, u"port"_s, u"dflt"_s), u"dflt"_s);
    }
    EXPECT_EQ(readBytes(path(u"plain"_s)), QByteArray("x"));
}

TEST_F(KdIniTest, UnusableFileGivesDefaultsIsNamedAndIsNeverRewritten)
{
    // Each begins with a usable section, so only the check itself can make the default win.
    const QByteArray start = "[database]\r\nport=1\r\n";
    // The fixed seed gives the same bytes on every run, and the NUL appended at the end makes sure
    // there is one whatever the generator yields.
    QByteArray garbage = start;
    std::mt19937 random(1250);
    for (int i = 0; i < 4096; ++i)
        garbage.append(char(random() % 256));
    garbage.append('\0');
    // The section takes 20 bytes and "; " takes 2, so with 1048555 times x the file has 1048577
    // bytes, one more than the limit.
    const QByteArray oversized = start + "; " + QByteArray(kLimit - start.size() - 2 + 1, 'x');

    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* problem;
    };
    // The _ba suffix keeps the literal's full length; taken as a plain C string it would end at
    // the NUL and the row would test nothing. The UTF-16 row has one byte too many, so its last
    // unit is incomplete.
    const Case cases[] = {
        {"binary garbage", garbage, "A beállítási fájl nem szövegfájl: "},
        {"one NUL byte in a value", start + "databaseplace=/adat/posta\0.gdb\r\n"_ba,
         "A beállítási fájl nem szövegfájl: "},
        {"larger than 1 MiB", oversized, "A beállítási fájl túl nagy: "},
        {"UTF-16 with an odd byte", utf16LeBom(u"[d]\r\np=1"_s) + "x", "A beállítási fájl nem szövegfájl: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(ini(), c.bytes);
        KdIni kd(ini());
        EXPECT_EQ(kd.readString(u"database"_s, u"port"_s, u"3050"_s), u"3050"_s);
        // For the UTF-16 row, whose section is [d] with key p; in the other rows neither exists.
        EXPECT_EQ(kd.readString(u"d"_s, u"p"_s, u"3050"_s), u"3050"_s);
        EXPECT_TRUE(kd.problem().startsWith(QString::fromUtf8(c.problem) + ini()))
            << kd.problem().toStdString();
        // A rewrite would replace content that could not be understood, so the write has to be
        // refused and the bytes must stay.
        EXPECT_THROW(kd.writeString(u"database"_s, u"port"_s, u"2"_s), std::runtime_error);
        // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of data.
        EXPECT_TRUE(readBytes(ini()) == c.bytes);
    }
}

TEST_F(KdIniTest, UsableAndMissingFilesHaveNoProblem)
{
    EXPECT_EQ(KdIni(ini()).problem(), QString());
    writeBytes(ini(), "[database]\r\nport=1\r\n");
    EXPECT_EQ(KdIni(ini()).problem(), QString());
    // An empty file is as usable as a missing one: there is nothing in it, but nothing is wrong
    // with it.
    writeBytes(ini(), "");
    EXPECT_EQ(KdIni(ini()).problem(), QString());
}

TEST_F(KdIniTest, FileAtTheLimitIsReadOneByteMoreIsNot)
{
    const QByteArray start = "[database]\r\nport=1\r\n";
    // 20 bytes of section, 2 for "; " and 1048554 times x give exactly 1048576 bytes.
    const QByteArray atLimit = start + "; " + QByteArray(kLimit - start.size() - 2, 'x');
    writeBytes(ini(), atLimit);
    EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"port"_s, u"3050"_s), u"1"_s);
    // A longer value would push the file over the limit, so the new one has just as many
    // characters.
    KdIni(ini()).writeString(u"database"_s, u"port"_s, u"2"_s); // the same size again
    EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"port"_s, u"3050"_s), u"2"_s);
    writeBytes(ini(), atLimit + "x");
    EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"port"_s, u"3050"_s), u"3050"_s);
}

// Runs `f` on a thread of its own. Should it wait on the FIFO, that is a failure, and the FIFO
// is opened for writing again and again until the thread has ended.
void runWithoutHanging(const QString& fifo, const std::function<void()>& f)
{
    // Shared with the worker's lambda, so the promise lives as long as either side needs it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([f, done] {
        f();
        done->set_value();
    });
    // Ten seconds are far more than a read of a small file needs, so running out means that the
    // worker is stuck.
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << fifo.toStdString();
        do {
            // With O_NONBLOCK this open fails at once if nobody is reading. If the worker is
            // waiting in its own open, this one succeeds and wakes it, and the close then gives it
            // end of file. It is repeated because the worker may open the FIFO more than once.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        } while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    }
    // Reached only once the worker has finished, so the join cannot block for long, and a joinable
    // thread is never destroyed.
    worker.join();
}

TEST_F(KdIniTest, SomethingElseInPlaceOfTheFileIsNamedAndNeverWaitedOn)
{
    const QString fifo = path(u"fifo.ini"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"folder.ini"_s));
    // /dev/zero never comes to an end, so a read without a check of the file's type would not stop
    // by itself.
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, path(u"zero.ini"_s)));
    struct Case
    {
        const char* name;
        const char* problem;
    };
    const Case cases[] = {
        {"fifo.ini", "A beállítási fájl nem szabályos fájl: %1: FIFO (csővezeték)"},
        {"folder.ini", "A beállítási fájl nem szabályos fájl: %1: mappa"},
        {"zero.ini", "A beállítási fájl nem szabályos fájl: %1: eszközfájl"},
    };
    for (const Case& c : cases) {
        const QString target = path(QString::fromUtf8(c.name));
        SCOPED_TRACE(c.name);
        // The FIFO is passed for all three rows, though only the row that opens it can get stuck
        // on it.
        runWithoutHanging(fifo, [&] {
            KdIni kd(target);
            // For the link, too, the message names the path that was asked for, not the device
            // behind it.
            EXPECT_EQ(kd.problem(), QString::fromUtf8(c.problem).arg(target));
            EXPECT_EQ(kd.readString(u"database"_s, u"port"_s, u"3050"_s), u"3050"_s);
            try {
                kd.writeString(u"database"_s, u"port"_s, u"1"_s);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8(c.problem).arg(target));
            }
            EXPECT_FALSE(WriteIniValue(target, u"database"_s, u"port"_s, u"1"_s));
        });
    }
    // A write that puts a new file in place of the old one would have turned these into plain
    // files; they have to be what they were.
    EXPECT_TRUE(QFileInfo(fifo).isFile() == false && QFileInfo(path(u"folder.ini"_s)).isDir());
    EXPECT_EQ(QFileInfo(path(u"zero.ini"_s)).symLinkTarget(), u"/dev/zero"_s);
}

TEST_F(KdIniTest, ValueLosesOnePairOfSurroundingQuotes)
{
    struct Case
    {
        const char* line;
        const char* expected;
    };
    // Blanks are trimmed first, then one pair of equal quotes is taken off if it encloses the
    // whole value. That needs at least two characters, so a single quote stays, and "\"\"x\"\""
    // loses its outer pair and keeps the inner one.
    const Case cases[] = {
        {R"(k="/adat/posta.gdb")", "/adat/posta.gdb"},
        {R"(k='/adat/posta.gdb')", "/adat/posta.gdb"},
        {"k=  \"a b\"  \t", "a b"},          // blanks are trimmed first
        {R"(k="  padded  ")", "  padded  "}, // blanks inside the quotes stay
        {R"(k="")", ""},
        {R"(k='')", ""},
        {R"(k=")", "\""}, // a lone quote stays
        {R"(k=')", "'"},
        {R"(k="abc')", "\"abc'"}, // different quotes are no pair
        {R"(k='abc")", "'abc\""},
        {R"(k="abc)", "\"abc"},
        {R"(k=abc")", "abc\""},
        {R"(k=a"b"c)", "a\"b\"c"},
        {R"(k="a"b")", "a\"b"}, // the outer pair only
        {R"(k=""x"")", "\"x\""},
        {R"(k='"x"')", "\"x\""},
        {R"(k="'")", "'"},
        {R"(k=x)", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeBytes(ini(), "[database]\r\n"_ba + c.line + "\r\n");
        EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"k"_s, u"default"_s),
                  QString::fromUtf8(c.expected));
    }
}

TEST_F(KdIniTest, WriteKeepsModeAndOwner)
{
    // Tests run as root, who can give the file to anybody; otherwise the owner is our own.
    const uid_t uid = ::geteuid() == 0 ? 4321 : ::geteuid();
    const gid_t gid = ::geteuid() == 0 ? 4322 : ::getegid();
    const QByteArray name = QFile::encodeName(ini());
    // The owner's write bit is set in each of these; modes without a write bit are refused, as a
    // later test shows.
    for (const mode_t mode : {0600, 0640, 0664, 0606, 0620, 0644, 0660, 0666}) {
        SCOPED_TRACE(QByteArray::number(mode, 8).toStdString());
        writeBytes(ini(), "[database]\r\nport=1\r\n");
        ASSERT_EQ(::chown(name.constData(), uid, gid), 0);
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
        EXPECT_TRUE(WriteIniValue(ini(), u"database"_s, u"port"_s, u"2"_s));
        struct stat st = {};
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        // The mask keeps the permission, set-id and sticky bits and drops the file type, which
        // st_mode also holds.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
        ::chmod(name.constData(), 0600);
        EXPECT_EQ(readBytes(ini()), QByteArray("[database]\r\nport=2\r\n"));
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"kd.ini"_s}); // no temporary file left behind
}

TEST_F(KdIniTest, WriteThroughALinkKeepsTheLink)
{
    writeBytes(path(u"real.ini"_s), "[database]\r\nport=1\r\n");
    ASSERT_TRUE(QFile::link(path(u"real.ini"_s), ini()));
    KdIni(ini()).writeString(u"database"_s, u"port"_s, u"2"_s);
    // Replacing the name kd.ini itself would have put a plain file where the link was and left
    // real.ini with the old value.
    EXPECT_TRUE(QFileInfo(ini()).isSymLink());
    EXPECT_EQ(readBytes(path(u"real.ini"_s)), QByteArray("[database]\r\nport=2\r\n"));
}

TEST_F(KdIniTest, NewFileGetsTheUsualPermissions)
{
    // The umask belongs to the whole process. It is set so that the result does not depend on who
    // runs the test, and it is put back right after the write.
    const mode_t mask = ::umask(022);
    KdIni(ini()).writeString(u"database"_s, u"port"_s, u"2"_s);
    ::umask(mask);
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(ini()).constData(), &st), 0);
    // 0666 with the bits of 022 taken away is 0644. A temporary file made with mode 0600 and
    // merely renamed would fail here.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
}

// Root may write regardless of permission bits, so trying to open the file is not enough; the mode
// itself has to be looked at.
TEST_F(KdIniTest, ReadOnlyFileIsRefusedAlsoForRoot)
{
    const QByteArray before = "[database]\r\nport=1\r\n";
    const QByteArray name = QFile::encodeName(ini());
    for (const mode_t mode : {0444, 0400, 0440, 0404, 0000, 0555}) {
        SCOPED_TRACE(QByteArray::number(mode, 8).toStdString());
        ::chmod(name.constData(), 0600);
        // The mode is opened up first because from the second round on the file is
        // write-protected, which would stop a run without root rights from setting it up.
        writeBytes(ini(), before);
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
        try {
            KdIni(ini()).writeString(u"database"_s, u"port"_s, u"2"_s);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(
                QString::fromUtf8(e.what()),
                u"A beállítási fájl nem írható: %1: a fájl írásvédett (hozzáférés megtagadva)"_s.arg(ini()));
        }
        EXPECT_FALSE(WriteIniValue(ini(), u"database"_s, u"port"_s, u"2"_s));
        struct stat st = {};
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        // A refused write must not loosen the mode either.
        EXPECT_EQ(st.st_mode & 07777, mode);
        ::chmod(name.constData(), 0600);
        EXPECT_EQ(readBytes(ini()), before);
        // Nor may a temporary file stay behind after the refusal.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{u"kd.ini"_s});
    }
}

TEST_F(KdIniTest, ConnectionRoutineNamesAnUnusableFileInsteadOfConnecting)
{
    const QByteArray start = "[database]\r\ndatabaseplace=/adat/posta.gdb\r\n";
    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* problem;
    };
    // The second row puts a full 1048576 bytes after the section and so is over the limit. Empty
    // bytes in the last row mean that a folder is made in place of the file.
    const Case cases[] = {
        {"NUL byte", start + "x=\0\r\n"_ba, "A beállítási fájl nem szövegfájl: "},
        {"too big", start + QByteArray(kLimit, ';'), "A beállítási fájl túl nagy: "},
        {"folder", {}, "A beállítási fájl nem szabályos fájl: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, because the last one needs the name kd.ini for a
        // folder.
        QTemporaryDir folder;
        const QString file = folder.filePath(u"kd.ini"_s);
        if (c.bytes.isEmpty())
            ASSERT_TRUE(QDir(folder.path()).mkdir(u"kd.ini"_s));
        else
            writeBytes(file, c.bytes);
        ui::ScriptedDialogs dialogs;
        TdmDorvak dm(folder.path());
        EXPECT_FALSE(dm.ADOConnection());
        // Exactly one box: the problem is told once and no second message about the connection
        // follows. It is an ASSERT because front() on an empty list would be undefined.
        ASSERT_EQ(dialogs.boxes().size(), 1u) << dialogs.texts().join(u" | "_s).toStdString();
        EXPECT_EQ(dialogs.boxes().front().kind, ui::BoxKind::Error);
        EXPECT_TRUE(dialogs.boxes().front().text.startsWith(QString::fromUtf8(c.problem) + file))
            << dialogs.boxes().front().text.toStdString();
    }
}

TEST_F(KdIniTest, AccentedValuesReadAndStayInTheFilesEncoding)
{
    struct Case
    {
        const char* name;
        // Also produces the expected bytes, so a byte order mark that was lost or written twice
        // shows up as a difference.
        QByteArray (*encode)(const QString&);
    };
    const Case cases[] = {
        {"Windows-1250", cp1250},
        {"UTF-8", utf8},
        {"UTF-8 with BOM", utf8Bom},
        {"UTF-16 LE with BOM", utf16LeBom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The accented comment gives the encoding away: in Windows-1250 é is the single byte E9,
        // and E9 followed by k is not valid UTF-8.
        writeBytes(ini(), c.encode(u"; ékezetes\r\n[database]\r\nname=őű\r\n"_s));
        KdIni kd(ini());
        EXPECT_EQ(kd.readString(u"database"_s, u"name"_s, {}), u"őű"_s);
        kd.writeString(u"database"_s, u"name"_s, u"űő"_s);
        kd.writeString(u"database"_s, u"city"_s, u"Győr"_s);
        EXPECT_EQ(readBytes(ini()), c.encode(u"; ékezetes\r\n[database]\r\nname=űő\r\ncity=Győr\r\n"_s));
        EXPECT_EQ(kd.readString(u"database"_s, u"city"_s, {}), u"Győr"_s);
    }
}

// Pure ASCII gives no hint of the encoding, so the first accented value settles it as
// Windows-1250: ő becomes F5 and ű FB. The file's \n line ends stay.
TEST_F(KdIniTest, PlainAsciiFileTakesAccentsInWindows1250)
{
    writeBytes(ini(), "[database]\n");
    KdIni(ini()).writeString(u"database"_s, u"name"_s, u"őű"_s);
    EXPECT_EQ(readBytes(ini()), QByteArray("[database]\nname=\xF5\xFB\n"));
}

TEST_F(KdIniTest, AValueTheFilesEncodingCannotHoldIsRefusedAndTheFileKept)
{
    struct Case
    {
        const char* name;
        QByteArray before; // empty: no file
        QString key;
        QString value;
        // What the message has to say about the characters that do not fit, each with its code
        // point; some rows check just the first of them.
        QString characters;
    };
    const QByteArray win1250 = cp1250(u"[database]\r\ndatabaseplace=C:\\Kovádor\\posta.gdb\r\n"_s);
    // The emoji takes two UTF-16 units in a QString but has to be reported as the one character
    // U+1F4E6.
    const Case cases[] = {
        {"Cyrillic port", win1250, u"serviceport"_s, u"Порт"_s,
         u"„П” (U+041F), „о” (U+043E), „р” (U+0440), „т” (U+0442)"_s},
        {"archive path", win1250, u"archive_databaseplace"_s, u"/srv/архив/archiv.gdb"_s, u"„а” (U+0430)"_s},
        {"an emoji in a plain ASCII file", "[database]\n", u"name"_s, u"\U0001F4E6"_s,
         u"„\U0001F4E6” (U+1F4E6)"_s},
        {"a missing file is made in Windows-1250", {}, u"serviceport"_s, u"Порт"_s, u"„П” (U+041F)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, since the last row needs the file to be missing.
        QFile::remove(ini());
        if (!c.before.isEmpty())
            writeBytes(ini(), c.before);
        // Asks without writing. The reason has to match the text that writeString throws below, so
        // the two may not drift apart.
        const QString reason = os::IniFile(ini()).cannotHold(u"database"_s, c.key, c.value);
        EXPECT_TRUE(reason.contains(c.key) && reason.contains(c.value) && reason.contains(ini()) &&
                    reason.contains(c.characters))
            << reason.toStdString();
        try {
            KdIni(ini()).writeString(u"database"_s, c.key, c.value);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), reason);
        }
        EXPECT_FALSE(WriteIniValue(ini(), u"database"_s, c.key, c.value));
        // A refused write must not create the file either.
        if (c.before.isEmpty())
            EXPECT_FALSE(QFile::exists(ini()));
        else
            EXPECT_EQ(readBytes(ini()), c.before);
    }
    // A UTF-8 file holds them, and gives them back as they were.
    writeBytes(ini(), utf8(u"; ékezetes\r\n[database]\r\n"_s));
    // The accented comment just written marks the file as UTF-8. With plain ASCII it would be
    // taken for Windows-1250, and these letters would be refused again.
    EXPECT_TRUE(os::IniFile(ini()).cannotHold(u"database"_s, u"serviceport"_s, u"Порт"_s).isEmpty());
    EXPECT_TRUE(WriteIniValue(ini(), u"database"_s, u"serviceport"_s, u"Порт"_s));
    EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"serviceport"_s, {}), u"Порт"_s);
}

// A line break in a value would start a line of its own, here even a header [x]. A "]" would end
// the section name early, a "=" would move the point where key and value are split, and an empty
// key could not be found again.
TEST_F(KdIniTest, NamesThatWouldForgeLinesAreRefused)
{
    KdIni kd(ini());
    EXPECT_THROW(kd.writeString(u"database"_s, u"port"_s, u"1\r\n[x]"_s), std::runtime_error);
    EXPECT_THROW(kd.writeString(u"data]base"_s, u"port"_s, u"1"_s), std::runtime_error);
    EXPECT_THROW(kd.writeString(u"database"_s, u"po=rt"_s, u"1"_s), std::runtime_error);
    EXPECT_THROW(kd.writeString(u"database"_s, QString(), u"1"_s), std::runtime_error);
    EXPECT_FALSE(QFile::exists(ini()));
}

TEST(KdIniPassword, DecodesAndEncodesAsInverses)
{
    struct Case
    {
        const char* stored;
        const char* plain;
    };
    // Decoding reverses the digits and then replaces each one: 1234 turns into 4321 and then, by 4
    // to 5, 3 to 0, 2 to 9 and 1 to 3, into 5093. A text with anything but ASCII digits passes
    // unchanged in both directions, so a password with a letter, a blank or a sign is stored as it
    // is.
    const Case cases[] = {
        {"0123456789", "6241850937"}, // reversed, then each digit substituted
        {"1234", "5093"},
        {"0", "7"},
        {"", ""},
        {"quillbark", "quillbark"},
        {"a1234", "a1234"}, // ends in a digit, holds a letter: used as it stands
        {"12a4", "12a4"},
        {" 123", " 123"},
        {"-12", "-12"},
        {"\xEF\xBC\x91\xEF\xBC\x92", "\xEF\xBC\x91\xEF\xBC\x92"}, // full-width digits are not digits here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(DecodePassword(QString::fromUtf8(c.stored)), QString::fromUtf8(c.plain));
        EXPECT_EQ(EncodePassword(QString::fromUtf8(c.plain)), QString::fromUtf8(c.stored));
    }
}

TEST(KdIniPassword, SubstitutionIsOneToOneAndNotTheIdentity)
{
    // Ten different images for ten digits mean that no two share one; otherwise encoding could not
    // be undone.
    std::set<QString> images;
    bool moved = false;
    for (char d = '0'; d <= '9'; ++d) {
        // The braces matter: with parentheses the line would declare a function. A single digit is
        // its own reverse, so only the substitution shows.
        const QString digit(QLatin1Char{d});
        const QString image = DecodePassword(digit);
        ASSERT_EQ(image.size(), 1);
        images.insert(image);
        moved = moved || image != digit;
    }
    EXPECT_EQ(images.size(), 10u);
    EXPECT_TRUE(moved);

    std::mt19937 random(3050);
    // Lengths run from 1 to 12, and the fixed seed repeats the same 200 strings on every run. Both
    // orders are tried, and leading zeros have to survive because the digits are handled as text.
    for (int i = 0; i < 200; ++i) {
        QString digits;
        for (unsigned n = random() % 12 + 1; n > 0; --n)
            digits.append(QLatin1Char(char('0' + random() % 10)));
        EXPECT_EQ(EncodePassword(DecodePassword(digits)), digits);
        EXPECT_EQ(DecodePassword(EncodePassword(digits)), digits);
    }
}

} // namespace
