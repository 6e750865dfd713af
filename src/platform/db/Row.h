#pragma once

// Values between the program and rows in the layer's form (see Column): reading a column,
// filling a parameter, the exact raw form a row copy carries. Only the layer includes this.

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

class Connection;
class EngineTransaction;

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

/// A field of `buffer`. `exact`: time stamps and times of day as Timestamp and TimeOfDay
/// (else QDateTime and QTime); decimals are Decimal either way. Blobs are read whole in `tx`.
QVariant decode(Connection& connection, EngineTransaction* tx, const Column& c, const char* buffer,
                bool exact);

/// The field's raw form (not for blobs).
RawCell raw(const Column& c, const char* buffer);

/// Fills `buffer` (the row of `columns`, `length` bytes) from `params`. Text and blob values
/// given as text are encoded in the connection's character set; blobs given as bytes are
/// written in `tx`.
void bind(Connection& connection, EngineTransaction* tx, const std::vector<Column>& columns, unsigned length,
          std::vector<char>& buffer, const std::vector<QVariant>& params);

} // namespace row
} // namespace db

Q_DECLARE_METATYPE(db::RawCell)
