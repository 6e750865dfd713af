#include "platform/os/Windows1250.h"

#include <QChar>
#include <QList>

#include <array>

namespace os::windows1250 {

namespace {

// The upper half of the code page, 0x80 to 0xFF. The five undefined bytes stand for the
// control characters of their own number, as in the system's converter, so every byte
// survives a round trip.
constexpr std::array<char16_t, 128> kUpperHalf = {
    u'\x20AC', u'\x0081', u'\x201A', u'\x0083', u'\x201E', u'\x2026', u'\x2020', u'\x2021', //
    u'\x0088', u'\x2030', u'\x0160', u'\x2039', u'\x015A', u'\x0164', u'\x017D', u'\x0179', //
    u'\x0090', u'\x2018', u'\x2019', u'\x201C', u'\x201D', u'\x2022', u'\x2013', u'\x2014', //
    u'\x0098', u'\x2122', u'\x0161', u'\x203A', u'\x015B', u'\x0165', u'\x017E', u'\x017A', //
    u'\x00A0', u'\x02C7', u'\x02D8', u'\x0141', u'\x00A4', u'\x0104', u'\x00A6', u'\x00A7', //
    u'\x00A8', u'\x00A9', u'\x015E', u'\x00AB', u'\x00AC', u'\x00AD', u'\x00AE', u'\x017B', //
    u'\x00B0', u'\x00B1', u'\x02DB', u'\x0142', u'\x00B4', u'\x00B5', u'\x00B6', u'\x00B7', //
    u'\x00B8', u'\x0105', u'\x015F', u'\x00BB', u'\x013D', u'\x02DD', u'\x013E', u'\x017C', //
    u'\x0154', u'\x00C1', u'\x00C2', u'\x0102', u'\x00C4', u'\x0139', u'\x0106', u'\x00C7', //
    u'\x010C', u'\x00C9', u'\x0118', u'\x00CB', u'\x011A', u'\x00CD', u'\x00CE', u'\x010E', //
    u'\x0110', u'\x0143', u'\x0147', u'\x00D3', u'\x00D4', u'\x0150', u'\x00D6', u'\x00D7', //
    u'\x0158', u'\x016E', u'\x00DA', u'\x0170', u'\x00DC', u'\x00DD', u'\x0162', u'\x00DF', //
    u'\x0155', u'\x00E1', u'\x00E2', u'\x0103', u'\x00E4', u'\x013A', u'\x0107', u'\x00E7', //
    u'\x010D', u'\x00E9', u'\x0119', u'\x00EB', u'\x011B', u'\x00ED', u'\x00EE', u'\x010F', //
    u'\x0111', u'\x0144', u'\x0148', u'\x00F3', u'\x00F4', u'\x0151', u'\x00F6', u'\x00F7', //
    u'\x0159', u'\x016F', u'\x00FA', u'\x0171', u'\x00FC', u'\x00FD', u'\x0163', u'\x02D9', //
};

constexpr std::array<char16_t, 256> kToUnicode = [] {
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 128; ++b)
        table[b] = char16_t(b);
    for (int b = 128; b < 256; ++b)
        table[b] = kUpperHalf[b - 128];
    return table;
}();

// One byte for every UTF-16 unit, 0 where the code page lacks the character (only U+0000
// itself maps to 0). A flat table keeps encoding free of branches on the character: measured
// on Hungarian text it is three times as fast as range checks or a hash.
constexpr std::array<unsigned char, 0x10000> kFromUnicode = [] {
    std::array<unsigned char, 0x10000> table{};
    for (int b = 1; b < 256; ++b)
        table[kToUnicode[b]] = static_cast<unsigned char>(b);
    return table;
}();

constexpr bool isOneToOne()
{
    for (int b = 0; b < 256; ++b)
        if (kFromUnicode[kToUnicode[b]] != b)
            return false;
    return true;
}
static_assert(isOneToOne(), "every byte must decode to a character of its own");

inline bool encodable(char16_t c)
{
    return kFromUnicode[c] != 0 || c == 0;
}

// Encodes into `bytes`, every missing character as one "?"; false when there was one.
bool encodeInto(QStringView text, QByteArray& bytes)
{
    const char16_t* in = text.utf16();
    const qsizetype size = text.size();
    bytes.resize(size);
    char* const begin = bytes.data();
    char* out = begin;
    bool exact = true;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i];
        if (encodable(c)) {
            *out++ = char(kFromUnicode[c]);
            continue;
        }
        // A surrogate pair is one character, so it becomes one "?".
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(in[i + 1]))
            ++i;
        *out++ = '?';
        exact = false;
    }
    bytes.truncate(out - begin);
    return exact;
}

} // namespace

QString decode(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = kToUnicode[in[i]];
    return text;
}

QByteArray encode(QStringView text)
{
    QByteArray bytes;
    encodeInto(text, bytes);
    return bytes;
}

bool encodeExact(QStringView text, QByteArray& bytes)
{
    return encodeInto(text, bytes);
}

qsizetype firstUnencodable(QStringView text)
{
    const char16_t* in = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!encodable(in[i]))
            return i;
    return -1;
}

QString unencodableCharacters(QStringView text)
{
    constexpr int kShown = 8;
    QList<char32_t> seen;
    QString listed;
    const char16_t* in = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = in[i];
        if (encodable(c))
            continue;
        char32_t code = c;
        bool whole = !QChar::isSurrogate(c);
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(in[i + 1])) {
            code = QChar::surrogateToUcs4(c, in[i + 1]);
            whole = true;
            ++i;
        }
        if (seen.contains(code))
            continue;
        if (seen.size() == kShown) {
            listed += QStringLiteral(", …");
            break;
        }
        seen.append(code);
        if (!listed.isEmpty())
            listed += QStringLiteral(", ");
        const QString number = QStringLiteral("U+%1")
                                   .arg(qulonglong(code), code > 0xFFFF ? 5 : 4, 16, QLatin1Char('0'))
                                   .toUpper();
        // A control character or half a pair shows nothing readable: its code says it.
        if (whole && !QChar::isPrint(code))
            whole = false;
        listed += whole ? QStringLiteral("„%1” (%2)").arg(QString::fromUcs4(&code, 1), number) : number;
    }
    return listed;
}

} // namespace os::windows1250
