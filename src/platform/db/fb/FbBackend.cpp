#include "platform/db/fb/FbBackend.h"

#include "platform/db/SqlText.h"
#include "platform/db/fb/FbEngine.h"

#include <firebird/Interface.h>

namespace db {
namespace {

// What one execute block may take, as measured on Firebird 3.0.11: a request holds at most 256
// contexts (each insert is one); messages of 1 MiB with 1,250 parameters and texts of 84 KB
// pass. Past about 50 rows a block, bigger blocks save little: the server's cost is in the
// parameters, 0.6 to 1.4 µs each (integers least, wide texts most), whether the block uses
// them or not, and in the inserts, about as much again. Two attachments in one distributed
// transaction storing batches into the same table at the same time took more of the server's
// time and no less of the clock.
constexpr qint64 kBlockRows = 250;
constexpr qint64 kBlockMessage = 1 << 20;
constexpr qint64 kBlockText = 100000;
constexpr qint64 kBlockParams = 1250;

// The declarations and the insert of row `r` of an execute block; a column of another form
// than PerRow takes the block's one parameter S<c> instead of one of its own (counting up: plus
// the row's number; the sum is exact and converted back to the column's type on the insert).
std::pair<QStringList, QString> blockRow(const QString& table, const QStringList& columns, int r,
                                         const std::vector<BatchColumn>& forms = {})
{
    QStringList params;
    QStringList marks;
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const BatchColumn form = size_t(c) < forms.size() ? forms[size_t(c)] : BatchColumn::PerRow;
        if (form == BatchColumn::Shared || (form == BatchColumn::CountingUp && r == 0)) {
            marks << QStringLiteral(":S%1").arg(c);
            continue;
        }
        if (form == BatchColumn::CountingUp) {
            marks << QStringLiteral("(:S%1 + %2)").arg(c).arg(r);
            continue;
        }
        const QString p = QStringLiteral("P%1_%2").arg(r).arg(c);
        params << QStringLiteral("%1 type of column %2.%3 = ?").arg(p, table, columns[c]);
        marks << QLatin1Char(':') + p;
    }
    return {params, QStringLiteral("insert into %1 (%2) values (%3);\n")
                        .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))};
}

class FbBackend final : public Backend
{
public:
    QString driverId() const override { return QStringLiteral("FB"); }

    bool isLockConflict(const DbError& e) const override
    {
        switch (e.code()) {
        case isc_deadlock: // also what a lock time-out is reported as first
        case isc_lock_conflict:
        case isc_lock_timeout:
        case isc_update_conflict:
            return true;
        default:
            return false;
        }
    }

    bool isConnectionLost(const DbError& e) const override
    {
        switch (e.code()) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_conn_lost:
        case isc_net_server_shutdown:
        case isc_shutdown:
        case isc_shutinprog:
        case isc_att_shutdown:
        case isc_bad_db_handle:
        case isc_unavailable:
            return true;
        default:
            return false;
        }
    }

    std::unique_ptr<EngineConnection> connect(const QStringList& params,
                                              const QString& clientLibrary) const override
    {
        return fb::connect(params, clientLibrary);
    }

    std::unique_ptr<EngineTransaction> startDistributed(const std::vector<EngineConnection*>& connections,
                                                        const TransactionOptions& options) const override
    {
        return fb::startDistributed(connections, options);
    }

    QString multiRowInsert(const QString& table, const QStringList& columns, int rows) const override
    {
        return multiRowInsertShared(table, columns, rows, {});
    }

    QString multiRowInsertShared(const QString& table, const QStringList& columns, int rows,
                                 const std::vector<BatchColumn>& forms) const override
    {
        // Firebird 3 has no batch interface: one execute block carries the rows. (An insert
        // from a union of one-row selects was measured too: it costs the server as much.) A
        // value that every row has in common, or a key counting up, goes once: the server's
        // cost is per parameter.
        QStringList params;
        for (qsizetype c = 0; c < columns.size(); ++c)
            if (size_t(c) < forms.size() && forms[size_t(c)] != BatchColumn::PerRow)
                params << QStringLiteral("%1 type of column %2.%3 = ?")
                              .arg(QStringLiteral("S%1").arg(c), table, columns[c]);
        QString body;
        for (int r = 0; r < rows; ++r) {
            auto [p, insert] = blockRow(table, columns, r, forms);
            params += p;
            body += insert;
        }
        return QStringLiteral("execute block (%1) as begin\n%2end")
            .arg(params.join(QStringLiteral(", ")), body);
    }

    int multiRowInsertRows(const QString& table, const QStringList& columns, qint64 rowBytes) const override
    {
        if (columns.isEmpty())
            return 1;
        // The longest row's text, with the widest numbers in its names.
        const auto [params, insert] = blockRow(table, columns, int(kBlockRows));
        const qint64 rowText = params.join(QStringLiteral(", ")).toUtf8().size() + 2 + insert.toUtf8().size();
        const qint64 fit = std::min({kBlockMessage / std::max<qint64>(rowBytes, 1), kBlockText / rowText,
                                     kBlockParams / columns.size()});
        return int(std::clamp<qint64>(fit, 1, kBlockRows));
    }

    QStringList primaryKey(EngineConnection& connection, EngineTransaction& tx, const TextCodec& codec,
                           const QString& table) const override
    {
        // An unquoted name is stored in upper case.
        return lookup(
            connection, tx, codec,
            QStringLiteral("select trim(s.rdb$field_name) from rdb$relation_constraints c "
                           "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
                           "where c.rdb$relation_name = ? and c.rdb$constraint_type = 'PRIMARY KEY' "
                           "order by s.rdb$field_position"),
            quoteIdentifier(table) == table ? table.toUpper() : table);
    }
};

} // namespace

const Backend& firebirdBackend()
{
    static const FbBackend backend;
    return backend;
}

} // namespace db
