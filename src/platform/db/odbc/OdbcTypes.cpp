#include "platform/db/odbc/OdbcTypes.h"

#include "platform/db/Row.h"

#include <algorithm>
#include <limits>

namespace db::odbc {
namespace {

/// `n` digits at `p` as a number; false when one is no digit.
bool digitsAt(const char* p, int n, int& v)
{
    v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    return true;
}

/// utf16ToUtf8's loop; `checked`: whether the room may run out before the input does.
template <bool checked> qsizetype utf16ToUtf8Loop(const char16_t* in, qsizetype units, char* out, size_t room)
{
    size_t n = 0;
    for (qsizetype i = 0; i < units;) {
        char32_t u = in[i++];
        if (u < 0x80) {
            if (checked && n == room)
                return -1;
            out[n++] = char(u);
            continue;
        }
        if (u < 0x800) { // the accented letters of European languages
            if (checked && room - n < 2)
                return -1;
            out[n] = char(0xC0 | (u >> 6));
            out[n + 1] = char(0x80 | (u & 0x3F));
            n += 2;
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u <= 0xDBFF && i < units && in[i] >= 0xDC00 && in[i] <= 0xDFFF)
                u = 0x10000 + ((u - 0xD800) << 10) + (in[i++] - 0xDC00);
            else
                u = 0xFFFD;
        }
        if (u < 0x10000) {
            if (checked && room - n < 3)
                return -1;
            out[n] = char(0xE0 | (u >> 12));
            out[n + 1] = char(0x80 | ((u >> 6) & 0x3F));
            out[n + 2] = char(0x80 | (u & 0x3F));
            n += 3;
        } else {
            if (checked && room - n < 4)
                return -1;
            out[n] = char(0xF0 | (u >> 18));
            out[n + 1] = char(0x80 | ((u >> 12) & 0x3F));
            out[n + 2] = char(0x80 | ((u >> 6) & 0x3F));
            out[n + 3] = char(0x80 | (u & 0x3F));
            n += 4;
        }
    }
    return qsizetype(n);
}

} // namespace

unsigned layOut(std::vector<Column>& columns)
{
    unsigned at = 0;
    for (Column& c : columns) {
        unsigned size = c.length;
        switch (c.kind) {
        case ColumnType::VarChar:
            size = 2 + c.length;
            break;
        case ColumnType::Timestamp:
        case ColumnType::Blob:
        case ColumnType::TextBlob:
            size = 8;
            break;
        default:
            break;
        }
        at = (at + 7) & ~7u;
        c.offset = at;
        at += size;
        at = (at + 1) & ~1u;
        c.nullOffset = at;
        at += 2;
    }
    return (at + 7) & ~7u;
}

Column columnFor(const QString& name, SQLSMALLINT type, SQLULEN chars, SQLSMALLINT digits, bool boolAsText,
                 bool input)
{
    Column c;
    c.name = name;
    c.type = unsigned(quint16(type));
    c.subType = digits;
    // Text of up to 16,383 characters fits a row as UTF-8 (4 bytes a character, a 16-bit
    // length); anything longer, or of no stated size, streams as a blob.
    const auto text = [&](ColumnType fixed) {
        if (chars == 0 || chars > 16383) {
            c.kind = ColumnType::TextBlob;
        } else {
            c.kind = fixed;
            c.length = unsigned(chars) * 4;
            c.charSet = kCharSetUtf8;
        }
    };
    const auto bytes = [&](ColumnType fixed) {
        if (chars == 0 || chars > 65535) {
            c.kind = ColumnType::Blob;
        } else {
            c.kind = fixed;
            c.length = unsigned(chars);
            c.binary = true;
            c.charSet = kCharSetOctets;
        }
    };
    if (boolAsText) {
        c.kind = ColumnType::Boolean;
        c.length = 1;
        return c;
    }
    switch (type) {
    case SQL_CHAR:
    case SQL_WCHAR:
        text(ColumnType::Char);
        break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
        text(ColumnType::VarChar);
        break;
    case SQL_GUID:
        chars = 36;
        text(ColumnType::VarChar);
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case kSsXml:
        c.kind = ColumnType::TextBlob;
        break;
    case SQL_BINARY:
        bytes(ColumnType::Char);
        break;
    case SQL_VARBINARY:
        bytes(ColumnType::VarChar);
        break;
    case SQL_LONGVARBINARY:
        c.kind = ColumnType::Blob;
        break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
        c.kind = ColumnType::SmallInt;
        c.length = 2;
        break;
    case SQL_INTEGER:
        c.kind = ColumnType::Integer;
        c.length = 4;
        break;
    case SQL_BIGINT:
        c.kind = ColumnType::BigInt;
        c.length = 8;
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (input) {
            // Sent as its exact text: the driver's guess of an unknown precision (28, 6 with
            // psqlODBC) does not fit 64 bits.
            c.kind = ColumnType::VarChar;
            c.length = 64;
            c.charSet = kCharSetUtf8;
        } else {
            // Scaled 64-bit integers: exact to 18 digits; a wider column's values are read as
            // text and stored when they fit, rounded to its scale.
            c.kind = ColumnType::BigInt;
            c.length = 8;
            c.scale = -std::clamp<int>(digits, 0, 18);
        }
        break;
    case SQL_REAL:
        c.kind = ColumnType::Float;
        c.length = 4;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        c.kind = ColumnType::Double;
        c.length = 8;
        break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        c.kind = ColumnType::Date;
        c.length = 4;
        break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2:
        c.kind = ColumnType::Time;
        c.length = 4;
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case kSsTimestampOffset:
        c.kind = ColumnType::Timestamp;
        c.length = 8;
        break;
    case SQL_BIT:
        c.kind = ColumnType::Boolean;
        c.length = 1;
        break;
    default:
        // Anything else comes as its text.
        text(ColumnType::VarChar);
        if (c.kind == ColumnType::TextBlob && chars == 0) {
            c.kind = ColumnType::VarChar;
            c.length = 4000;
            c.charSet = kCharSetUtf8;
        }
        break;
    }
    if (c.isBlob())
        c.length = 8; // the BlobId
    return c;
}

bool parseTime(const char* p, qsizetype n, quint32& ticks)
{
    while (n > 0 && p[n - 1] == ' ')
        --n;
    int h, m, sec;
    if (n < 8 || p[2] != ':' || p[5] != ':' || !digitsAt(p, 2, h) || !digitsAt(p + 3, 2, m) ||
        !digitsAt(p + 6, 2, sec) || h > 23 || m > 59 || sec > 59)
        return false;
    quint32 frac = 0;
    if (n > 8) {
        if (p[8] != '.')
            return false;
        quint32 scale = 1000;
        for (qsizetype i = 9; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            frac += quint32(p[i] - '0') * scale;
            scale /= 10;
        }
    }
    ticks = ticksOf(h, m, sec, frac);
    return true;
}

__extension__ typedef __int128 Int128; // a decimal's digits before it is known to fit

bool parseScaled(const char* p, SQLLEN n, int scale, qint64& units)
{
    const QByteArray t = QByteArray(p, qsizetype(n)).trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    Int128 v = 0;
    int decimals = 0;
    bool dot = false, any = false, roundUp = false;
    const int want = -scale;
    for (; i < t.size(); ++i) {
        const char ch = t[i];
        if (ch == '.' && !dot) {
            dot = true;
            continue;
        }
        if (ch < '0' || ch > '9')
            return false;
        any = true;
        if (dot && decimals >= want) {
            if (decimals == want)
                roundUp = ch >= '5';
            ++decimals;
            continue;
        }
        v = v * 10 + (ch - '0');
        if (dot)
            ++decimals;
        if (v > (Int128(1) << 64))
            return false;
    }
    if (!any)
        return false;
    for (int d = std::min(decimals, want); d < want; ++d)
        v *= 10;
    if (roundUp)
        v += 1;
    if (negative)
        v = -v;
    if (v > std::numeric_limits<qint64>::max() || v < std::numeric_limits<qint64>::min())
        return false;
    units = qint64(v);
    return true;
}

bool parseBool(const char* p, SQLLEN n)
{
    const QByteArray t = QByteArray(p, qsizetype(n)).trimmed().toLower();
    return t == "1" || t == "t" || t == "true" || t == "y" || t == "yes" || t == "-1";
}

qint32 rowDays(int year, int month, int day)
{
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return qint32(kRowEpoch.daysTo(QDate(year, month, day)));
    // Days since 1 March of year 0 of the proleptic Gregorian calendar, counted in eras of
    // 400 years (each 146,097 days); a year taken from March on puts the leap day last.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 1 March of year 0 is 678,881 days before 17 November 1858.
    return qint32(era * 146097 + dayOfEra - 678881);
}

qsizetype utf16ToUtf8(const char16_t* in, qsizetype units, char* out, size_t room)
{
    // No unit makes more than three bytes (a pair makes four): with that much room no byte
    // need be counted against it.
    if (size_t(units) * 3 <= room)
        return utf16ToUtf8Loop<false>(in, units, out, room);
    return utf16ToUtf8Loop<true>(in, units, out, room);
}

} // namespace db::odbc
