#pragma once

#include <QString>

namespace db {

/// The kinds of value the layer knows, whatever the engine calls them. Integers with a
/// scale other than 0 are exact decimals.
enum class ColumnType {
    Unknown,
    Char,    ///< fixed-width text
    VarChar, ///< text with a length word before its bytes (in a row: 2 bytes, then the text)
    SmallInt,
    Integer,
    BigInt,
    Float,
    Double,
    Date,
    Time,
    Timestamp,
    Boolean,
    Blob,    ///< bytes in a stream
    TextBlob ///< text in a stream
};

/// One column of a result or one parameter of a statement, as the server describes it, and
/// where it stands in a row.
///
/// A row is one buffer that the engine fills on a fetch and reads on an execute: each column
/// has a 16-bit NULL flag at `nullOffset` (non-zero: NULL) and its value at `offset`, stored
/// by kind (native byte order):
///   Char       `length` bytes, padded with blanks (with binary: with zero bytes)
///   VarChar    a 16-bit length, then that many bytes (room for `length`)
///   SmallInt, Integer, BigInt   16, 32, 64-bit integers in units of 10^scale
///   Float, Double               IEEE single, double
///   Date       32-bit days since 17 November 1858
///   Time       32-bit ticks of 100 µs since midnight
///   Timestamp  a Date, then a Time
///   Boolean    one byte, 0 or 1
///   Blob, TextBlob              the 8-byte BlobId
/// Firebird's messages have this form already; another engine converts into it.
struct Column
{
    QString name;     ///< the alias, as the server gives it (upper case when unquoted)
    QString relation; ///< the table it comes from, if any
    ColumnType kind = ColumnType::Unknown;
    /// Text without a character set: bytes passed unchanged.
    bool binary = false;
    /// The engine's own type code, for its backend and its messages.
    unsigned type = 0;
    int subType = 0;
    /// Bytes of the value (for text: the most the column holds, without a length word).
    unsigned length = 0;
    int scale = 0;
    /// The engine's number for the character set; equal numbers mean the same bytes.
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    bool isBlob() const { return kind == ColumnType::Blob || kind == ColumnType::TextBlob; }
    bool isText() const { return (kind == ColumnType::Char || kind == ColumnType::VarChar) && !binary; }
};

} // namespace db
