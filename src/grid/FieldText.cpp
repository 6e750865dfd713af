/*
 * Turns field values into the text shown by grid cells and written by the exports, so both read
 * alike. fieldText() picks the form by the type held in the variant: Qt's own types through a
 * switch, the database layer's types by comparing meta types. Dates and times of either family end
 * in dateText() or timeText(), which write fixed patterns independent of the locale.
 */
#include "grid/FieldText.h"

#include "platform/db/Value.h"
#include "platform/os/Windows1250.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace grid {
namespace {

// Dates and times are written digit by digit: a format string parsed for every value of a long
// export costs more than the rest of the row.
void digits(QChar*& p, int value, int width)
{
    // Fills from the right and leaves `p` just behind the field: 7 in width 2 writes "7", then
    // "0", giving "07". The value must not be negative and must fit the width, as higher digits
    // are dropped.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    p += width;
}

QString dateText(const QDate& d, const QTime* t)
{
    if (!d.isValid())
        return {};
    // The length must match exactly what is written below, because the buffer starts
    // uninitialised: 10 for the date, and 19 with a blank and the 8 characters of the time.
    QString out(t ? 19 : 10, Qt::Uninitialized);
    QChar* p = out.data();
    digits(p, d.year(), 4);
    *p++ = QLatin1Char('.');
    digits(p, d.month(), 2);
    *p++ = QLatin1Char('.');
    digits(p, d.day(), 2);
    if (t) {
        *p++ = QLatin1Char(' ');
        digits(p, t->hour(), 2);
        *p++ = QLatin1Char(':');
        digits(p, t->minute(), 2);
        *p++ = QLatin1Char(':');
        digits(p, t->second(), 2);
    }
    return out;
}

QString timeText(const QTime& t)
{
    if (!t.isValid())
        return {};
    QString out(8, Qt::Uninitialized);
    QChar* p = out.data();
    digits(p, t.hour(), 2);
    *p++ = QLatin1Char(':');
    digits(p, t.minute(), 2);
    *p++ = QLatin1Char(':');
    digits(p, t.second(), 2);
    return out;
}

} // namespace

QString fieldText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return os::windows1250::decode(value.toByteArray());
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", not
        // "0.30000000000000004". Large values turn to exponent form, so 1e15 gives "1e+15".
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QDate:
        return dateText(value.toDate(), nullptr);
    case QMetaType::QTime:
        return timeText(value.toTime());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        const QTime t = dt.time();
        // Uses the date and time as the value itself states them, without converting zones;
        // fractions of a second are dropped.
        return dateText(dt.date(), &t);
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        break;
    }
    // These types get their meta type ids at run time, so they can't be case labels in the switch
    // above.
    if (value.metaType() == QMetaType::fromType<db::Decimal>())
        return value.value<db::Decimal>().toString();
    if (value.metaType() == QMetaType::fromType<db::Timestamp>()) {
        const db::Timestamp ts = value.value<db::Timestamp>();
        const QTime t = ts.time.toTime();
        return dateText(ts.date, &t);
    }
    if (value.metaType() == QMetaType::fromType<db::TimeOfDay>())
        return timeText(value.value<db::TimeOfDay>().toTime());
    // Integers come through here, as does any other type QVariant can convert; one it can't
    // convert gives an empty text.
    return value.toString();
}

bool isNumeric(db::ColumnType kind)
{
    // A kind not listed here counts as text, and alignmentOf() then puts it on the left unless the
    // column sets its own alignment.
    switch (kind) {
    case db::ColumnType::SmallInt:
    case db::ColumnType::Integer:
    case db::ColumnType::BigInt:
    case db::ColumnType::Float:
    case db::ColumnType::Double:
        return true;
    default:
        return false;
    }
}

QString blobPlaceholder(const db::Column& column)
{
    return column.kind == db::ColumnType::TextBlob ? QStringLiteral("(MEMO)") : QStringLiteral("(BLOB)");
}

} // namespace grid
