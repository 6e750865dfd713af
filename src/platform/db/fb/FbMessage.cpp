/*
 * Converts values between QVariant and the flat message buffers that the client library fills and
 * reads. readColumns turns a message's metadata into Column records, and their type, offset, scale
 * and character set drive the other conversions. For reading, decode gives a program value and raw
 * gives the unconverted bytes. For writing, bind lays out one full row of parameters: it copies a
 * RawCell unchanged where the column matches, and otherwise sends it through decode and converts
 * it like an ordinary value. Text passes through the connection's codec in both directions, while
 * blob contents travel separately and only their ids sit in the buffer.
 */
#include "platform/db/fb/FbMessage.h"

#include "platform/db/BlobId.h"
#include "platform/db/BlobReader.h"
#include "platform/db/BlobWriter.h"
#include "platform/db/Connection.h"
#include "platform/db/TextCodec.h"
#include "platform/db/Value.h"
#include "platform/db/fb/FbClient.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace db::fb {
namespace {

// Day zero of the date encoding; a date is stored as a signed count of days from here, so
// 2000-01-01 is 51544 and earlier dates are negative.
const QDate kFbEpoch(1858, 11, 17);
// A tick is a ten-thousandth of a second: 24 * 60 * 60 * 10,000. Valid times of day run from 0 to
// one less than this.
constexpr quint32 kTicksPerDay = 864000000u;

// Copies the bytes instead of casting the pointer, because a char buffer promises neither the
// alignment nor the aliasing that a direct read of T would need. T must have exactly the width of
// the stored field.
template <typename T> T readAt(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Callers name T explicitly, since it decides how many bytes are written: a null flag of -1
// deduced as int would write four bytes and spill over whatever follows the two-byte flag.
template <typename T> void writeAt(char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Holds up to n = 18, as 10^19 no longer fits in 64 bits; the caller caps its argument for that
// reason. For n = 0 the result is 1.
qint64 pow10(int n)
{
    qint64 v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// A scaled column keeps its stored integer and its scale, so no digit passes through floating
// point: 12345 with scale -2 becomes Decimal{12345, -2}, which is 123.45. Without a scale, `wide`
// picks the 64-bit result, and the narrowing to int is only right for the 16- and 32-bit types.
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
    // Only builds the error, so each place that uses it must still throw. The index counts from
    // zero, the message from one.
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
        const double x = v.toDouble() * std::pow(10.0, -scale);
        // The bound lies just under the 64-bit limit of about 9.223e18, so llround below cannot
        // overflow; infinities and NaN are refused here too.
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
    // Reached without a value when the text did not parse or the variant has no integer form.
    if (!d)
        throw fail();
    if (auto exact = d->rescaled(scale))
        return *exact;
    // The value has finer digits than the column. For 12.345 into scale -2, the units are 12345
    // and `by` is 10, giving q = 1234 and r = 5; twice 5 reaches 10, so the result is 1235.
    // Division truncates toward zero and r takes the sign of the units, so -12.345 gives -1235 in
    // the same way.
    if (d->scale < scale) { // digits lost: round
        const qint64 by = pow10(std::min(scale - d->scale, 18));
        const qint64 q = d->units / by;
        const qint64 r = d->units % by;
        if (2 * (r < 0 ? -r : r) >= by)
            return q + (d->units < 0 ? -1 : 1);
        return q;
    }
    throw fail();
}

// For columns without a scale. The caller passes the limits of the column's type, so 40000 for a
// 16-bit column throws instead of wrapping in the later cast. A Decimal must be convertible to
// scale 0 exactly; unlike in scaledParam, its lost digits are not rounded.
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

// The layer's own types come first because they carry ticks directly; QDateTime and QTime resolve
// only to milliseconds, ten ticks each.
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
QVariant fromRaw(Connection& connection, const RawCell& r)
{
    Column c;
    c.type = r.type;
    c.scale = r.scale;
    c.subType = r.subType;
    c.charSet = r.charSet;
    c.nullOffset = 0;
    c.offset = 8;
    c.kind = kindOf(r.type, r.subType);
    c.binary = r.charSet == kCharsetOctets;
    std::vector<char> buffer(8 + 2 + size_t(r.bytes.size()), 0);
    if (r.type == SQL_VARYING) {
        writeAt<quint16>(buffer.data() + 8, quint16(r.bytes.size()));
        std::memcpy(buffer.data() + 10, r.bytes.constData(), size_t(r.bytes.size()));
    } else {
        std::memcpy(buffer.data() + 8, r.bytes.constData(), size_t(r.bytes.size()));
    }
    c.length = unsigned(r.bytes.size());
    return decode(connection, nullptr, c, buffer.data(), true);
}

} // namespace

// Expects the type code with its NULL bit already cleared, as readColumns does. The subtype
// matters only for blobs, where 1 means text.
ColumnType kindOf(unsigned type, int subType)
{
    switch (type) {
    case SQL_TEXT:
        return ColumnType::Char;
    case SQL_VARYING:
        return ColumnType::VarChar;
    case SQL_SHORT:
        return ColumnType::SmallInt;
    case SQL_LONG:
        return ColumnType::Integer;
    case SQL_INT64:
        return ColumnType::BigInt;
    case SQL_FLOAT:
        return ColumnType::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return ColumnType::Double;
    case SQL_TYPE_DATE:
        return ColumnType::Date;
    case SQL_TYPE_TIME:
        return ColumnType::Time;
    case SQL_TIMESTAMP:
        return ColumnType::Timestamp;
    case SQL_BOOLEAN:
        return ColumnType::Boolean;
    case SQL_BLOB:
        return subType == 1 ? ColumnType::TextBlob : ColumnType::Blob;
    default:
        return ColumnType::Unknown;
    }
}

bool isSelect(unsigned type)
{
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

void readColumns(FbClient& cl, IMessageMetadata* meta, std::vector<Column>& columns)
{
    FbStatus st(cl);
    fbCall(cl, [&] {
        const unsigned n = meta->getCount(&st);
        columns.clear();
        columns.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            Column c;
            const char* alias = meta->getAlias(&st, i);
            // A column without an alias takes the name of its underlying field.
            c.name = QString::fromUtf8(alias && *alias ? alias : meta->getField(&st, i));
            c.relation = QString::fromUtf8(meta->getRelation(&st, i));
            // The lowest bit of a type code only says that the field may be null; clearing it lets
            // the switches here match one code per type. It must happen before kindOf is called.
            c.type = meta->getType(&st, i) & ~1u;
            c.subType = meta->getSubType(&st, i);
            c.length = meta->getLength(&st, i);
            c.scale = meta->getScale(&st, i);
            c.charSet = meta->getCharSet(&st, i);
            c.offset = meta->getOffset(&st, i);
            c.nullOffset = meta->getNullOffset(&st, i);
            c.kind = kindOf(c.type, c.subType);
            c.binary =
                (c.kind == ColumnType::Char || c.kind == ColumnType::VarChar) && c.charSet == kCharsetOctets;
            columns.push_back(std::move(c));
        }
    });
}

QVariant decode(Connection& connection, ITransaction* tx, const Column& c, const char* buffer, bool exact)
{
    // The flag is tested first because the data bytes of a null field carry no meaning; an invalid
    // QVariant stands for null.
    if (readAt<short>(buffer + c.nullOffset))
        return {};
    const char* p = buffer + c.offset;
    const TextCodec& codec = connection.codec();
    switch (c.type) {
    case SQL_TEXT: {
        // Octets are bytes, not text: they skip the codec and keep their full length, including
        // trailing bytes that happen to equal a space.
        if (c.charSet == kCharsetOctets)
            return QByteArray(p, c.length);
        qsizetype len = c.length;
        while (len > 0 && p[len - 1] == ' ')
            --len; // fixed-length text comes without its padding
        return codec.decode(p, len);
    }
    case SQL_VARYING: {
        // Varying text starts with a two-byte length, and the characters follow it; bytes past
        // that length are not part of the value.
        const auto len = readAt<quint16>(p);
        if (c.charSet == kCharsetOctets)
            return QByteArray(p + 2, len);
        return codec.decode(p + 2, len);
    }
    case SQL_SHORT:
        return integer(readAt<qint16>(p), c.scale, false);
    case SQL_LONG:
        return integer(readAt<qint32>(p), c.scale, false);
    case SQL_INT64:
        return integer(readAt<qint64>(p), c.scale, true);
    case SQL_FLOAT:
        return double(readAt<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return readAt<double>(p);
    case SQL_TYPE_DATE:
        return kFbEpoch.addDays(readAt<qint32>(p));
    case SQL_TYPE_TIME: {
        const TimeOfDay t{readAt<quint32>(p)};
        // QTime drops the last digit of a ten-thousandth, so a caller that must write the value
        // back unchanged asks for the exact form.
        return exact ? QVariant::fromValue(t) : QVariant(t.toTime());
    }
    case SQL_TIMESTAMP: {
        // Eight bytes: the day number, then the ticks since midnight.
        const Timestamp ts{kFbEpoch.addDays(readAt<qint32>(p)), TimeOfDay{readAt<quint32>(p + 4)}};
        return exact ? QVariant::fromValue(ts) : QVariant(ts.toDateTime());
    }
    case SQL_BOOLEAN:
        return bool(*p);
    case SQL_BLOB: {
        BlobId id{readAt<qint32>(p), readAt<quint32>(p + 4)};
        BlobReader reader(connection, tx, id);
        const QByteArray bytes = reader.readAll();
        if (c.subType == 1)
            return codec.decode(bytes.constData(), bytes.size());
        return bytes;
    }
    default:
        return {};
    }
}

// Does not look at the null flag, so the caller has to test for null first. The bytes are copied,
// so the cell outlives the buffer. Fixed-length text keeps its padding here, unlike in decode.
RawCell raw(const Column& c, const char* buffer)
{
    RawCell r{c.type, c.scale, c.subType, c.charSet, {}};
    const char* p = buffer + c.offset;
    if (c.type == SQL_VARYING)
        r.bytes = QByteArray(p + 2, readAt<quint16>(p));
    else
        r.bytes = QByteArray(p, c.length);
    return r;
}

void bind(Connection& connection, ITransaction* tx, const std::vector<Column>& columns, unsigned length,
          std::vector<char>& buffer, const std::vector<QVariant>& params)
{
    // Parameters are matched to columns by position, so the counts must agree before any indexing.
    if (columns.size() != params.size())
        throw DbError(QStringLiteral("A paraméterek száma nem egyezik: %1 helyett %2.")
                          .arg(columns.size())
                          .arg(params.size()));
    const TextCodec& codec = connection.codec();
    // Clears whatever an earlier row left behind. The pointers into the buffer are taken after
    // this, as it may reallocate.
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
            const bool text = r.type == SQL_VARYING || r.type == SQL_TEXT;
            // The size test uses the actual bytes, not the source column's declared length, so a
            // short value from a wider varying column still takes this path. A column whose
            // character set is 0 accepts text of any set as it is.
            if (r.type == c.type && r.scale == c.scale &&
                (!text || r.charSet == c.charSet || c.charSet == 0) && unsigned(r.bytes.size()) <= c.length) {
                // Same type: the bytes move unchanged.
                if (c.type == SQL_VARYING) {
                    writeAt<quint16>(p, quint16(r.bytes.size()));
                    std::memcpy(p + 2, r.bytes.constData(), size_t(r.bytes.size()));
                } else if (c.type == SQL_TEXT) {
                    std::memset(p, c.charSet == kCharsetOctets ? 0 : ' ', c.length);
                    std::memcpy(p, r.bytes.constData(), size_t(r.bytes.size()));
                } else {
                    std::memcpy(p, r.bytes.constData(), size_t(r.bytes.size()));
                }
                continue;
            }
            // A CHAR(10) cell holding "AB" lands here for a five-byte column: decoding strips the
            // padding, and the two remaining characters can then fit.
            v = fromRaw(connection, r);
            if (!v.isValid()) {
                writeAt<short>(nullFlag, -1);
                continue;
            }
        }
        switch (c.type) {
        case SQL_TEXT:
        case SQL_VARYING: {
            QByteArray bytes;
            if (v.userType() == qMetaTypeId<Timestamp>() || v.userType() == qMetaTypeId<TimeOfDay>() ||
                v.userType() == qMetaTypeId<Decimal>())
                bytes = codec.encodeText(v.toString());
            else
                bytes = codec.encode(v);
            // Measured after encoding, since the column's length is in bytes and one character may
            // take several. Without this check the copy below would run into the next field.
            if (unsigned(bytes.size()) > c.length)
                throw DbError(QStringLiteral("A(z) %1. paraméter túl hosszú (%2 bájt, legfeljebb %3).")
                                  .arg(i + 1)
                                  .arg(bytes.size())
                                  .arg(c.length));
            if (c.type == SQL_VARYING) {
                writeAt<quint16>(p, quint16(bytes.size()));
                std::memcpy(p + 2, bytes.constData(), size_t(bytes.size()));
            } else {
                std::memset(p, ' ', c.length);
                std::memcpy(p, bytes.constData(), size_t(bytes.size()));
            }
            break;
        }
        case SQL_SHORT:
            writeAt<qint16>(p, qint16(c.scale ? scaledParam(v, c.scale, i)
                                              : wholeParam(v, i, std::numeric_limits<qint16>::min(),
                                                           std::numeric_limits<qint16>::max())));
            break;
        case SQL_LONG:
            writeAt<qint32>(p, qint32(c.scale ? scaledParam(v, c.scale, i)
                                              : wholeParam(v, i, std::numeric_limits<qint32>::min(),
                                                           std::numeric_limits<qint32>::max())));
            break;
        case SQL_INT64:
            writeAt<qint64>(p, c.scale ? scaledParam(v, c.scale, i)
                                       : wholeParam(v, i, std::numeric_limits<qint64>::min(),
                                                    std::numeric_limits<qint64>::max()));
            break;
        case SQL_FLOAT:
            writeAt<float>(p, float(v.toDouble()));
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            writeAt<double>(p, v.toDouble());
            break;
        case SQL_TYPE_DATE:
            writeAt<qint32>(p, qint32(kFbEpoch.daysTo(dateOf(v))));
            break;
        case SQL_TYPE_TIME:
            // The remainder keeps the stored time within one day; a full 864,000,000 ticks becomes
            // midnight, 0.
            writeAt<quint32>(p, ticksOf(v) % kTicksPerDay);
            break;
        case SQL_TIMESTAMP:
            writeAt<qint32>(p, qint32(kFbEpoch.daysTo(dateOf(v))));
            writeAt<quint32>(p + 4, ticksOf(v) % kTicksPerDay);
            break;
        case SQL_BOOLEAN:
            *p = v.toBool() ? 1 : 0;
            break;
        case SQL_BLOB: {
            BlobId id;
            // An existing id is passed on without copying the contents. Any other value is first
            // written as a new blob in `tx`, and only closing the writer yields the id that the
            // message carries.
            if (v.userType() == qMetaTypeId<BlobId>()) {
                id = v.value<BlobId>();
            } else {
                BlobWriter w(connection, tx);
                w.write(c.subType == 1 ? codec.encode(v) : v.toByteArray());
                id = w.close();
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

} // namespace db::fb
