#pragma once

// Exact values that QVariant's own types would round: scaled decimals, time stamps and times of
// day to the database's 100 µs unit. Each converts to the nearest Qt type (double, QDateTime,
// QTime) and to its text form, so code that only shows a value needs no change.

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

namespace db {

/// NUMERIC/DECIMAL: `units` × 10^`scale` exactly (scale is 0 or negative).
struct Decimal
{
    qint64 units = 0;
    int scale = 0;

    /// The exact text: "-12.3400" for units -123400, scale -4. No exponent, no rounding.
    QString toString() const;
    /// The nearest double (for display and arithmetic that may round).
    double toDouble() const;
    /// The same value with `scale` digits; empty when digits would be lost or it overflows.
    std::optional<qint64> rescaled(int scale) const;
    /// Reads "123", "-0.5", "+12.3400" exactly; empty for anything else.
    static std::optional<Decimal> parse(const QString& text);

    friend bool operator==(const Decimal& a, const Decimal& b);
};

/// A time of day to the 100 µs (ticks since midnight, 0 … 863,999,999).
struct TimeOfDay
{
    quint32 ticks = 0;

    QTime toTime() const { return QTime::fromMSecsSinceStartOfDay(int(ticks / 10)); }
    static TimeOfDay fromTime(const QTime& t) { return {quint32(t.msecsSinceStartOfDay()) * 10u}; }
    /// "hh:mm:ss.zzzz"
    QString toString() const;
    friend bool operator==(const TimeOfDay& a, const TimeOfDay& b) { return a.ticks == b.ticks; }
};

/// A time stamp to the 100 µs.
struct Timestamp
{
    QDate date;
    TimeOfDay time;

    /// The stored wall-clock date and time, unchanged. A time stamp carries no zone, so it is not
    /// read as local time: a local time that a clock change skips (02:30 on the morning summer
    /// time starts) would come back invalid and show as nothing.
    QDateTime toDateTime() const { return QDateTime(date, time.toTime(), Qt::UTC); }
    static Timestamp fromDateTime(const QDateTime& dt) { return {dt.date(), TimeOfDay::fromTime(dt.time())}; }
    /// "yyyy-MM-dd hh:mm:ss.zzzz"
    QString toString() const;
    friend bool operator==(const Timestamp& a, const Timestamp& b)
    {
        return a.date == b.date && a.time == b.time;
    }
};

/// Registers the types and their conversions with Qt (done by the layer before first use).
void registerValueTypes();

} // namespace db

Q_DECLARE_METATYPE(db::Decimal)
Q_DECLARE_METATYPE(db::TimeOfDay)
Q_DECLARE_METATYPE(db::Timestamp)
