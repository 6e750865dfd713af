#pragma once

#include "platform/db/BlobWriter.h"
#include "platform/db/Dataset.h"

#include <optional>

namespace db {

/// A table read row by row and appended to: open reads its rows, append starts a new row
/// whose fields are set by name, post stores it. The new row and its blobs are written in one
/// transaction that post commits (or the connection's explicit transaction).
class Table final : public Dataset
{
public:
    explicit Table(Connection* connection = nullptr) : Dataset(connection) {}
    ~Table() override;

    /// Sets the table (closes it).
    void setTableName(const QString& name);
    const QString& tableName() const { return m_tableName; }

    void open();
    /// Closes the table; an unposted row is dropped.
    void close() noexcept override;

    /// Starts a new row, every field NULL. Opens the table when it is closed.
    void append();
    bool isAppending() const { return m_appending; }
    /// Sets a field of the new row; an invalid QVariant stores NULL.
    void setFieldValue(const QString& name, const QVariant& value);
    /// A stream that fills a blob field of the new row (replacing what it held); valid until
    /// the next call on the table.
    BlobWriter& blobWriter(const QString& name);
    /// Stores the new row.
    void post();
    /// Drops the new row. Never throws.
    void cancel() noexcept;

private:
    int requireField(const QString& name) const;
    void finishBlob();

    QString m_tableName;
    bool m_appending = false;
    std::vector<std::optional<QVariant>> m_pending;
    Firebird::ITransaction* m_writeTx = nullptr;
    bool m_writeOwned = false;
    std::unique_ptr<BlobWriter> m_blob;
    int m_blobField = -1;
};

/// The name as an SQL identifier: plain names as they stand, anything else quoted.
QString quoteIdentifier(const QString& name);

} // namespace db
