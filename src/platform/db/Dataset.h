#pragma once

#include "platform/db/DbError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace Firebird {
class IMessageMetadata;
class IResultSet;
class IStatement;
class ITransaction;
} // namespace Firebird

namespace db {

class BlobReader;
class FbStatus;
class Connection;
class Dataset;

/// One column of a result as the server describes it.
struct Column
{
    QString name;     ///< the alias, as the server gives it (upper case when unquoted)
    QString relation; ///< the table it comes from, if any
    unsigned type = 0;
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    bool isBlob() const;
    bool isText() const;
};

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

/// A cursor over the rows of a result: open, first/next/end, fields by name with NULLs,
/// record count, a filter on the client side. Rows are fetched from the server on demand;
/// a unidirectional dataset keeps only the current row, so memory stays flat however many
/// rows pass.
class Dataset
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
    virtual void close() noexcept;

    /// Keep only the current row (forward-only reading); set before opening.
    void setUnidirectional(bool on) { m_unidirectional = on; }
    bool isUnidirectional() const { return m_unidirectional; }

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
    Record current() const;
    /// A stream over a blob field of the current row (empty stream for NULL).
    std::unique_ptr<BlobReader> openBlob(const QString& name) const;

    /// A filter on the client side: only rows it accepts are visible. Takes effect at once.
    void setFilter(Filter filter);
    void setFiltered(bool on);
    bool isFiltered() const { return m_filtered && m_filter; }

    // For Connection.
    bool usesExplicitTransaction() const { return m_open && m_tx && !m_ownsTx; }
    void forgetConnection() noexcept;

    // For Record.
    QVariant decode(const char* buffer, int index) const;

protected:
    /// Prepares `sql` with bound `params` (values in order of the markers) and opens the
    /// cursor, positioned on the first visible row.
    void openCursor(const QString& sql, const std::vector<QVariant>& params);
    /// Runs a statement that returns no rows in its own or the explicit transaction; returns
    /// the number of rows it changed.
    long long executeStatement(const QString& sql, const std::vector<QVariant>& params,
                               Firebird::ITransaction* tx = nullptr);
    const char* currentBuffer() const;
    /// Whether the last statement run by executeStatement was DDL (it takes effect on commit).
    bool m_lastWasDdl = false;
    /// Fills `buffer` from `params` by the statement's input metadata.
    void bindParams(Firebird::IMessageMetadata* meta, std::vector<char>& buffer,
                    const std::vector<QVariant>& params, Firebird::ITransaction* tx);
    void readColumns(Firebird::IMessageMetadata* meta, std::vector<Column>& columns);

    Connection* m_connection = nullptr;
    std::vector<Column> m_columns;
    Firebird::ITransaction* m_tx = nullptr;
    bool m_ownsTx = false;

private:
    bool fetchRow();
    bool accepts(const char* buffer) const;
    bool ensureVisible(size_t count);
    void fetchAll();
    void rebuildVisible();
    void releaseCursor() noexcept;

    std::unique_ptr<FbStatus> m_fetchStatus; // one status for every fetch of a cursor
    Firebird::IStatement* m_stmt = nullptr;
    Firebird::IResultSet* m_rs = nullptr;
    Firebird::IMessageMetadata* m_outMeta = nullptr;
    unsigned m_messageLength = 0;
    bool m_open = false;
    bool m_unidirectional = false;
    bool m_fetchedAll = false;
    bool m_eof = true;
    bool m_bof = true;
    std::vector<QByteArray> m_rows;
    std::vector<size_t> m_visible;
    size_t m_pos = 0;
    QByteArray m_current; // unidirectional: the one row kept
    bool m_hasCurrent = false;
    long long m_seen = 0;
    Filter m_filter;
    bool m_filtered = false;
};

} // namespace db
