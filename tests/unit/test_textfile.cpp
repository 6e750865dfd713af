/*
 * Checks how the bytes of a text become strings and back: first decoding, detection and encoding
 * in memory, then reading and writing lines in real files. The file tests share a fixture with a
 * temporary directory that is new for each test. Its helpers move raw bytes through QFile, so
 * reader and writer are each held against exact bytes and not only against each other.
 */
#include "platform/os/TextFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ostream>
#include <stdexcept>

// Readable failure messages; file-local so other test files may bring their own.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

static void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << b.toHex(' ').toStdString();
}

namespace {

using namespace Qt::StringLiterals;

// "őű" in the encodings Kovador's files come in.
const QByteArray kCp1250 = QByteArrayLiteral("\xF5\xFB");
const QByteArray kUtf8 = QByteArrayLiteral("\xC5\x91\xC5\xB1");
const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

class TextFileTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // ASSERT_ returns only from the function it stands in: a failure here marks the test as
    // failed, but the caller goes on.
    void writeBytes(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // EXPECT_ is needed here, because ASSERT_ expands to a return without a value.
    QByteArray readBytes(const QString& name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir m_dir;
};

TEST(TextFileDecode, BomDecidesThenUtf8ThenWindows1250)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // In the UTF-16 rows ő is U+0151 and ű is U+0171, so the little-endian bytes run 51 01 71 01
    // and the big-endian ones 01 51 01 71.
    const Case cases[] = {
        {"UTF-8 BOM", kUtf8Bom + kUtf8, u"őű"_s},
        {"UTF-16 LE BOM", QByteArrayLiteral("\xFF\xFE\x51\x01\x71\x01"), u"őű"_s},
        {"UTF-16 BE BOM", QByteArrayLiteral("\xFE\xFF\x01\x51\x01\x71"), u"őű"_s},
        {"UTF-8 without BOM", "x=" + kUtf8, u"x=őű"_s},
        {"Windows-1250", "x=" + kCp1250, u"x=őű"_s},
        // A lone lead byte is not UTF-8, so the whole text is Windows-1250.
        {"broken UTF-8", kUtf8 + "\xC5", u"Ĺ‘Ĺ±Ĺ"_s},
        {"ASCII", "a=b", u"a=b"_s},
        {"empty", {}, {}},
        // A mark for one encoding is not stripped as text of another.
        {"UTF-8 BOM twice", kUtf8Bom + kUtf8Bom + "a", u"\uFEFFa"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os::decodeWindowsText(c.bytes), c.expected);
    }
}

TEST(TextFileDecode, DetectsEncodingForRewriting)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        os::TextEncoding expected;
    };
    const Case cases[] = {
        {"UTF-8 BOM", kUtf8Bom + "a", os::TextEncoding::Utf8Bom},
        {"UTF-16 LE", QByteArray::fromHex("fffe6100"), os::TextEncoding::Utf16LeBom},
        {"UTF-16 BE", QByteArray::fromHex("feff0061"), os::TextEncoding::Utf16BeBom},
        {"UTF-8", kUtf8, os::TextEncoding::Utf8},
        {"Windows-1250", kCp1250, os::TextEncoding::Windows1250},
        // New accented text in a plain ASCII file must go out as Windows-1250.
        {"ASCII", "[database]\r\n", os::TextEncoding::Windows1250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os::detectTextEncoding(c.bytes), c.expected);
    }
}

TEST(TextFileEncode, Windows1250ReplacesWhatItCannotHold)
{
    EXPECT_EQ(os::encodeText(u"őű€", os::TextEncoding::Windows1250), kCp1250 + "\x80");
    // One "?" per character, also for one outside the basic plane.
    EXPECT_EQ(os::encodeText(u"a中😀b", os::TextEncoding::Windows1250), QByteArray("a??b"));
    // Half a pair is no character either: one "?" too.
    const QString lone = u"a"_s + QChar(0xD83D) + u"b"_s;
    EXPECT_EQ(os::encodeText(lone, os::TextEncoding::Windows1250), QByteArray("a?b"));
}

TEST(TextFileEncode, Windows1250KeepsEveryByte)
{
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // Decoding must give one UTF-16 unit per byte, and no two bytes may share a character, or
    // encoding could not restore them all.
    const QString text = os::decodeText(all, os::TextEncoding::Windows1250);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(os::encodeText(text, os::TextEncoding::Windows1250), all);
}

TEST_F(TextFileTest, ReadSplitsLinesAtEveryLineEnd)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QStringList expected;
    };
    // A line end closes a line and opens none: "a\r\nb\r\n" gives two lines, not three, and "\r\n"
    // alone gives one empty line. CR LF counts as a single end, so in "a\r\n\r\n\nb\r\n" the
    // second CR LF and the LF after it close one empty line each.
    const Case cases[] = {
        {"empty file", {}, {}},
        {"no final line end", "a", {u"a"_s}},
        {"CR LF", "a\r\nb\r\n", {u"a"_s, u"b"_s}},
        {"LF", "a\nb", {u"a"_s, u"b"_s}},
        {"CR", "a\rb\r", {u"a"_s, u"b"_s}},
        {"mixed", "a\r\nb\nc\rd", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
        {"empty lines kept", "a\r\n\r\n\nb\r\n", {u"a"_s, {}, {}, u"b"_s}},
        {"only a line end", "\r\n", {QString()}},
        {"Windows-1250", kCp1250 + "\r\n" + kCp1250, {u"őű"_s, u"őű"_s}},
        {"UTF-16 LE", QByteArray::fromHex("fffe61000d000a006200"), {u"a"_s, u"b"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(u"lines.txt"_s, c.bytes);
        EXPECT_EQ(os::readTextLines(path(u"lines.txt"_s)), c.expected);
    }
}

TEST_F(TextFileTest, ReadOfMissingFileThrowsWithPath)
{
    const QString missing = path(u"nincs.txt"_s);
    try {
        os::readTextLines(missing);
        // Reached only when nothing was thrown; an exception of another type passes the handler
        // below and GoogleTest reports it as a failure.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromStdString(e.what());
        EXPECT_TRUE(message.startsWith(u"A fájl nem nyitható meg"_s)) << e.what();
        EXPECT_TRUE(message.contains(missing)) << e.what();
    }
}

TEST_F(TextFileTest, WriteGivesWindows1250WithCrLfAndReplacesTheFile)
{
    // Far longer than the new text, so old bytes left behind would show in the comparison.
    writeBytes(u"out.txt"_s, QByteArray(1000, 'x'));
    os::writeTextLines(path(u"out.txt"_s), {u"őű"_s, u"a中"_s, QString(), u"😀"_s});
    // The last line gets its CR LF too, and the null string becomes a bare CR LF.
    EXPECT_EQ(readBytes(u"out.txt"_s), kCp1250 + "\r\na?\r\n\r\n?\r\n");

    os::writeTextLines(path(u"out.txt"_s), {});
    EXPECT_EQ(readBytes(u"out.txt"_s), QByteArray());
}

TEST_F(TextFileTest, WrittenLinesReadBack)
{
    const QStringList lines = {u"Győr, Árpád út 1."_s, QString(), u"  blanks kept  "_s};
    // The encoding is not handed over to the reader: ő goes out as F5, a byte no UTF-8 text
    // contains, so reading falls back to Windows-1250.
    os::writeTextLines(path(u"round.txt"_s), lines);
    EXPECT_EQ(os::readTextLines(path(u"round.txt"_s)), lines);
}

TEST_F(TextFileTest, RefusedWriteThrowsWithPathAndLeavesNoFile)
{
    // Root may write anywhere, but not below a regular file.
    writeBytes(u"plain"_s, "x");
    const QString target = path(u"plain/out.txt"_s);
    try {
        os::writeTextLines(target, {u"a"_s});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromStdString(e.what());
        EXPECT_TRUE(message.startsWith(u"A fájl nem írható"_s)) << e.what();
        EXPECT_TRUE(message.contains(target)) << e.what();
    }
    EXPECT_EQ(readBytes(u"plain"_s), QByteArray("x"));
}

} // namespace
