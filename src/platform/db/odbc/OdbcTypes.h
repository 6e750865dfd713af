#pragma once

// The types between ODBC and the layer's rows (see Column): the wide text of unixODBC's API,
// the layer's column for an ODBC type, and the values the driver hands over as text (times of
// day, decimals, booleans, UTF-16).

#include "platform/db/Column.h"

#include <QByteArray>
#include <QString>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace db::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16 here");

// The engine's numbers for character sets in Column::charSet: equal numbers, same bytes.
constexpr unsigned kCharSetOctets = 1;
constexpr unsigned kCharSetUtf8 = 4;

// SQL Server's own types that FreeTDS reports.
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;
constexpr SQLSMALLINT kSsXml = -152;

constexpr quint32 kTicksPerSecond = 10000;

inline std::u16string wide(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

inline SQLWCHAR* wptr(std::u16string& s)
{
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

inline QString fromWide(const SQLWCHAR* p, qsizetype units)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(p), units);
}

inline bool isWideOrNarrowText(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}

/// Lays the columns out in a row: every value at an 8-byte boundary, its NULL flag after it.
unsigned layOut(std::vector<Column>& columns);

/// The layer's column for an ODBC type. `chars` is the column size (characters for text,
/// bytes for binary, digits for decimals), `digits` the decimal digits.
Column columnFor(const QString& name, SQLSMALLINT type, SQLULEN chars, SQLSMALLINT digits, bool boolAsText,
                 bool input);

inline quint32 ticksOf(int h, int m, int s, quint32 fractionTicks)
{
    return quint32(h * 3600 + m * 60 + s) * kTicksPerSecond + fractionTicks;
}

/// A driver's calendar date as a row's day number (days since 17 November 1858). Counted
/// directly for years 1 to 9999; a date outside them or one that does not exist goes as QDate
/// takes it.
qint32 rowDays(int year, int month, int day);

/// "hh:mm:ss[.fffffff]" at `p` (n bytes) as ticks; false for anything else: a time of day
/// comes as the driver's text, SQL_TIME_STRUCT has no fraction.
bool parseTime(const char* p, qsizetype n, quint32& ticks);

/// A decimal's text as units of 10^scale (scale <= 0), rounded half away from zero where it
/// has more digits; false when it is no number or does not fit 64 bits.
bool parseScaled(const char* p, SQLLEN n, int scale, qint64& units);

/// A boolean the driver gives as text ("1", "t", "true", "yes", …).
bool parseBool(const char* p, SQLLEN n);

/// UTF-16 as UTF-8 into `out` (room for `room` bytes); the bytes written, -1 when they don't
/// fit. A lone surrogate becomes U+FFFD, as Qt's own conversion makes it.
qsizetype utf16ToUtf8(const char16_t* in, qsizetype units, char* out, size_t room);

/// UTF-16 → UTF-8 in pieces: a surrogate pair split between two pieces is kept for the next.
class WideToUtf8
{
public:
    QByteArray feed(const char16_t* p, qsizetype units)
    {
        QString s;
        if (m_high) {
            s += QChar(m_high);
            m_high = 0;
        }
        if (units > 0 && QChar::isHighSurrogate(p[units - 1])) {
            m_high = p[units - 1];
            --units;
        }
        s += QStringView(p, units);
        return s.toUtf8();
    }
    QByteArray finish()
    {
        if (!m_high)
            return {};
        const QString s(QChar(std::exchange(m_high, char16_t(0))));
        return s.toUtf8();
    }

private:
    char16_t m_high = 0;
};

/// UTF-8 → UTF-16 in pieces: a character split between two pieces is kept for the next.
class Utf8ToWide
{
public:
    std::u16string feed(const char* p, qsizetype n, bool last)
    {
        QByteArray bytes = m_rest + QByteArray::fromRawData(p, n);
        m_rest.clear();
        if (!last) {
            // Keep back a sequence that is not complete yet.
            qsizetype cut = bytes.size();
            qsizetype back = 0;
            while (back < 3 && cut - back - 1 >= 0 && (uchar(bytes[cut - back - 1]) & 0xC0) == 0x80)
                ++back;
            if (cut - back - 1 >= 0) {
                const uchar lead = uchar(bytes[cut - back - 1]);
                const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
                if (need > back) {
                    m_rest = bytes.mid(cut - back - 1);
                    bytes.truncate(cut - back - 1);
                }
            }
        }
        return wide(QString::fromUtf8(bytes));
    }

private:
    QByteArray m_rest;
};

} // namespace db::odbc
