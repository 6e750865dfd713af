#pragma once

#include "platform/db/BlobWriter.h"
#include "platform/db/Dataset.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace db {

class BackgroundJob;

/// A table read row by row, appended to and edited: open reads its rows, append starts a new
/// row (edit the current one) whose fields are set by name or copied from another dataset,
/// post stores it. The row and its blobs are written in the table's Transaction, the
/// connection's explicit transaction, or one of their own that post commits.
///
/// An insert names only the fields that were set, so a field nobody set gets its default and
/// the triggers see it as before; one prepared insert serves every row with the same set of
/// fields. In a Transaction, setBatchRows(n) sends n posted rows in one round trip (one
/// `execute block`; a value that every row of the batch has, a NULL or a constant, goes once
/// for them all, and so does a whole-number key that counts up by one from row to row); the
/// rows go when the batch is full, on flush(), on a post with another
/// set of fields and on the Transaction's commit; closing the table with rows still waiting
/// rolls the Transaction back, so it never commits without them. A full batch is stored by the
/// server while the caller goes on reading and posting the next rows (on a thread of the
/// table's own); its error shows at the next batch, flush() or the commit.
class Table final : public Dataset
{
public:
    explicit Table(Connection* connection = nullptr);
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
    /// Starts changing the current row: only the fields set are written, found again by the
    /// table's primary key.
    void edit();
    bool isEditing() const { return m_editing; }
    /// Sets field `name` of the new or edited row to the same field of `source`'s current row,
    /// exactly: the bytes of numbers, dates and text in the same character set move unchanged,
    /// blobs stream across in pieces of at most 65,535 bytes and are never held whole.
    void copyField(const Dataset& source, const QString& name);
    /// copyField for every field `source` and the table have in common; returns how many.
    int copyFields(const Dataset& source);
    /// Stores the new or edited row.
    void post();
    /// Drops the new or edited row. Never throws.
    void cancel() noexcept;

    /// Posted rows sent in one round trip (only in a Transaction; 1: every post at once).
    void setBatchRows(int rows);
    int batchRows() const { return m_batchRows; }
    /// Sends the posted rows still waiting and returns when the server has stored them.
    void flush();
    void flushPending() override { flush(); }
    void finishSending() override { waitSent(); }

private:
    int requireField(const QString& name) const;
    void startRow();
    void finishBlob();
    void copyCell(const Dataset& source, int from, int to, bool sameText);
    QByteArray columnSet() const;
    /// The insert of `rows` rows of the fields in `set`, those marked in `shared` (of the fields
    /// set: '1' shared, '2' counting up) taking one value for all; nullptr when the engine has
    /// no such form.
    Statement* insertFor(const QByteArray& set, const QByteArray& shared, int rows);
    /// Which fields of a batch's rows have one value in all or count up (empty: none, or not to
    /// be used).
    QByteArray sharedColumns(const std::vector<QVariant>& values, int rows);
    void sendBatch();
    void waitSent(size_t unfinished = 0);
    QStringList primaryKey();

    QString m_tableName;
    bool m_appending = false;
    bool m_editing = false;
    std::vector<std::optional<QVariant>> m_pending;
    std::vector<QVariant> m_editKey;
    EngineTransaction* m_writeTx = nullptr;
    bool m_writeOwned = false;
    std::unique_ptr<BlobWriter> m_blob;
    int m_blobField = -1;
    int m_batchRows = 1;
    QByteArray m_batchSet;
    std::vector<QVariant> m_batchValues;
    int m_batched = 0;
    int m_batchFull = 1; // rows of a full batch for the current set of fields
    std::map<std::tuple<QByteArray, QByteArray, int>, std::unique_ptr<Statement>> m_inserts;
    std::set<std::pair<QByteArray, QByteArray>> m_sharedForms; // (fields, fields in common) prepared
    bool m_sharingUnsupported = false;
    std::map<QByteArray, std::unique_ptr<Statement>> m_updates;
    std::optional<QStringList> m_primaryKey;
    const Dataset* m_copySource = nullptr;
    int m_copyColumns = 0;
    bool m_copySameText = false;
    std::vector<std::pair<int, int>> m_copyPairs;
    std::unique_ptr<BackgroundJob> m_sending; // the batch the server is storing
    int m_nextSlot = 0;                       // the parameter buffer the next full batch is bound in
    QByteArray m_fitSet;                      // the set of fields m_fitRows was found for
    int m_fitRows = 1;
    std::exception_ptr m_sendError; // a batch failed: the transaction must not commit
};

} // namespace db
