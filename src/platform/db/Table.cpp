#include "platform/db/Table.h"

#include "platform/db/Connection.h"

#include <QRegularExpression>

namespace db {

QString quoteIdentifier(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]*$"));
    if (plain.match(name).hasMatch())
        return name;
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

Table::~Table()
{
    cancel();
}

void Table::setTableName(const QString& name)
{
    close();
    m_tableName = name;
}

void Table::open()
{
    if (m_tableName.trimmed().isEmpty())
        throw DbError(QStringLiteral("Nincs megadva a tábla neve."));
    cancel();
    openCursor(QStringLiteral("select * from ") + quoteIdentifier(m_tableName), {});
}

void Table::close() noexcept
{
    cancel();
    Dataset::close();
}

void Table::append()
{
    if (!isOpen())
        open();
    cancel();
    auto [tx, owned] = m_connection->acquireTransaction();
    m_writeTx = tx;
    m_writeOwned = owned;
    m_pending.assign(m_columns.size(), std::nullopt);
    m_appending = true;
}

int Table::requireField(const QString& name) const
{
    if (!m_appending)
        throw DbError(QStringLiteral("A tábla nincs hozzáfűzés állapotban: %1").arg(m_tableName));
    return requireFieldIndex(name);
}

void Table::finishBlob()
{
    if (!m_blob)
        return;
    const BlobId id = m_blob->close();
    m_pending[size_t(m_blobField)] = QVariant::fromValue(id);
    m_blob.reset();
    m_blobField = -1;
}

void Table::setFieldValue(const QString& name, const QVariant& value)
{
    const int i = requireField(name);
    finishBlob();
    m_pending[size_t(i)] = value;
}

BlobWriter& Table::blobWriter(const QString& name)
{
    const int i = requireField(name);
    if (!column(i).isBlob())
        throw DbError(QStringLiteral("A mező nem blob: %1").arg(name));
    finishBlob();
    m_blob = std::make_unique<BlobWriter>(*m_connection, m_writeTx);
    m_blobField = i;
    return *m_blob;
}

void Table::post()
{
    if (!m_appending)
        throw DbError(QStringLiteral("A tábla nincs hozzáfűzés állapotban: %1").arg(m_tableName));
    finishBlob();
    QStringList names;
    QStringList marks;
    std::vector<QVariant> values;
    for (size_t i = 0; i < m_pending.size(); ++i) {
        if (!m_pending[i])
            continue;
        QString quoted = m_columns[i].name;
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        names << QLatin1Char('"') + quoted + QLatin1Char('"');
        marks << QStringLiteral("?");
        values.push_back(*m_pending[i]);
    }
    const QString sql =
        names.isEmpty() ? QStringLiteral("insert into %1 default values").arg(quoteIdentifier(m_tableName))
                        : QStringLiteral("insert into %1 (%2) values (%3)")
                              .arg(quoteIdentifier(m_tableName), names.join(QStringLiteral(", ")),
                                   marks.join(QStringLiteral(", ")));
    try {
        executeStatement(sql, values, m_writeTx);
        if (m_writeOwned)
            m_connection->commitOwn(std::exchange(m_writeTx, nullptr));
    } catch (...) {
        cancel();
        throw;
    }
    m_writeTx = nullptr;
    m_writeOwned = false;
    m_appending = false;
    m_pending.clear();
}

void Table::cancel() noexcept
{
    if (m_blob) {
        m_blob->cancel();
        m_blob.reset();
    }
    m_blobField = -1;
    if (m_writeTx && m_writeOwned && m_connection)
        m_connection->rollbackOwn(m_writeTx);
    m_writeTx = nullptr;
    m_writeOwned = false;
    m_appending = false;
    m_pending.clear();
}

} // namespace db
