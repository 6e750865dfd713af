/*
 * Turns one row buffer into values and back, by the kind, offsets, scale and length that each
 * Column gives. decode reads a field as a QVariant, raw copies its bytes out with their type, and
 * bind fills a whole parameter row. A RawCell whose type fits the target is copied byte for byte;
 * another is laid out as a small row, sent through decode and then converted like an ordinary
 * value. Blob columns hold just an id, so their content passes through RowBlobs. Parameter numbers
 * in the error messages start at 1.
 */
#include "platform/db/Row.h"

#include "platform/db/DbError.h"
#include "platform/db/TextCodec.h"
#include "platform/db/Value.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace db::row {
namespace {

// A tick is a ten-thousandth of a second: 24 * 60 * 60 * 10000.
constexpr quint32 kTicksPerDay = 864000000u;

// Holds for n from 0 to 18; 10^19 no longer fits in qint64.
qint64 pow10(int n)
{
    qint64 v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// A scaled column becomes a Decimal, so 1234 with scale -2 is an exact 12.34 and not a rounded
// double. Unscaled values are int, or qlonglong where wide says that int may be too small.
QVariant integer(qint64 v, int scale, bool wide)
{
    if (scale != 0)
        return QVariant::fromValue(Decimal{v, scale});
    if (wide)
        return qlonglong(v);
    return int(v);
}

// The value in units of 10^scale; rounds half away from zero where digits are lost, throws
// where it does not fit.
qint64 scaledParam(const QVariant& v, int scale, unsigned index)
{
    const auto fail = [&] {
        return DbError(QStringLiteral("A(z) %1. paraméter nem szám, vagy nem fér el: %2")
                           .arg(index + 1)
                           .arg(v.toString()));
    };
    std::optional<Decimal> d;
    const int t = v.userType();
    if (t == qMetaTypeId<Decimal>()) {
        d = v.value<Decimal>();
    } else if (t == QMetaType::Double || t == QMetaType::Float) {
        // Scales are negative for decimals, so this multiplies: 0.125 with scale -2 gives 12.5,
        // and llround makes it 13.
        const double x = v.toDouble() * std::pow(10.0, -scale);
        // Keeps the number below 2^63 (about 9.22e18) and turns away infinity and NaN, for which
        // llround has no defined result.
        if (!std::isfinite(x) || std::fabs(x) >= 9.2e18)
            throw fail();
        return std::llround(x);
    } else if (t == QMetaType::QString || t == QMetaType::QByteArray) {
        d = Decimal::parse(v.toString());
    } else {
        bool ok = false;
        const qint64 x = v.toLongLong(&ok);
        if (ok)
            d = Decimal{x, 0};
    }
    if (!d)
        throw fail();
    if (auto exact = d->rescaled(scale))
        return *exact;
    if (d->scale < scale) { // digits lost: round
        // Division truncates toward zero and the remainder takes the sign of units, hence the
        // absolute value below. 1.235 for scale -2 is 1235 / 10: q is 123, r is 5, and 2 * 5 >= 10
        // makes it 124; -1.235 becomes -124.
        const qint64 by = pow10(std::min(scale - d->scale, 18));
        const qint64 q = d->units / by;
        const qint64 r = d->units % by;
        if (2 * (r < 0 ? -r : r) >= by)
            return q + (d->units < 0 ? -1 : 1);
        return q;
    }
    // The value has no more decimals than the column, so there is nothing to round off: it is too
    // big.
    throw fail();
}

// A Decimal has to come out whole here and is not rounded as in scaledParam: a value that
// rescaled(0) refuses is an error. lo and hi are inclusive, so the caller can narrow the result to
// the column's integer type without losing bits.
qint64 wholeParam(const QVariant& v, unsigned index, qint64 lo, qint64 hi)
{
    bool ok = false;
    qint64 x = 0;
    if (v.userType() == qMetaTypeId<Decimal>()) {
        const auto d = v.value<Decimal>().rescaled(0);
        ok = d.has_value();
        x = d.value_or(0);
    } else {
        x = v.toLongLong(&ok);
    }
    if (!ok || x < lo || x > hi)
        throw DbError(QStringLiteral("A(z) %1. paraméter nem egész szám, vagy nem fér el: %2")
                          .arg(index + 1)
                          .arg(v.toString()));
    return x;
}

// Takes just the time part of a value that has both, so a time stamp can fill a Time column.
// Timestamp and TimeOfDay give their ticks as they are; Qt's types go through QTime, which counts
// whole milliseconds.
quint32 ticksOf(const QVariant& v)
{
    if (v.userType() == qMetaTypeId<TimeOfDay>())
        return v.value<TimeOfDay>().ticks;
    if (v.userType() == qMetaTypeId<Timestamp>())
        return v.value<Timestamp>().time.ticks;
    if (v.userType() == QMetaType::QDateTime)
        return TimeOfDay::fromTime(v.toDateTime().time()).ticks;
    return TimeOfDay::fromTime(v.toTime()).ticks;
}

QDate dateOf(const QVariant& v)
{
    if (v.userType() == qMetaTypeId<Timestamp>())
        return v.value<Timestamp>().date;
    if (v.userType() == QMetaType::QDateTime)
        return v.toDateTime().date();
    return v.toDate();
}

// A raw cell read back as a value, for a copy into a column of another type.
QVariant fromRaw(const TextCodec& codec, const RawCell& r)
{
    // A row of one column is built by hand so that decode does the reading: null flag at 0, value
    // at 8, two more bytes for a VarChar's length word. The zeroed buffer leaves the flag at not
    // null.
    Column c;
    c.kind = r.kind;
    c.scale = r.scale;
    c.charSet = r.charSet;
    c.binary = r.binary;
    c.nullOffset = 0;
    c.offset = 8;
    std::vector<char> buffer(8 + 2 + size_t(r.bytes.size()), 0);
    if (r.kind == ColumnType::VarChar) {
        writeAt<quint16>(buffer.data() + 8, quint16(r.bytes.size()));
        std::memcpy(buffer.data() + 10, r.bytes.constData(), size_t(r.bytes.size()));
    } else {
        std::memcpy(buffer.data() + 8, r.bytes.constData(), size_t(r.bytes.size()));
    }
    c.length = unsigned(r.bytes.size());
    // Exact, so that ticks finer than a millisecond survive the copy. There is nothing to read
    // blobs from, so a blob cell would throw in decode.
    return decode(codec, nullptr, c, buffer.data(), true);
}

} // namespace

QVariant decode(const TextCodec& codec, RowBlobs* blobs, const Column& c, const char* buffer, bool exact)
{
    if (readAt<short>(buffer + c.nullOffset))
        return {};
    const char* p = buffer + c.offset;
    switch (c.kind) {
    case ColumnType::Char: {
        if (c.binary)
            return QByteArray(p, c.length);
        // Trailing spaces that were part of the value cannot be told from padding and go too.
        qsizetype len = c.length;
        while (len > 0 && p[len - 1] == ' ')
            --len; // fixed-length text comes without its padding
        return codec.decode(p, len);
    }
    case ColumnType::VarChar: {
        const auto len = readAt<quint16>(p);
        if (c.binary)
            return QByteArray(p + 2, len);
        return codec.decode(p + 2, len);
    }
    case ColumnType::SmallInt:
        return integer(readAt<qint16>(p), c.scale, false);
    case ColumnType::Integer:
        return integer(readAt<qint32>(p), c.scale, false);
    case ColumnType::BigInt:
        return integer(readAt<qint64>(p), c.scale, true);
    case ColumnType::Float:
        return double(readAt<float>(p));
    case ColumnType::Double:
        return readAt<double>(p);
    case ColumnType::Date:
        // Dates count days from kRowEpoch: 1 is 1858-11-18, and earlier days are negative.
        return kRowEpoch.addDays(readAt<qint32>(p));
    case ColumnType::Time: {
        const TimeOfDay t{readAt<quint32>(p)};
        return exact ? QVariant::fromValue(t) : QVariant(t.toTime());
    }
    case ColumnType::Timestamp: {
        const Timestamp ts{kRowEpoch.addDays(readAt<qint32>(p)), TimeOfDay{readAt<quint32>(p + 4)}};
        return exact ? QVariant::fromValue(ts) : QVariant(ts.toDateTime());
    }
    case ColumnType::Boolean:
        return bool(*p);
    case ColumnType::Blob:
    case ColumnType::TextBlob: {
        const BlobId id{readAt<qint32>(p), readAt<quint32>(p + 4)};
        if (!blobs)
            throw DbError(QStringLiteral("A blob olvasásához nincs tranzakció."));
        const QByteArray bytes = blobs->read(id);
        if (c.kind == ColumnType::TextBlob)
            return codec.decode(bytes.constData(), bytes.size());
        return bytes;
    }
    // A kind with no case here reads like a null; bind throws for it instead.
    default:
        return {};
    }
}

// Does not look at the null flag, so the caller must test it first, or it gets the bytes that
// happen to stand there. Char text keeps its padding.
RawCell raw(const Column& c, const char* buffer)
{
    RawCell r{c.kind, c.scale, c.charSet, c.binary, {}};
    const char* p = buffer + c.offset;
    if (c.kind == ColumnType::VarChar)
        r.bytes = QByteArray(p + 2, readAt<quint16>(p));
    else
        r.bytes = QByteArray(p, c.length);
    return r;
}

void bind(const TextCodec& codec, RowBlobs* blobs, const std::vector<Column>& columns, unsigned length,
          std::vector<char>& buffer, const std::vector<QVariant>& params)
{
    if (columns.size() != params.size())
        throw DbError(QStringLiteral("A paraméterek száma nem egyezik: %1 helyett %2.")
                          .arg(columns.size())
                          .arg(params.size()));
    // Clears what an earlier row left, so null fields and the unused tail of a VarChar are zeros.
    buffer.assign(length, 0);
    for (unsigned i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        QVariant v = params[i];
        char* p = buffer.data() + c.offset;
        char* nullFlag = buffer.data() + c.nullOffset;
        if (!v.isValid() || v.isNull()) {
            writeAt<short>(nullFlag, -1);
            continue;
        }
        writeAt<short>(nullFlag, 0);
        if (v.userType() == qMetaTypeId<RawCell>()) {
            const RawCell r = v.value<RawCell>();
            const bool text = r.kind == ColumnType::VarChar || r.kind == ColumnType::Char;
            // Text must also agree in character set, unless the target's charSet is 0, and must
            // fit. A VarChar of 12 bytes goes straight into a column of 20, but not into one of
            // 10: there it is decoded and meets the length check below.
            if (r.kind == c.kind && r.scale == c.scale &&
                (!text || r.charSet == c.charSet || c.charSet == 0) && unsigned(r.bytes.size()) <= c.length) {
                // Same type: the bytes move unchanged.
                if (c.kind == ColumnType::VarChar) {
                    writeAt<quint16>(p, quint16(r.bytes.size()));
                    std::memcpy(p + 2, r.bytes.constData(), size_t(r.bytes.size()));
                } else if (c.kind == ColumnType::Char) {
                    // The cell may be shorter than the column, so the tail is padded: zeros for
                    // binary, spaces for text.
                    std::memset(p, c.binary ? 0 : ' ', c.length);
                    std::memcpy(p, r.bytes.constData(), size_t(r.bytes.size()));
                } else {
                    std::memcpy(p, r.bytes.constData(), size_t(r.bytes.size()));
                }
                continue;
            }
            // From here the cell is an ordinary value, so an Integer cell can fill a VarChar
            // column as text.
            v = fromRaw(codec, r);
            if (!v.isValid()) {
                writeAt<short>(nullFlag, -1);
                continue;
            }
        }
        switch (c.kind) {
        case ColumnType::Char:
        case ColumnType::VarChar: {
            QByteArray bytes;
            if (v.userType() == qMetaTypeId<Timestamp>() || v.userType() == qMetaTypeId<TimeOfDay>() ||
                v.userType() == qMetaTypeId<Decimal>())
                bytes = codec.encodeText(v.toString());
            else
                bytes = codec.encode(v);
            // Measured after encoding, in bytes: five letters ő take ten bytes in UTF-8.
            if (unsigned(bytes.size()) > c.length)
                throw DbError(QStringLiteral("A(z) %1. paraméter túl hosszú (%2 bájt, legfeljebb %3).")
                                  .arg(i + 1)
                                  .arg(bytes.size())
                                  .arg(c.length));
            if (c.kind == ColumnType::VarChar) {
                writeAt<quint16>(p, quint16(bytes.size()));
                std::memcpy(p + 2, bytes.constData(), size_t(bytes.size()));
            } else {
                std::memset(p, ' ', c.length);
                std::memcpy(p, bytes.constData(), size_t(bytes.size()));
            }
            break;
        }
        case ColumnType::SmallInt:
            writeAt<qint16>(p, qint16(c.scale ? scaledParam(v, c.scale, i)
                                              : wholeParam(v, i, std::numeric_limits<qint16>::min(),
                                                           std::numeric_limits<qint16>::max())));
            break;
        case ColumnType::Integer:
            writeAt<qint32>(p, qint32(c.scale ? scaledParam(v, c.scale, i)
                                              : wholeParam(v, i, std::numeric_limits<qint32>::min(),
                                                           std::numeric_limits<qint32>::max())));
            break;
        case ColumnType::BigInt:
            writeAt<qint64>(p, c.scale ? scaledParam(v, c.scale, i)
                                       : wholeParam(v, i, std::numeric_limits<qint64>::min(),
                                                    std::numeric_limits<qint64>::max()));
            break;
        case ColumnType::Float:
            writeAt<float>(p, float(v.toDouble()));
            break;
        case ColumnType::Double:
            writeAt<double>(p, v.toDouble());
            break;
        case ColumnType::Date:
            writeAt<qint32>(p, qint32(kRowEpoch.daysTo(dateOf(v))));
            break;
        case ColumnType::Time:
            // Wraps to within one day: 864000000 becomes 0, midnight.
            writeAt<quint32>(p, ticksOf(v) % kTicksPerDay);
            break;
        case ColumnType::Timestamp:
            // Day and ticks are stored apart: 1858-11-18 00:00:01 is written as 1 and 10000.
            writeAt<qint32>(p, qint32(kRowEpoch.daysTo(dateOf(v))));
            writeAt<quint32>(p + 4, ticksOf(v) % kTicksPerDay);
            break;
        case ColumnType::Boolean:
            *p = v.toBool() ? 1 : 0;
            break;
        case ColumnType::Blob:
        case ColumnType::TextBlob: {
            BlobId id;
            // A blob that already exists is referred to by its id; nothing is written, and blobs
            // may be null.
            if (v.userType() == qMetaTypeId<BlobId>()) {
                id = v.value<BlobId>();
            } else {
                if (!blobs)
                    throw DbError(QStringLiteral("A blob írásához nincs tranzakció."));
                id = blobs->write(c.kind == ColumnType::TextBlob ? codec.encode(v) : v.toByteArray());
            }
            writeAt<qint32>(p, id.high);
            writeAt<quint32>(p + 4, id.low);
            break;
        }
        default:
            throw DbError(
                QStringLiteral("A(z) %1. paraméter típusa nem támogatott (%2).").arg(i + 1).arg(c.type));
        }
    }
}

} // namespace db::row
