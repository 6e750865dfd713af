// The program's one Windows-1250 codec, and the database connections' text codec that uses it.

#include "platform/db/DbError.h"
#include "platform/db/TextCodec.h"
#include "platform/os/Windows1250.h"

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

#include <ostream>

// Readable failure messages; file-local so other test files may bring their own.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << "\" (" << s.toUtf8().toHex(' ').toStdString() << ')';
}

// Bytes print as hex alone, since Windows-1250 bytes are often not valid UTF-8. GoogleTest finds
// the overload through argument-dependent lookup, so it has to stay in the namespace of QByteArray
// itself, outside the unnamed one below.
static void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << b.toHex(' ').toStdString();
}

namespace {

using namespace Qt::StringLiterals;
namespace w1250 = os::windows1250;

// Each position holds its own value, so the tests can use one index both as the byte and as its
// place in the decoded text.
QByteArray everyByte()
{
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    return all;
}

// Builds text from raw UTF-16 units without checking them, which lets the tables hold lone or
// swapped surrogates that a string literal cannot express.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t c : list)
        text += QChar(c);
    return text;
}

TEST(Windows1250, EveryByteDecodesAsTheSystemConverterDoesAndEncodesBack)
{
    QStringDecoder system("windows-1250");
    // The converter is looked up by name, and a Qt that does not know the name returns an invalid
    // decoder. Nothing below would mean anything then, so the test stops here.
    ASSERT_TRUE(system.isValid());
    const QByteArray all = everyByte();
    const QString expected = system.decode(all);
    // Both sizes are asserted, not just expected, because the loop indexes the two strings up to
    // 255.
    ASSERT_EQ(expected.size(), 256);

    const QString text = w1250::decode(all);
    ASSERT_EQ(text.size(), 256);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(text.at(b).unicode(), expected.at(b).unicode());
        // Decoding a byte alone must give what it gave within the whole array, so no state passes
        // from one byte to the next.
        EXPECT_EQ(w1250::decode(all.mid(b, 1)), text.mid(b, 1));
    }
    // Getting all 256 bytes back also proves that no two bytes decode to the same character.
    EXPECT_EQ(w1250::encode(text), all);
    EXPECT_EQ(w1250::firstUnencodable(text), -1);
}

TEST(Windows1250, DecodesKnownBytes)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    // The undefined bytes decode to the code points of the same number, so 0x81 becomes U+0081.
    // The row with NUL passes its length, because a QByteArray made from a plain literal would end
    // at the first zero byte.
    const Case cases[] = {
        {"empty", {}, {}},
        {"ASCII", "Gyor 9021", u"Gyor 9021"_s},
        {"long and short Hungarian vowels",
         "\xF5\xFB\xD5\xDB\xE1\xE9\xED\xF3\xF6\xFA\xFC\xC1\xC9\xCD\xD3\xD6\xDA\xDC", u"őűŐŰáéíóöúüÁÉÍÓÖÚÜ"_s},
        {"euro, quotes and dash", "\x80\x84\x94\x96", u"€„”–"_s},
        {"the undefined bytes", "\x81\x83\x88\x90\x98", units({0x81, 0x83, 0x88, 0x90, 0x98})},
        {"NUL and control bytes", QByteArray("\x00\x1A\x7F", 3), units({0x00, 0x1A, 0x7F})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w1250::decode(c.bytes), c.text);
    }
}

TEST(Windows1250, EncodesEveryLackingCharacterAsOneQuestionMark)
{
    struct Case
    {
        const char* name;
        QString text;
        QByteArray bytes;
        // An index in UTF-16 units, not in characters or output bytes; -1 means that the whole
        // text can be encoded.
        qsizetype firstUnencodable;
    };
    // A "?" in the output does not prove a loss: "Mi? Semmi." has a real one and still reports -1.
    // A valid pair gives one "?", so the four units of "a😀b" become three bytes, while a pair in
    // the wrong order is two lone halves and gives two. U+0080 is lacking although byte 0x80
    // exists, because that byte is the euro sign.
    const Case cases[] = {
        {"empty", {}, {}, -1},
        {"ASCII with a real question mark", u"Mi? Semmi."_s, "Mi? Semmi.", -1},
        {"long and short Hungarian vowels", u"őűŐŰáéíóöúüÁÉÍÓÖÚÜ"_s,
         "\xF5\xFB\xD5\xDB\xE1\xE9\xED\xF3\xF6\xFA\xFC\xC1\xC9\xCD\xD3\xD6\xDA\xDC", -1},
        {"euro, quotes and dash", u"€„”–"_s, "\x80\x84\x94\x96", -1},
        {"the undefined bytes' characters", units({0x81, 0x83, 0x88, 0x90, 0x98}), "\x81\x83\x88\x90\x98",
         -1},
        {"NUL and the system converter's own substitute", units({0x00, 0x1A}), QByteArray("\x00\x1A", 2), -1},
        {"a character outside the code page", u"a中b"_s, "a?b", 1},
        {"a Latin-1 letter the code page lacks", u"Señor"_s, "Se?or", 2},
        {"another C1 control", units({u'x', 0x80}), "x?", 1},
        {"the replacement character", units({0xFFFD}), "?", 0},
        {"a surrogate pair", u"a😀b"_s, "a?b", 1},
        {"two pairs in a row", u"😀😀"_s, "??", 0},
        {"a pair at the end", u"ő😀"_s, "\xF5?", 1},
        {"a lone high surrogate", units({u'a', 0xD83D, u'b'}), "a?b", 1},
        {"a lone high surrogate at the end", units({u'a', 0xD83D}), "a?", 1},
        {"a lone low surrogate", units({u'a', 0xDE00, u'b'}), "a?b", 1},
        {"a pair in the wrong order", units({0xDE00, 0xD83D}), "??", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w1250::encode(c.text), c.bytes);
        EXPECT_EQ(w1250::firstUnencodable(c.text), c.firstUnencodable);
    }
}

TEST(Windows1250, EncodesEveryBasicPlaneCharacterAsTheSystemConverterDoes)
{
    // The system's converter marks what it cannot hold with an error (and 0x1A, which is a
    // real character too); ours gives "?" instead. Beyond that the two must agree on all.
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        // The cast loses nothing below 0x10000. The counter itself must be wider than 16 bits, or
        // it would wrap to zero and the loop would never end.
        const QChar c{char16_t(cp)};
        // Half a pair is not a character by itself; the table in the test above covers lone
        // surrogates.
        if (c.isSurrogate())
            continue;
        // A fresh encoder for each character, because the error flag stays set once raised and
        // would mark every later character as lacking. The flag is read only after encode() has
        // run.
        QStringEncoder system("windows-1250");
        const QByteArray expected = system.encode(QStringView(&c, 1));
        const QByteArray ours = w1250::encode(QStringView(&c, 1));
        if (system.hasError()) {
            EXPECT_EQ(ours, QByteArray("?")) << "U+" << std::hex << unsigned(cp);
            EXPECT_EQ(w1250::firstUnencodable(QStringView(&c, 1)), 0) << "U+" << std::hex << unsigned(cp);
        } else {
            EXPECT_EQ(ours, expected) << "U+" << std::hex << unsigned(cp);
            EXPECT_EQ(w1250::firstUnencodable(QStringView(&c, 1)), -1) << "U+" << std::hex << unsigned(cp);
        }
    }
}

TEST(TextCodec, SpeaksWindows1250ThroughTheSameCodec)
{
    // Holds three things the code page lacks: a surrogate pair, a single-unit character and a lone
    // high surrogate, which has to be appended as a QChar.
    const QString text = u"Kőszegi Ödön 😀 中"_s + QChar(0xD800);
    const QString exact = u"Kőszegi Ödön – „idézet”"_s;
    const QByteArray all = everyByte();
    for (const char* name : {"WIN1250", "win1250", " WIN1250 "}) {
        SCOPED_TRACE(name);
        const db::TextCodec codec(QString::fromLatin1(name));
        EXPECT_EQ(codec.encodeText(exact), w1250::encode(exact));
        EXPECT_EQ(codec.encode(QVariant(exact)), w1250::encode(exact));
        EXPECT_TRUE(codec.cannotHold(exact).isEmpty());
        // A character the code page lacks is never sent as "?": the text is refused, naming it.
        EXPECT_THROW(codec.encodeText(text), db::DbError);
        EXPECT_THROW(codec.encode(QVariant(text)), db::DbError);
        // The characters come in text order, and the lone surrogate is given by its code only,
        // having no character to show. Only this part of the message is checked, so the wording
        // around it may change.
        EXPECT_TRUE(codec.cannotHold(text).contains(u"„😀” (U+1F600), „中” (U+4E2D), U+D800"_s))
            << codec.cannotHold(text).toStdString();
        // Bytes given as bytes are sent as they are.
        EXPECT_EQ(codec.encode(QVariant(all)), all);
        const QVariant decoded = codec.decode(all.constData(), all.size());
        // The type is checked first because QVariant::toString() would also convert a byte array,
        // hiding a codec that had returned raw bytes.
        ASSERT_EQ(decoded.typeId(), QMetaType::QString);
        EXPECT_EQ(decoded.toString(), w1250::decode(all));
        EXPECT_EQ(codec.decodeText(all.constData(), all.size()), w1250::decode(all));
    }
}

TEST(Windows1250, UnencodableCharactersAreNamedOnceEachInTheirOrder)
{
    struct Case
    {
        const char* name;
        QString text;
        QString listed;
    };
    // In "отто" the second "т" and the last "о" add nothing, leaving two entries. The last row has
    // ten different letters: eight are listed and "…" stands for the other two.
    const Case cases[] = {
        {"all held", u"árvíztűrő „tükör” – €"_s, QString()},
        {"repeats named once", u"отто"_s, u"„о” (U+043E), „т” (U+0442)"_s},
        {"a pair is one character", u"a😀b😀"_s, u"„😀” (U+1F600)"_s},
        {"half a pair by its code", u"a"_s + QChar(0xDC00), u"U+DC00"_s},
        {"a control character by its code", u"\u0085\u200B"_s, u"U+0085, U+200B"_s},
        {"after eight, the rest is left out", u"абвгдежзий"_s,
         u"„а” (U+0430), „б” (U+0431), „в” (U+0432), „г” (U+0433), „д” (U+0434), „е” (U+0435), "
         u"„ж” (U+0436), „з” (U+0437), …"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w1250::unencodableCharacters(c.text), c.listed);
        QByteArray bytes;
        // encodeExact() must succeed exactly when the list is empty, so the two functions cannot
        // disagree about what fits.
        EXPECT_EQ(w1250::encodeExact(c.text, bytes), c.listed.isEmpty());
        // The output is compared only after success; what a refused text leaves in it is not fixed
        // here.
        if (c.listed.isEmpty()) {
            EXPECT_EQ(bytes, w1250::encode(c.text));
        }
    }
}

// UTF-8 can hold every real character, so a lone surrogate is what remains to be refused.
// cannotHold() must then give a non-empty answer, matching the exception.
TEST(TextCodec, Utf8RefusesHalfASurrogatePair)
{
    const db::TextCodec codec(u"UTF8"_s);
    EXPECT_EQ(codec.encodeText(u"отчет 😀"_s), u"отчет 😀"_s.toUtf8());
    EXPECT_THROW(codec.encodeText(u"a"_s + QChar(0xD800)), db::DbError);
    EXPECT_FALSE(codec.cannotHold(u"a"_s + QChar(0xD800)).isEmpty());
}

// For these names decode() returns the bytes as a QByteArray, even for WIN1252 and ISO8859_2,
// which name real text encodings. A caller therefore has to look at the type of the result before
// treating it as text.
TEST(TextCodec, RawCharacterSetsNeverDecode)
{
    const QByteArray all = everyByte();
    for (const char* name : {"", "NONE", "none", "OCTETS", "WIN1252", "ISO8859_2"}) {
        SCOPED_TRACE(name);
        const db::TextCodec codec(QString::fromLatin1(name));
        const QVariant decoded = codec.decode(all.constData(), all.size());
        ASSERT_EQ(decoded.typeId(), QMetaType::QByteArray);
        EXPECT_EQ(decoded.toByteArray(), all);
        EXPECT_EQ(codec.encode(QVariant(all)), all);
    }
}

TEST(TextCodec, Utf8PassesAsUtf8)
{
    const QString text = u"őű 😀"_s;
    for (const char* name : {"UTF8", "UNICODE_FSS"}) {
        SCOPED_TRACE(name);
        const db::TextCodec codec(QString::fromLatin1(name));
        EXPECT_EQ(codec.encodeText(text), text.toUtf8());
        // Kept in a variable so that the buffer behind constData() outlives the call. The text has
        // five UTF-16 units but takes nine bytes (2 + 2 + 1 + 4), so the length must come from the
        // encoded array.
        const QByteArray bytes = text.toUtf8();
        EXPECT_EQ(codec.decode(bytes.constData(), bytes.size()).toString(), text);
    }
}

} // namespace
