#pragma once

// Values between the program and rows in the layer's form (see Column): reading a column,
// filling a parameter, the exact raw form a row copy carries. The layer and the engines
// include this; a row's blobs are read and written through whoever holds the row (RowBlobs).

#include "platform/db/BlobId.h"
#include "platform/db/Column.h"

#include <QByteArray>
#include <QDate>
#include <QVariant>

#include <cstring>
#include <vector>

namespace db {

// The bytes of a row (see Column): values stand unaligned in native byte order.
template <typename T> T readAt(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void writeAt(char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

/// Day 0 of a row's dates.
inline const QDate kRowEpoch(1858, 11, 17);

class TextCodec;

/// Where the blobs of a row are read and written: a connection's streams in one transaction.
class RowBlobs
{
public:
    virtual ~RowBlobs() = default;
    /// The whole blob (a field's value).
    virtual QByteArray read(const BlobId& id) = 0;
    /// A new blob holding `bytes` (a parameter's value).
    virtual BlobId write(const QByteArray& bytes) = 0;
};

/// A field's value exactly as its row holds it (numbers, dates and text of the same
/// character set), so a copy to a column of the same type moves the bytes unchanged.
struct RawCell
{
    ColumnType kind = ColumnType::Unknown;
    int scale = 0;
    unsigned charSet = 0;
    bool binary = false;
    QByteArray bytes; ///< for text: the characters without a length word
};

namespace row {

/// A field of `buffer`, text in `codec`'s character set. `exact`: time stamps and times of day
/// as Timestamp and TimeOfDay (else QDateTime and QTime); decimals are Decimal either way.
/// Blobs are read whole from `blobs` (nullptr: there is no transaction to read them in).
QVariant decode(const TextCodec& codec, RowBlobs* blobs, const Column& c, const char* buffer, bool exact);

/// The field's raw form (not for blobs).
RawCell raw(const Column& c, const char* buffer);

/// Fills `buffer` (the row of `columns`, `length` bytes) from `params`. Text and blob values
/// given as text are encoded in `codec`'s character set; blobs given as bytes are written to
/// `blobs` (nullptr: there is no transaction to write them in).
void bind(const TextCodec& codec, RowBlobs* blobs, const std::vector<Column>& columns, unsigned length,
          std::vector<char>& buffer, const std::vector<QVariant>& params);

} // namespace row
} // namespace db

Q_DECLARE_METATYPE(db::RawCell)
