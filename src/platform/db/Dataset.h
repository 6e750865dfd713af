#pragma once

#include "platform/db/Column.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/db/Transaction.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace db {

class BlobReader;
class Dataset;
class EngineCursor;
class EngineStatement;
class EngineTransaction;
class RowStore;

/// The fields of one row, read by name (without case) or by index.
class Record final
{
public:
    Record(const Dataset& dataset, const char* buffer) : m_dataset(dataset), m_buffer(buffer) {}
    QVariant value(int index) const;
    QVariant value(const QString& name) const;
    bool isNull(const QString& name) const;

private:
    const Dataset& m_dataset;
    const char* m_buffer;
};

/// Told when a dataset opens, closes and goes away (a grid model resets itself on these).
class DatasetObserver
{
public:
    virtual ~DatasetObserver() = default;
    virtual void datasetOpened(Dataset& dataset) = 0;
    virtual void datasetClosed(Dataset& dataset) = 0;
    /// The dataset is being destroyed: drop every pointer to it.
    virtual void datasetDestroyed(Dataset& dataset) = 0;
};

/// A cursor over the rows of a result: open, first/next/end, fields by name with NULLs,
/// record count, a filter on the client side. Rows are fetched from the server on demand and
/// kept compactly (only the bytes each value needs); a unidirectional dataset keeps only the
/// current row, so memory stays flat however many rows pass.
///
/// Statements run in the dataset's Transaction when one is set, else in the connection's
/// explicit transaction, else in one of their own. A read-only cursor (setReadOnlyCursor)
/// always reads in a read-committed read-only transaction of its own, which no commit of an
/// operation on the same connection ends: grids use it.
class Dataset : private ConnectionUser, private TransactionMember
{
public:
    using Filter = std::function<bool(const Record&)>;

    explicit Dataset(Connection* connection = nullptr);
    virtual ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    void setConnection(Connection* connection);
    Connection* connection() const { return m_connection; }

    bool isOpen() const { return m_open; }
    /// Closes the cursor and ends its own transaction. Never throws.
    void close() noexcept override;
    /// Sends what the dataset still holds back (a table's batched rows); a Transaction calls
    /// it before it commits.
    void flushPending() override {}
    /// Returns when what the dataset has sent is stored (a table's batch that the server is
    /// still storing); throws its error. A Transaction calls it before it commits retaining.
    void finishSending() override {}

    /// Keep only the current row (forward-only reading); set before opening.
    void setUnidirectional(bool on) { m_unidirectional = on; }
    bool isUnidirectional() const { return m_unidirectional; }

    /// Runs the dataset's statements in `transaction` (nullptr: the connection's way). Its
    /// end closes the cursor. Closes the dataset.
    void setTransaction(Transaction* transaction);
    Transaction* transaction() const { return m_transaction; }
    /// Reads in a read-committed, read-only transaction of its own (set before opening).
    void setReadOnlyCursor(bool on) { m_readOnlyCursor = on; }
    bool isReadOnlyCursor() const { return m_readOnlyCursor; }

    void addObserver(DatasetObserver* observer);
    void removeObserver(DatasetObserver* observer);

    /// Rows fetched so far that the filter shows (bidirectional datasets).
    int fetchedCount() const;
    /// Fetches up to `count` more rows from the server; returns how many visible rows came.
    int fetchMore(int count);
    /// Whether the server may have more rows.
    bool canFetchMore() const;
    /// Makes the 0-based visible row `row` the current one, fetching up to it; false (and no
    /// move) when the result has fewer rows.
    bool moveTo(int row);
    /// A field of the 0-based visible row `row` (fetching up to it) without moving the cursor.
    QVariant valueAt(int row, int column);
    /// The bytes the fetched rows take in memory.
    qint64 keptBytes() const;

    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    void first();
    void next();
    void prior();
    void last();
    /// 1-based number of the current row among the visible rows; 0 when there is none.
    int recNo() const;
    /// The number of visible rows. Fetches the whole result (for a unidirectional dataset:
    /// the rows seen so far).
    int recordCount();
    bool isEmpty();

    int fieldCount() const { return int(m_columns.size()); }
    const Column& column(int index) const { return m_columns.at(size_t(index)); }
    QString fieldName(int index) const { return column(index).name; }
    QStringList fieldNames() const;
    /// The index of a field (name without case), -1 when there is none.
    int fieldIndex(const QString& name) const;
    /// The index of a field (name without case); throws DbError when there is none.
    int requireFieldIndex(const QString& name) const;
    /// The value of a field of the current row; an invalid QVariant for NULL. Text comes as
    /// QString (as QByteArray on a connection without character set), blobs read whole.
    /// Throws DbError when there is no current row or no such field.
    QVariant value(const QString& name) const;
    QVariant value(int index) const;
    bool isNull(const QString& name) const;
    bool isNull(int index) const;
    /// Like value(), but time stamps and times of day come exact to the 100 µs
    /// (db::Timestamp, db::TimeOfDay).
    QVariant exactValue(int index) const;
    QVariant exactValue(const QString& name) const;
    /// The field exactly as the server sent it, for a copy to another dataset (not for blobs).
    QVariant rawValue(int index) const;
    /// The transaction the cursor reads in (for blob streams of its rows).
    EngineTransaction* cursorTransaction() const { return m_tx; }
    Record current() const;
    /// A stream over a blob field of the current row (empty stream for NULL).
    std::unique_ptr<BlobReader> openBlob(const QString& name) const;

    /// A filter on the client side: only rows it accepts are visible. Takes effect at once.
    void setFilter(Filter filter);
    void setFiltered(bool on);
    bool isFiltered() const { return m_filtered && m_filter; }

    // For Connection.
    bool usesExplicitTransaction() const { return m_open && m_tx && !m_ownsTx && !m_transaction; }
    void forgetConnection() noexcept;
    // For Transaction.
    void forgetTransaction() noexcept override;

    // For Record.
    QVariant decode(const char* buffer, int index) const;

protected:
    /// Prepares `sql` with bound `params` (values in order of the markers) and opens the
    /// cursor, positioned on the first visible row.
    void openCursor(const QString& sql, const std::vector<QVariant>& params);
    /// Runs a statement that returns no rows in its own or the explicit transaction; returns
    /// the number of rows it changed.
    long long executeStatement(const QString& sql, const std::vector<QVariant>& params,
                               EngineTransaction* tx = nullptr);
    const char* currentBuffer() const;
    /// Whether the last statement run by executeStatement was DDL (it takes effect on commit).
    bool m_lastWasDdl = false;
    /// The transaction a statement of this dataset writes in, and whether the caller ends it.
    std::pair<EngineTransaction*, bool> acquireWriteTransaction();

    Connection* m_connection = nullptr;
    std::vector<Column> m_columns;
    EngineTransaction* m_tx = nullptr;
    bool m_ownsTx = false;

private:
    void explicitTransactionEnding() noexcept override;
    void connectionClosing() noexcept override { close(); }
    void connectionDestroyed() noexcept override { forgetConnection(); }
    bool fetchRow();
    bool accepts(const char* buffer) const;
    bool ensureVisible(size_t count);
    void fetchAll();
    void rebuildVisible();
    void releaseCursor() noexcept;
    const char* rowBuffer(size_t stored) const;
    void notifyOpened();
    void notifyClosed();

    std::unique_ptr<EngineStatement> m_stmt;
    std::unique_ptr<EngineCursor> m_cursor;
    unsigned m_messageLength = 0;
    bool m_open = false;
    bool m_unidirectional = false;
    bool m_readOnlyCursor = false;
    bool m_fetchedAll = false;
    bool m_eof = true;
    bool m_bof = true;
    Transaction* m_transaction = nullptr;
    std::unique_ptr<RowStore> m_store;
    std::vector<quint32> m_visible; // stored row of each visible row
    size_t m_pos = 0;
    QByteArray m_current; // unidirectional: the one row kept; else the row being fetched
    bool m_hasCurrent = false;
    mutable QByteArray m_expanded; // a stored row in the client library's message form
    mutable qint64 m_expandedRow = -1;
    long long m_seen = 0;
    Filter m_filter;
    bool m_filtered = false;
    std::vector<DatasetObserver*> m_observers;
};

} // namespace db
