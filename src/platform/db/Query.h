#pragma once

#include "platform/db/Dataset.h"

#include <QHash>

namespace db {

/// An SQL query or statement on a connection. Parameters are written as :name (or ?) in the
/// SQL text and bound by name or position; they never become part of the text.
class Query final : public Dataset
{
public:
    explicit Query(Connection* connection = nullptr) : Dataset(connection) {}

    /// Replaces the SQL text (closes the query) and clears the parameters.
    void setSql(const QString& sql);
    const QString& sql() const { return m_sql; }
    /// Replaces the SQL text with `sql` as the server reads it: no markers, so PSQL's own
    /// :variables stay as they are.
    void setRawSql(const QString& sql);

    /// Binds a parameter by name (without case; every place it stands) or by 0-based position.
    void setParam(const QString& name, const QVariant& value);
    void setParam(int index, const QVariant& value);
    int paramCount() const { return int(m_markers.size()); }

    /// Runs the query and positions on its first row.
    void open();
    /// Runs the statement (rows, if any, are thrown away); the number of rows it changed.
    long long execute();
    /// What the last execute changed.
    long long rowsAffected() const { return m_rowsAffected; }
    /// The last execute ran DDL: later statements see it once its transaction commits.
    bool lastWasDdl() const { return m_lastWasDdl; }

private:
    std::vector<QVariant> boundValues() const;

    QString m_sql;
    QString m_serverSql;              // with ? in place of every :name
    std::vector<QString> m_markers;   // name of each marker in order ("" for ?)
    QHash<QString, QVariant> m_named; // upper-cased name -> value
    QHash<int, QVariant> m_positional;
    long long m_rowsAffected = 0;
};

} // namespace db
