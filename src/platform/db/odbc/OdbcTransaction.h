#pragma once

// A transaction of the ODBC backend: the connection handle it leased, committed or rolled back
// there and given back to the pool with the blobs it owned freed.

#include "platform/db/Engine.h"
#include "platform/db/odbc/OdbcHandles.h"

#include <memory>

namespace db::odbc {

class OdbcTransaction final : public EngineTransaction
{
public:
    OdbcTransaction(std::shared_ptr<Shared> shared, std::shared_ptr<Dbc> dbc)
        : m_shared(std::move(shared)), m_dbc(std::move(dbc)), m_serial(m_dbc->lease)
    {
    }
    ~OdbcTransaction() override { rollback(); }

    Dbc& dbc() const
    {
        if (!m_dbc)
            throw DbError(QStringLiteral("A tranzakció már véget ért."));
        return *m_dbc;
    }
    quint64 serial() const { return m_serial; }
    const std::shared_ptr<Dbc>& dbcPtr() const { return m_dbc; }

    void prepare() override
    {
        throw DbError(QStringLiteral("A kétfázisú véglegesítés ezen az adatbázis motoron nem érhető el."));
    }

    void commit() override
    {
        std::lock_guard lock(m_shared->mutex);
        Dbc& d = dbc();
        m_shared->check(SQLEndTran(SQL_HANDLE_DBC, d.handle, SQL_COMMIT), SQL_HANDLE_DBC, d.handle);
        finish();
    }

    void commitRetaining() override
    {
        std::lock_guard lock(m_shared->mutex);
        Dbc& d = dbc();
        m_shared->check(SQLEndTran(SQL_HANDLE_DBC, d.handle, SQL_COMMIT), SQL_HANDLE_DBC, d.handle);
    }

    void rollback() noexcept override
    {
        if (!m_dbc)
            return;
        std::lock_guard lock(m_shared->mutex);
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc->handle, SQL_ROLLBACK)))
            m_dbc->broken = true; // the link is gone: the server rolls back by itself
        finish();
    }

private:
    void finish() noexcept
    {
        m_shared->blobs->freeOwner(m_serial);
        m_shared->giveBack(std::move(m_dbc));
        m_dbc.reset();
    }

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Dbc> m_dbc;
    quint64 m_serial;
};

/// The ODBC transaction behind `tx`; throws DbError for another engine's.
inline OdbcTransaction& transactionOf(EngineTransaction& tx)
{
    auto* t = dynamic_cast<OdbcTransaction*>(&tx);
    if (!t)
        throw DbError(QStringLiteral("A tranzakció más adatbázis motoré."));
    return *t;
}

} // namespace db::odbc
