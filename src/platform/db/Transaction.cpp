/*
 * Runs one engine transaction over one or more connections, from the constructor to a single end.
 * start() obtains the engine's handle and registers with the connections; a commit or rollback
 * closes the datasets' cursors, drops the handle and unregisters through finish(). The handle m_tx
 * is the state everything else tests: once it is null the object can't be started again. Dataset
 * calls can come back into this object, so the member list is copied before each walk and m_tx is
 * tested again after cursors close.
 */
#include "platform/db/Transaction.h"

#include "platform/db/Engine.h"
#include "platform/db/EngineBackend.h"

#include <algorithm>

namespace db {

Transaction::Transaction(Connection& connection) : Transaction(connection, connection.transactionOptions()) {}

Transaction::Transaction(Connection& connection, const TransactionOptions& options)
    : m_connections{&connection}, m_options(options)
{
    start();
}

Transaction::Transaction(std::initializer_list<Connection*> connections, const TransactionOptions& options)
    : m_connections(connections), m_options(options)
{
    if (m_connections.empty() ||
        std::find(m_connections.begin(), m_connections.end(), nullptr) != m_connections.end())
        throw DbError(QStringLiteral("A tranzakcióhoz nincs kapcsolat megadva."));
    // Compares each pair once: for {a, b, a} it throws at i = 0, j = 2.
    for (size_t i = 0; i < m_connections.size(); ++i)
        for (size_t j = i + 1; j < m_connections.size(); ++j)
            if (m_connections[i] == m_connections[j])
                throw DbError(QStringLiteral("Egy kapcsolat kétszer szerepel a tranzakcióban."));
    start();
}

Transaction::~Transaction()
{
    rollback();
    // Members stay listed after a commit or rollback unless they unregister, so those left must
    // drop their pointer here. The copy keeps the loop valid if one unregisters meanwhile.
    const auto datasets = m_datasets;
    for (TransactionMember* d : datasets)
        d->forgetTransaction();
}

void Transaction::start()
{
    if (m_connections.size() == 1) {
        m_tx.reset(m_connections.front()->startOwnTransaction(m_options));
    } else {
        // Every connection is opened first, so a failure starts nothing anywhere.
        const Backend& backend = m_connections.front()->backend();
        std::vector<EngineConnection*> engines;
        for (Connection* c : m_connections) {
            if (&c->backend() != &backend)
                throw DbError(QStringLiteral("Az elosztott tranzakció kapcsolatai más-más adatbázis motort "
                                             "használnak."));
            engines.push_back(&c->engine());
        }
        m_tx = backend.startDistributed(engines, m_options);
    }
    // Comes last, so a start that throws leaves no connection holding a pointer to this object.
    for (Connection* c : m_connections)
        c->registerTransaction(this);
}

EngineTransaction* Transaction::handle(const Connection& connection) const
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    if (std::find(m_connections.begin(), m_connections.end(), &connection) == m_connections.end())
        throw DbError(QStringLiteral("A kapcsolat nem része a tranzakciónak."));
    // A distributed transaction finds its part for each attachment by itself.
    return m_tx.get();
}

void Transaction::prepare()
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    // A second call does nothing, so commit() can call this whether or not the caller already
    // prepared.
    if (m_prepared || !isDistributed())
        return;
    try {
        // Errors of rows already sent must surface before the first phase, while a rollback on
        // every database is still simple.
        for (TransactionMember* d : std::vector<TransactionMember*>(m_datasets))
            d->finishSending();
        m_tx->prepare();
        m_prepared = true;
    } catch (...) {
        rollback();
        throw;
    }
}

void Transaction::commit()
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    try {
        // Must run before closeCursors(): a table that closes with rows still unsent rolls the
        // transaction back.
        for (TransactionMember* d : std::vector<TransactionMember*>(m_datasets))
            d->flushPending();
    } catch (...) {
        rollback();
        throw;
    }
    closeCursors();
    // Closing a cursor may have ended the transaction through rollback(); without this test the
    // commit would go through a null handle.
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    prepare();
    try {
        m_tx->commit();
        m_tx.reset();
    } catch (...) {
        // m_tx is reset only after a successful commit, so here it is still set and rollback()
        // does its full work.
        rollback();
        throw;
    }
    finish();
}

void Transaction::commitRetaining()
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    if (isDistributed())
        throw DbError(QStringLiteral("Elosztott tranzakció nem véglegesíthető folytatólagosan."));
    // Unlike in commit(), an error here or in the next call leaves the transaction active, and the
    // caller decides whether to roll back.
    for (TransactionMember* d : std::vector<TransactionMember*>(m_datasets))
        d->finishSending();
    m_tx->commitRetaining();
}

void Transaction::rollback() noexcept
{
    if (!m_tx)
        return;
    // Cursors close while the handle still exists. A member may call rollback() from its close();
    // that inner call then completes the end, and the outer one stops at the next test.
    closeCursors();
    if (!m_tx)
        return; // a table closing with rows never sent rolled it back already
    m_tx->rollback();
    m_tx.reset();
    finish();
}

void Transaction::closeCursors() noexcept
{
    const auto datasets = m_datasets; // closing unregisters
    for (TransactionMember* d : datasets)
        d->close();
}

void Transaction::finish() noexcept
{
    m_prepared = false;
    for (Connection* c : m_connections)
        c->unregisterTransaction(this);
}

void Transaction::registerDataset(TransactionMember* d)
{
    // A dataset registered twice is listed once, so it is flushed and closed once.
    if (std::find(m_datasets.begin(), m_datasets.end(), d) == m_datasets.end())
        m_datasets.push_back(d);
}

void Transaction::unregisterDataset(TransactionMember* d)
{
    m_datasets.erase(std::remove(m_datasets.begin(), m_datasets.end(), d), m_datasets.end());
}

void Transaction::connectionClosing() noexcept
{
    rollback();
}

} // namespace db
