/*
 * Implements exact decimals, times of day and timestamps, and makes them convertible inside
 * QVariant. A Decimal is units times ten to the power of scale, so parsing, rescaling and
 * comparing work on 64-bit integers and report what doesn't fit instead of rounding.
 * registerValueTypes must run before a QVariant can convert these types.
 */
#include "platform/db/Value.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace db {
namespace {

// The index is the exponent, 0 to 18. The next power, 10^19, no longer fits in qint64, hence the
// checks against 18 before the table is used.
constexpr qint64 kPow10[] = {1LL,
                             10LL,
                             100LL,
                             1000LL,
                             10000LL,
                             100000LL,
                             1000000LL,
                             10000000LL,
                             100000000LL,
                             1000000000LL,
                             10000000000LL,
                             100000000000LL,
                             1000000000000LL,
                             10000000000000LL,
                             100000000000000LL,
                             1000000000000000LL,
                             10000000000000000LL,
                             100000000000000000LL,
                             1000000000000000000LL};

// A tick is a ten-thousandth of a second. 36610005 ticks give 1 hour, 61 % 60 = 1 minute, 3661 %
// 60 = 1 second and 5 left over: "01:01:01.0005".
QString ticksText(quint32 ticks)
{
    const quint32 h = ticks / 36000000u;
    const quint32 m = ticks / 600000u % 60u;
    const quint32 s = ticks / 10000u % 60u;
    const quint32 f = ticks % 10000u;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(f, 4, 10, QLatin1Char('0'));
}

} // namespace

QString Decimal::toString() const
{
    if (scale >= 0) {
        QString s = QString::number(units);
        // Zero stays "0" whatever its scale; 12 with scale 3 becomes "12000".
        if (units != 0)
            s += QString(scale, QLatin1Char('0'));
        return s;
    }
    const int digits = -scale;
    // The magnitude as unsigned, so the smallest 64-bit value has one too.
    const quint64 mag = units < 0 ? quint64(0) - quint64(units) : quint64(units);
    QString body = QString::number(mag);
    // Pads so that one digit is left before the point: 5 with scale -2 becomes "005", then "0.05".
    if (body.size() <= digits)
        body = QString(digits + 1 - body.size(), QLatin1Char('0')) + body;
    body.insert(body.size() - digits, QLatin1Char('.'));
    return units < 0 ? QLatin1Char('-') + body : body;
}

double Decimal::toDouble() const
{
    // One division by an exact power of ten rounds once.
    if (scale < 0 && -scale <= 18)
        return double(units) / double(kPow10[-scale]);
    return double(units) * std::pow(10.0, scale);
}

// Changes the scale only when the value stays exactly the same. 150 at scale -2 gives 15 at scale
// -1, but nothing at scale 0, since 150 % 100 is not zero.
std::optional<qint64> Decimal::rescaled(int to) const
{
    if (to == scale)
        return units;
    if (to < scale) { // more digits: multiply
        const int by = scale - to;
        if (by > 18)
            return units == 0 ? std::optional<qint64>(0) : std::nullopt;
        qint64 out = 0;
        if (__builtin_mul_overflow(units, kPow10[by], &out))
            return std::nullopt;
        return out;
    }
    const int by = to - scale;
    // A nonzero 64-bit number is smaller than 10^19, so it can't be divisible by it; only zero
    // survives.
    if (by > 18)
        return units == 0 ? std::optional<qint64>(0) : std::nullopt;
    if (units % kPow10[by] != 0)
        return std::nullopt;
    return units / kPow10[by];
}

// Keeps trailing zeros as scale: "-1.50" gives units -150 and scale -2. ".5" and "5." are
// accepted; empty text, a lone sign or point, a comma or an exponent gives nullopt.
std::optional<Decimal> Decimal::parse(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        negative = t.at(i++) == QLatin1Char('-');
    quint64 mag = 0;
    int fraction = 0;
    bool dot = false;
    int digits = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('.') && !dot) {
            dot = true;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Tested before the multiplication, so that mag * 10 plus a digit of up to 9 can't wrap
        // around.
        if (mag > (std::numeric_limits<quint64>::max() - 9) / 10)
            return std::nullopt;
        mag = mag * 10 + quint64(c.unicode() - '0');
        ++digits;
        if (dot)
            ++fraction;
    }
    if (digits == 0)
        return std::nullopt;
    // The negative range reaches one further than the positive, so "-9223372036854775808" parses
    // while the same digits without the sign don't.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (mag > limit)
        return std::nullopt;
    Decimal d;
    d.units = negative ? qint64(quint64(0) - mag) : qint64(mag);
    d.scale = -fraction;
    return d;
}

bool operator==(const Decimal& a, const Decimal& b)
{
    // Compares at the finer of the two scales, so 1.5 and 1.50 are equal as 150 and 150. When the
    // coarser value overflows there, the two can't be equal, because the other one fits.
    const int common = std::min(a.scale, b.scale);
    const auto x = a.rescaled(common);
    const auto y = b.rescaled(common);
    return x && y && *x == *y;
}

QString TimeOfDay::toString() const
{
    return ticksText(ticks);
}

QString Timestamp::toString() const
{
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time.toString();
}

void registerValueTypes()
{
    static std::once_flag once;
    // Qt refuses a second converter for the same pair of types, so repeated calls, from several
    // threads too, register just once.
    std::call_once(once, [] {
        qRegisterMetaType<Decimal>();
        qRegisterMetaType<TimeOfDay>();
        qRegisterMetaType<Timestamp>();
        QMetaType::registerConverter<Decimal, QString>(&Decimal::toString);
        QMetaType::registerConverter<Decimal, double>(&Decimal::toDouble);
        // Whole part, cut towards zero like a cast of the double would.
        auto whole = [](const Decimal& d) -> qlonglong {
            if (d.scale >= 0)
                return d.scale <= 18 ? d.units * kPow10[d.scale] : 0;
            // Integer division drops the fraction: -199 with scale -2 gives -1. With more than 18
            // decimals the value is below one in magnitude, so its whole part is 0.
            return -d.scale <= 18 ? d.units / kPow10[-d.scale] : 0;
        };
        QMetaType::registerConverter<Decimal, qlonglong>(whole);
        QMetaType::registerConverter<Decimal, int>([whole](const Decimal& d) { return int(whole(d)); });
        QMetaType::registerConverter<TimeOfDay, QString>(&TimeOfDay::toString);
        QMetaType::registerConverter<TimeOfDay, QTime>(&TimeOfDay::toTime);
        QMetaType::registerConverter<Timestamp, QString>(&Timestamp::toString);
        QMetaType::registerConverter<Timestamp, QDateTime>(&Timestamp::toDateTime);
    });
}

} // namespace db
