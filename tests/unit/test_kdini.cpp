#include "data/KdIni.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <ostream>
#include <random>
#include <set>
#include <stdexcept>

// Readable failure messages; file-local so other test files may bring their own.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

static void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << "\" (" << b.toHex(' ').toStdString() << ')';
}

namespace {

using namespace Qt::StringLiterals;

const char* const kLineEnds[] = {"\r\n", "\n"};

// Test texts are written with "\n"; this gives them the line ends of the file under test.
QByteArray withLineEnds(QByteArray text, const char* eol)
{
    return text.replace("\n", eol);
}

QByteArray cp1250(const QString& text)
{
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
    QStringEncoder encoder(QStringConverter::Utf16LE);
    return "\xFF\xFE" + QByteArray(encoder.encode(text));
}

class KdIniTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString ini() const { return path(u"kd.ini"_s); }

    void writeBytes(const QString& file, const QByteArray& bytes) const
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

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
            EXPECT_EQ(readBytes(ini()), withLineEnds(c.after, eol));
            EXPECT_EQ(kd.readString(section, key, u"default"_s), QString::fromUtf8(c.value));
        }
    }
}

TEST_F(KdIniTest, WriteCreatesMissingFileInWindows1250WithCrLf)
{
    KdIni kd(ini());
    kd.writeString(u"database"_s, u"archive_databaseplace"_s, u"/adat/őű.gdb"_s);
    kd.writeString(u"database"_s, u"port"_s, u"3050"_s);
    EXPECT_EQ(readBytes(ini()),
              QByteArray("[database]\r\narchive_databaseplace=/adat/\xF5\xFB.gdb\r\nport=3050\r\n"));
    EXPECT_EQ(kd.readString(u"database"_s, u"archive_databasePlace"_s, {}), u"/adat/őű.gdb"_s);
}

TEST_F(KdIniTest, WriteIniValueReportsSuccess)
{
    EXPECT_TRUE(WriteIniValue(ini(), u"database"_s, u"archive_databaseplace"_s, u"arch.gdb"_s));
    EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"archive_databasePlace"_s, {}), u"arch.gdb"_s);
}

TEST_F(KdIniTest, RefusedWriteThrowsWithPathAndWriteIniValueFails)
{
    // Tests run as root, who may write anywhere; these refusals hold for root too.
    writeBytes(path(u"plain"_s), "x");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"folder.ini"_s));
    const QString targets[] = {path(u"plain/kd.ini"_s), path(u"folder.ini"_s)};
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        KdIni kd(target);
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

TEST_F(KdIniTest, UnusableFileGivesDefaultsAndIsNeverRewritten)
{
    // Each begins with a usable section, so only the check itself can make the default win.
    const QByteArray start = "[database]\r\nport=1\r\n";
    QByteArray garbage = start;
    std::mt19937 random(1250);
    for (int i = 0; i < 4096; ++i)
        garbage.append(char(random() % 256));
    garbage.append('\0');
    const qsizetype limit = 16 * 1024 * 1024;
    const QByteArray oversized = start + "; " + QByteArray(limit - start.size() - 2 + 1, 'x');

    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"binary garbage", garbage},
        {"larger than 16 MiB", oversized},
        {"UTF-16 with an odd byte", utf16LeBom(u"[d]\r\np=1"_s) + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(ini(), c.bytes);
        KdIni kd(ini());
        EXPECT_EQ(kd.readString(u"database"_s, u"port"_s, u"3050"_s), u"3050"_s);
        EXPECT_EQ(kd.readString(u"d"_s, u"p"_s, u"3050"_s), u"3050"_s);
        EXPECT_THROW(kd.writeString(u"database"_s, u"port"_s, u"2"_s), std::runtime_error);
        EXPECT_TRUE(readBytes(ini()) == c.bytes);
    }
}

TEST_F(KdIniTest, FileOfExactly16MiBIsRead)
{
    const QByteArray start = "[database]\r\nport=1\r\n";
    writeBytes(ini(), start + "; " + QByteArray(16 * 1024 * 1024 - start.size() - 2, 'x'));
    EXPECT_EQ(KdIni(ini()).readString(u"database"_s, u"port"_s, u"3050"_s), u"1"_s);
}

TEST_F(KdIniTest, AccentedValuesReadAndStayInTheFilesEncoding)
{
    struct Case
    {
        const char* name;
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
        writeBytes(ini(), c.encode(u"; ékezetes\r\n[database]\r\nname=őű\r\n"_s));
        KdIni kd(ini());
        EXPECT_EQ(kd.readString(u"database"_s, u"name"_s, {}), u"őű"_s);
        kd.writeString(u"database"_s, u"name"_s, u"űő"_s);
        kd.writeString(u"database"_s, u"city"_s, u"Győr"_s);
        EXPECT_EQ(readBytes(ini()), c.encode(u"; ékezetes\r\n[database]\r\nname=űő\r\ncity=Győr\r\n"_s));
        EXPECT_EQ(kd.readString(u"database"_s, u"city"_s, {}), u"Győr"_s);
    }
}

TEST_F(KdIniTest, PlainAsciiFileTakesAccentsInWindows1250)
{
    writeBytes(ini(), "[database]\n");
    KdIni(ini()).writeString(u"database"_s, u"name"_s, u"őű"_s);
    EXPECT_EQ(readBytes(ini()), QByteArray("[database]\nname=\xF5\xFB\n"));
}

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
    std::set<QString> images;
    bool moved = false;
    for (char d = '0'; d <= '9'; ++d) {
        const QString digit(QLatin1Char{d});
        const QString image = DecodePassword(digit);
        ASSERT_EQ(image.size(), 1);
        images.insert(image);
        moved = moved || image != digit;
    }
    EXPECT_EQ(images.size(), 10u);
    EXPECT_TRUE(moved);

    std::mt19937 random(3050);
    for (int i = 0; i < 200; ++i) {
        QString digits;
        for (unsigned n = random() % 12 + 1; n > 0; --n)
            digits.append(QLatin1Char(char('0' + random() % 10)));
        EXPECT_EQ(EncodePassword(DecodePassword(digits)), digits);
        EXPECT_EQ(DecodePassword(EncodePassword(digits)), digits);
    }
}

} // namespace
