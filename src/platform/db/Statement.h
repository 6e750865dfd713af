#pragma once

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"

#include <QString>
#include <QVariant>

#include <array>
#include <memory>
#include <vector>

namespace db {

class EngineStatement;
class EngineTransaction;
class Transaction;

/// A statement that returns no rows, prepared once and run many times with other parameters.
///
/// It stays prepared until setSql(), unprepare() or the connection closes. A prepared
/// statement keeps the tables it names in use: DDL on them ("object in use") fails until
/// it is unprepared, so free it before dropping or altering what it touches.
class Statement final : private ConnectionUser
{
public:
    explicit Statement(Connection& connection, const QString& sql = {});
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Replaces the text (unprepares) and clears the parameters.
    void setSql(const QString& sql);
    const QString& sql() const { return m_sql; }
    /// Takes `sql` as the server reads it, with `markers` ? markers and no :names (PSQL's own
    /// :variables stay as they are).
    void setRawSql(const QString& sql, int markers);
    int paramCount() const { return int(m_markers.names.size()); }

    /// Binds by 0-based position, or by name (without case; every place it stands). A value
    /// stays bound for later runs until it is set again or clearParams().
    void setParam(int index, const QVariant& value);
    void setParam(const QString& name, const QVariant& value);
    void clearParams();

    /// Prepares now (execute prepares on first use).
    void prepare();
    bool isPrepared() const { return m_stmt != nullptr; }
    /// Frees the server's statement. Never throws.
    void unprepare() noexcept;

    /// Runs in the connection's explicit transaction, or in one of its own committed at once.
    /// Returns the number of rows changed.
    long long execute();
    /// Runs in `transaction`.
    long long execute(Transaction& transaction);
    /// The last run was DDL (it takes effect on commit).
    bool lastWasDdl() const { return m_lastWasDdl; }
    long long rowsAffected() const { return m_rowsAffected; }

    // For the layer.
    /// Runs with the given values (in marker order) in `tx`.
    long long executeIn(EngineTransaction* tx, const std::vector<QVariant>& values);
    /// executeIn in two halves: prepare and fill the parameters into buffer `slot` (0 or 1),
    /// then run from it. A run may go on another thread while the other buffer is filled;
    /// nothing else may touch the statement meanwhile.
    void bindIn(EngineTransaction* tx, const std::vector<QVariant>& values, int slot = 0);
    long long executeBound(EngineTransaction* tx, int slot = 0);
    /// executeBound without asking how many rows changed (a round trip less on some engines).
    void sendBound(EngineTransaction* tx, int slot = 0);
    void forgetConnection() noexcept;

private:
    void connectionClosing() noexcept override { unprepare(); }
    void connectionDestroyed() noexcept override { forgetConnection(); }
    void prepareIn(EngineTransaction* tx);

    Connection* m_connection;
    QString m_sql;
    SqlMarkers m_markers;
    std::vector<QVariant> m_values;
    std::unique_ptr<EngineStatement> m_stmt;
    std::array<std::vector<char>, 2> m_inBuffers;
    bool m_lastWasDdl = false;
    long long m_rowsAffected = 0;
};

} // namespace db
