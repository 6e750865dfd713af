#pragma once

// What the layer asks of a database engine by name, beside its connections (Engine.h). A
// connection's DriverID picks one; an engine lives in a folder of its own (fb/ for Firebird)
// and is added to the list in Backend.cpp.

#include "platform/db/DbError.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace db {

class EngineConnection;
class EngineTransaction;
class TextCodec;
struct TransactionOptions;

/// How one column's values go in a multi-row insert.
enum class BatchColumn {
    PerRow,    ///< each row its own value
    Shared,    ///< one value for all the rows
    CountingUp ///< whole numbers: the first row's value, each next row one more
};

/// One database engine: what the neutral layer must ask of it by name.
class Backend
{
public:
    virtual ~Backend() = default;
    /// The DriverID it serves, upper case ("FB").
    virtual QString driverId() const = 0;
    /// The CharacterSet a connection of this engine uses when its parameters name none (empty:
    /// text passes as raw bytes).
    virtual QString defaultCharacterSet() const { return {}; }
    /// A server error of this engine that a later retry may get past (a row lock, a deadlock).
    virtual bool isLockConflict(const DbError& e) const = 0;
    /// A server error of this engine that means the connection is gone.
    virtual bool isConnectionLost(const DbError& e) const = 0;
    /// Opens a connection from a connection's "name=value" parameters (names without case)
    /// with the client library at `clientLibrary` (empty: the engine's default).
    virtual std::unique_ptr<EngineConnection> connect(const QStringList& params,
                                                      const QString& clientLibrary) const = 0;
    /// One transaction over several connections of this engine, committed in two phases.
    virtual std::unique_ptr<EngineTransaction>
    startDistributed(const std::vector<EngineConnection*>& connections,
                     const TransactionOptions& options) const = 0;

    // The engine's own SQL where the standard has none.
    /// One statement that inserts `rows` rows into `table` naming `columns` (both quoted as
    /// identifiers), with one ? marker for each value, row after row, as the server reads it.
    virtual QString multiRowInsert(const QString& table, const QStringList& columns, int rows) const = 0;
    /// multiRowInsert where the columns whose `forms` are not PerRow take one value for all the
    /// rows (Shared: stored in every row; CountingUp: stored in the first row, each next row
    /// one more): their ? markers come first (in column order), then each row's other values.
    /// Empty when the engine has no such form (the layer then sends every value).
    virtual QString multiRowInsertShared(const QString& /*table*/, const QStringList& /*columns*/,
                                         int /*rows*/, const std::vector<BatchColumn>& /*forms*/) const
    {
        return {};
    }
    /// How many rows one multiRowInsert of these columns may carry, when the values of one row
    /// take `rowBytes` bytes in a row of parameters.
    virtual int multiRowInsertRows(const QString& table, const QStringList& columns,
                                   qint64 rowBytes) const = 0;
    /// The columns of the primary key of `table` (its name as the program writes it), in order;
    /// empty when it has none. Read in `tx` of `connection`, whose text is in `codec`'s
    /// character set.
    virtual QStringList primaryKey(EngineConnection& connection, EngineTransaction& tx,
                                   const TextCodec& codec, const QString& table) const = 0;

protected:
    /// The first column of every row of the catalogue query `sql` (one ? marker, bound to
    /// `value`), as text: the engine's own statement, run in `tx`.
    static QStringList lookup(EngineConnection& connection, EngineTransaction& tx, const TextCodec& codec,
                              const QString& sql, const QVariant& value);
};

/// The value of parameter `name` (without case) in a list of "name=value" texts; empty when
/// it is missing.
QString connectionParam(const QStringList& params, const QString& name);

} // namespace db
