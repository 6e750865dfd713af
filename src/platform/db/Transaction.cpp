#include "platform/db/Transaction.h"

#include "platform/db/Dataset.h"
#include "platform/db/fb/FbClient.h"

#include <algorithm>

using namespace Firebird;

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
    for (size_t i = 0; i < m_connections.size(); ++i)
        for (size_t j = i + 1; j < m_connections.size(); ++j)
            if (m_connections[i] == m_connections[j])
                throw DbError(QStringLiteral("Egy kapcsolat kétszer szerepel a tranzakcióban."));
    start();
}

Transaction::~Transaction()
{
    rollback();
    const auto datasets = m_datasets;
    for (Dataset* d : datasets)
        d->forgetTransaction();
}

void Transaction::start()
{
    if (m_connections.size() == 1) {
        m_tx = m_connections.front()->startOwnTransaction(m_options);
    } else {
        // Every connection is opened first, so a failure starts nothing anywhere.
        for (Connection* c : m_connections)
            c->attachment();
        FbClient& cl = m_connections.front()->client();
        FbStatus st(cl);
        IDtcStart* builder = nullptr;
        try {
            builder = cl.master()->getDtc()->startBuilder(st.get());
            for (Connection* c : m_connections) {
                if (&c->client() != &cl)
                    throw DbError(
                        QStringLiteral("Az elosztott tranzakció kapcsolatai más-más ügyfélkönyvtárat "
                                       "használnak."));
                const QByteArray tpb = c->transactionParameters(m_options);
                builder->addWithTpb(st.get(), c->attachment(), unsigned(tpb.size()),
                                    reinterpret_cast<const unsigned char*>(tpb.constData()));
            }
            // A successful start disposes of the builder itself.
            m_tx = std::exchange(builder, nullptr)->start(st.get());
        } catch (const FbException& e) {
            if (builder)
                builder->dispose();
            throw cl.toError(e.getStatus(), m_connections.front()->secret());
        } catch (...) {
            if (builder)
                builder->dispose();
            throw;
        }
    }
    for (Connection* c : m_connections)
        c->registerTransaction(this);
}

ITransaction* Transaction::handle(const Connection& connection) const
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    if (std::find(m_connections.begin(), m_connections.end(), &connection) == m_connections.end())
        throw DbError(QStringLiteral("A kapcsolat nem része a tranzakciónak."));
    // A distributed transaction finds its part for each attachment by itself.
    return m_tx;
}

void Transaction::prepare()
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    if (m_prepared || !isDistributed())
        return;
    FbClient& cl = m_connections.front()->client();
    FbStatus st(cl);
    try {
        m_tx->prepare(st.get(), 0, nullptr);
        m_prepared = true;
    } catch (const FbException& e) {
        const DbError err = cl.toError(e.getStatus(), m_connections.front()->secret());
        rollback();
        throw err;
    }
}

void Transaction::commit()
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    try {
        for (Dataset* d : std::vector<Dataset*>(m_datasets))
            d->flushPending();
    } catch (...) {
        rollback();
        throw;
    }
    closeCursors();
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    prepare();
    FbClient& cl = m_connections.front()->client();
    FbStatus st(cl);
    try {
        m_tx->commit(st.get());
        m_tx = nullptr;
    } catch (const FbException& e) {
        const DbError err = cl.toError(e.getStatus(), m_connections.front()->secret());
        rollback();
        throw err;
    }
    finish();
}

void Transaction::commitRetaining()
{
    if (!m_tx)
        throw DbError(QStringLiteral("A tranzakció már véget ért."));
    if (isDistributed())
        throw DbError(QStringLiteral("Elosztott tranzakció nem véglegesíthető folytatólagosan."));
    FbClient& cl = m_connections.front()->client();
    FbStatus st(cl);
    fbCall(
        cl, [&] { m_tx->commitRetaining(st.get()); }, m_connections.front()->secret());
}

void Transaction::rollback() noexcept
{
    if (!m_tx)
        return;
    closeCursors();
    if (!m_tx)
        return; // a table closing with rows never sent rolled it back already
    try {
        FbClient& cl = m_connections.front()->client();
        FbStatus st(cl);
        try {
            m_tx->rollback(st.get());
        } catch (const FbException&) {
            // A lost connection rolls back on the server's side anyway.
            m_tx->release();
        }
    } catch (...) {
    }
    m_tx = nullptr;
    finish();
}

void Transaction::closeCursors() noexcept
{
    const auto datasets = m_datasets; // closing unregisters
    for (Dataset* d : datasets)
        d->close();
}

void Transaction::finish() noexcept
{
    m_prepared = false;
    for (Connection* c : m_connections)
        c->unregisterTransaction(this);
}

void Transaction::registerDataset(Dataset* d)
{
    if (std::find(m_datasets.begin(), m_datasets.end(), d) == m_datasets.end())
        m_datasets.push_back(d);
}

void Transaction::unregisterDataset(Dataset* d)
{
    m_datasets.erase(std::remove(m_datasets.begin(), m_datasets.end(), d), m_datasets.end());
}

void Transaction::connectionClosing(Connection*) noexcept
{
    rollback();
}

} // namespace db
