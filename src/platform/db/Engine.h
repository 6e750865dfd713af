#pragma once

// What the neutral layer asks of a database engine. A backend (fb/ for Firebird) implements
// these interfaces; Connection, Dataset, Statement, Transaction and the blob streams talk to
// the engine only through them. Every call throws DbError with the server's text (never a
// password) when the engine refuses.

#include "platform/db/BlobId.h"
#include "platform/db/Column.h"
#include "platform/db/DbError.h"
#include "platform/db/Row.h"
#include "platform/db/TransactionOptions.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace db {

/// What a prepared statement does, as far as the layer must know.
enum class StatementKind {
    Select,             ///< returns rows through a cursor
    Change,             ///< insert, update, delete, merge, a procedure or block
    Ddl,                ///< takes effect when its transaction commits
    TransactionControl, ///< starts or ends a transaction or sets a savepoint
};

/// A running transaction of the engine. Destroying one that still runs rolls it back.
class EngineTransaction
{
public:
    virtual ~EngineTransaction() = default;
    /// The first phase of a two-phase commit.
    virtual void prepare() = 0;
    /// On failure the transaction still runs (the caller rolls it back).
    virtual void commit() = 0;
    /// Commits the work and goes on in the same transaction.
    virtual void commitRetaining() = 0;
    /// Never throws; a lost connection rolls back on the server's side anyway.
    virtual void rollback() noexcept = 0;
};

/// The rows of an open result.
class EngineCursor
{
public:
    /// Closes quietly when still open.
    virtual ~EngineCursor() = default;
    /// Fills `row` (the output columns' layout) with the next row; false at the end, where the
    /// cursor closes itself.
    virtual bool fetch(char* row) = 0;
    virtual void close() = 0;
    /// Only the row just fetched is read from now on (a unidirectional dataset): an engine
    /// that keeps what it fetched (ODBC's blobs) may let go of what the earlier rows held.
    virtual void keepCurrentRowOnly() {}
};

/// A statement prepared on the server, run any number of times.
class EngineStatement
{
public:
    /// Frees the statement on the server, quietly.
    virtual ~EngineStatement() = default;
    virtual StatementKind kind() const = 0;
    /// The parameters (markers in order) and their row's length.
    virtual const std::vector<Column>& inputColumns() const = 0;
    virtual unsigned inputLength() const = 0;
    /// The columns of a result and their row's length.
    virtual const std::vector<Column>& outputColumns() const = 0;
    virtual unsigned outputLength() const = 0;
    /// Runs with the parameters in `input` (nullptr: none); the number of rows changed.
    virtual long long execute(EngineTransaction& tx, const char* input) = 0;
    /// execute() for a caller that needs no count: where the engine asks for the count in a
    /// round trip of its own, that one is saved.
    virtual void executeUncounted(EngineTransaction& tx, const char* input) { execute(tx, input); }
    virtual std::unique_ptr<EngineCursor> openCursor(EngineTransaction& tx, const char* input) = 0;
};

/// Reads a blob piece by piece.
class EngineBlobReader
{
public:
    /// The most one read may ask for.
    static constexpr unsigned kMaxPiece = 65535;
    virtual ~EngineBlobReader() = default;
    /// Reads up to `max` (at most kMaxPiece) bytes into `data`, setting `got`; false at the end.
    virtual bool read(char* data, unsigned max, unsigned& got) = 0;
    /// The total length, -1 when the engine can't tell.
    virtual qint64 size() = 0;
    virtual void close() noexcept = 0;
};

/// Writes a new blob piece by piece.
class EngineBlobWriter
{
public:
    /// The most one write may carry.
    static constexpr unsigned kMaxPiece = 65535;
    /// Drops the blob when it was not closed.
    virtual ~EngineBlobWriter() = default;
    virtual BlobId id() const = 0;
    /// Writes `size` (at most kMaxPiece) bytes.
    virtual void write(const char* data, unsigned size) = 0;
    virtual void close() = 0;
    virtual void cancel() noexcept = 0;
};

/// All of `blob`, read in pieces of at most EngineBlobReader::kMaxPiece (for small blobs).
QByteArray readWhole(EngineBlobReader& blob);
/// Writes `size` bytes to `blob` in pieces of at most EngineBlobWriter::kMaxPiece: one call
/// over TCP must move at most 65,535 bytes, a larger one is cut to 16 bits or stores nothing.
void writeInPieces(EngineBlobWriter& blob, const char* data, qint64 size);

/// One open connection (attachment) of the engine. Destroying it detaches.
class EngineConnection
{
public:
    virtual ~EngineConnection() = default;
    virtual std::unique_ptr<EngineTransaction> startTransaction(const TransactionOptions& options) = 0;
    /// Prepares `text` (already in the connection's character set, markers as ?).
    virtual std::unique_ptr<EngineStatement> prepare(EngineTransaction& tx, const QByteArray& text) = 0;
    /// Runs a statement without parameters or result in one round trip, unprepared.
    virtual void executeImmediate(EngineTransaction& tx, const QByteArray& text) = 0;
    virtual std::unique_ptr<EngineBlobReader> openBlob(EngineTransaction& tx, const BlobId& id) = 0;
    /// A new blob that keeps its bytes exactly as written.
    virtual std::unique_ptr<EngineBlobWriter> createBlob(EngineTransaction& tx) = 0;
};

/// The blobs of rows read and written on `connection` in `tx` (nullptr: none runs, and a blob
/// can't be read or written).
class EngineBlobs final : public RowBlobs
{
public:
    EngineBlobs(EngineConnection& connection, EngineTransaction* tx) : m_connection(connection), m_tx(tx) {}
    QByteArray read(const BlobId& id) override;
    BlobId write(const QByteArray& bytes) override;

private:
    EngineConnection& m_connection;
    EngineTransaction* m_tx;
};

} // namespace db
