#pragma once

// Values between the program and the client library's message buffers: reading a column,
// filling a parameter, the exact raw form a row copy carries. Only the layer includes this.

#include "platform/db/Dataset.h"

#include <QByteArray>
#include <QVariant>

#include <vector>

namespace Firebird {
class IMessageMetadata;
class ITransaction;
} // namespace Firebird

namespace db {

class Connection;
class FbClient;

/// A field's value exactly as the wire carries it (numbers, dates and text of the same
/// character set), so a copy to a column of the same type moves the bytes unchanged.
struct RawCell
{
    unsigned type = 0;
    int scale = 0;
    int subType = 0;
    unsigned charSet = 0;
    QByteArray bytes; ///< for text: the characters without a length word
};

namespace fb {

constexpr unsigned kCharsetOctets = 1;

/// The layer's kind for a Firebird type code (without its NULL bit) and subtype.
ColumnType kindOf(unsigned type, int subType);

/// The columns of a message as the server describes them.
void readColumns(FbClient& client, Firebird::IMessageMetadata* meta, std::vector<Column>& columns);

/// A field of `buffer`. `exact`: time stamps and times of day as Timestamp and TimeOfDay
/// (else QDateTime and QTime); decimals are Decimal either way. Blobs are read whole.
QVariant decode(Connection& connection, Firebird::ITransaction* tx, const Column& c, const char* buffer,
                bool exact);

/// The field's raw form (not for blobs).
RawCell raw(const Column& c, const char* buffer);

/// Fills `buffer` (the message of `columns`, `length` bytes) from `params`. Text and blob
/// values given as text are encoded in the connection's character set; blobs given as bytes
/// are written in `tx`.
void bind(Connection& connection, Firebird::ITransaction* tx, const std::vector<Column>& columns,
          unsigned length, std::vector<char>& buffer, const std::vector<QVariant>& params);

/// Whether the statement type starts or reads a result set.
bool isSelect(unsigned statementType);

} // namespace fb
} // namespace db

Q_DECLARE_METATYPE(db::RawCell)
