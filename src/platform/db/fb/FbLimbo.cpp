#include "platform/db/fb/FbLimbo.h"

#include "platform/db/fb/FbClient.h"

#include <algorithm>
#include <map>
#include <set>

namespace db {

using namespace Firebird;

namespace {

// The tags of a transaction description (version 1), as the client library writes it at the
// first phase: the client's machine, then for every database its path and its number there.
constexpr unsigned char kDescriptionVersion = 1;
constexpr unsigned char kHostSite = 1;
constexpr unsigned char kDatabasePath = 2;
constexpr unsigned char kTransactionId = 3;
constexpr unsigned char kRemoteSite = 4;
constexpr unsigned char kProtocol = 5;

// RDB$TRANSACTION_STATE.
constexpr short kStateLimbo = 1;
constexpr short kStateCommitted = 2;
constexpr short kStateRolledBack = 3;

qint64 littleEndian(const unsigned char* p, unsigned length)
{
    quint64 value = 0;
    for (unsigned i = length; i-- > 0;)
        value = (value << 8) | p[i];
    return qint64(value);
}

} // namespace

std::vector<LimboPart> parseLimboDescription(const QByteArray& description, QString* host)
{
    const auto* p = reinterpret_cast<const unsigned char*>(description.constData());
    const auto* const end = p + description.size();
    if (p == end || *p++ != kDescriptionVersion)
        return {};
    std::vector<LimboPart> parts;
    bool pathPending = false;
    while (p < end) {
        const unsigned char tag = *p++;
        if (p == end)
            return {};
        const unsigned length = *p++;
        if (unsigned(end - p) < length)
            return {};
        switch (tag) {
        case kHostSite:
            if (host)
                *host = QString::fromUtf8(reinterpret_cast<const char*>(p), int(length));
            break;
        case kDatabasePath:
            if (pathPending)
                return {}; // a database without its number
            parts.push_back({QString::fromUtf8(reinterpret_cast<const char*>(p), int(length)), 0});
            pathPending = true;
            break;
        case kTransactionId:
            if (!pathPending || length == 0 || length > 8)
                return {};
            parts.back().transaction = littleEndian(p, length);
            pathPending = false;
            break;
        case kRemoteSite:
        case kProtocol:
            break;
        default:
            return {}; // a form this program does not know: better nothing than a guess
        }
        p += length;
    }
    if (pathPending)
        return {};
    return parts;
}

struct FbLimbo::Impl
{
    std::shared_ptr<FbClient> client;
    QString secret;
    IAttachment* attachment = nullptr;
    /// Transactions a fate() query reconnected to unexpectedly: held until they are decided.
    std::map<qint64, ITransaction*> held;

    template <typename F> decltype(auto) call(F&& f) const { return fbCall(*client, f, secret); }

    /// Runs `sql` (no parameters) in a read-only read committed transaction of its own and
    /// hands every row's message to `onRow`.
    template <typename OnRow> void select(const char* sql, OnRow&& onRow)
    {
        FbStatus st(*client);
        static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                            isc_tpb_rec_version, isc_tpb_nowait};
        ITransaction* tx = call([&] { return attachment->startTransaction(st.get(), sizeof tpb, tpb); });
        IStatement* stmt = nullptr;
        IResultSet* rs = nullptr;
        IMessageMetadata* meta = nullptr;
        try {
            call([&] {
                stmt = attachment->prepare(st.get(), tx, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
                meta = stmt->getOutputMetadata(st.get());
                std::vector<unsigned char> row(meta->getMessageLength(st.get()));
                rs = stmt->openCursor(st.get(), tx, nullptr, nullptr, meta, 0);
                while (rs->fetchNext(st.get(), row.data()) == IStatus::RESULT_OK)
                    onRow(st, tx, meta, row.data());
                rs->close(st.get());
                rs = nullptr;
                meta->release();
                meta = nullptr;
                stmt->free(st.get());
                stmt = nullptr;
                tx->commit(st.get());
                tx = nullptr;
            });
        } catch (...) {
            if (rs)
                rs->release();
            if (meta)
                meta->release();
            if (stmt)
                stmt->release();
            endQuietly(*client, tx, [](ITransaction* t, auto* status) { t->rollback(status); });
            throw;
        }
    }

    QByteArray blob(FbStatus& st, ITransaction* tx, ISC_QUAD id)
    {
        QByteArray bytes;
        IBlob* b = attachment->openBlob(st.get(), tx, &id, 0, nullptr);
        char piece[4096];
        for (;;) {
            unsigned got = 0;
            const int r = b->getSegment(st.get(), sizeof piece, piece, &got);
            if (r == IStatus::RESULT_NO_DATA)
                break;
            bytes.append(piece, qsizetype(got));
        }
        b->close(st.get());
        return bytes;
    }

    template <typename Status> ITransaction* reconnect(qint64 id, Status* status)
    {
        unsigned char bytes[8];
        for (unsigned i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(quint64(id) >> (8 * i));
        const unsigned length = quint64(id) > 0xffffffffu ? 8 : 4;
        return attachment->reconnectTransaction(status, length, bytes);
    }

    ITransaction* take(qint64 id)
    {
        if (const auto it = held.find(id); it != held.end()) {
            ITransaction* tx = it->second;
            held.erase(it);
            return tx;
        }
        FbStatus st(*client);
        return call([&] { return reconnect(id, st.get()); });
    }
};

FbLimbo::FbLimbo(const ServiceTarget& target, const QString& database) : m_impl(std::make_unique<Impl>())
{
    m_impl->client = FbClient::load(target.vendorLib);
    m_impl->secret = target.password;
    FbClient& cl = *m_impl->client;
    FbXpb dpb(cl, IXpbBuilder::DPB);
    dpb.insertString(isc_dpb_user_name, target.user.toUtf8());
    dpb.insertString(isc_dpb_password, target.password.toUtf8());
    dpb.insertTag(isc_dpb_utf8_filename);
    const QByteArray name = serverPath(target.host, target.port, database).toUtf8();
    FbStatus st(cl);
    m_impl->attachment = m_impl->call([&] {
        return cl.provider()->attachDatabase(st.get(), name.constData(), dpb.length(), dpb.buffer());
    });
}

FbLimbo::~FbLimbo()
{
    // A transaction still held here is released undecided; the detach then rolls it back, as
    // the server does with every transaction of an attachment that ends.
    for (auto& [id, tx] : m_impl->held)
        tx->release();
    endQuietly(*m_impl->client, m_impl->attachment, [](IAttachment* att, auto* st) { att->detach(st); });
}

std::vector<LimboTransaction> FbLimbo::list()
{
    // Transactions of live attachments: their clients may still decide them. Asked only when
    // something is in limbo: the monitoring tables fail as a whole while any attachment's path
    // is longer than 255 bytes ("string right truncation").
    std::set<qint64> running;
    bool runningRead = false;
    const auto readRunning = [&] {
        if (runningRead)
            return;
        runningRead = true;
        m_impl->select("select cast(mon$transaction_id as bigint) from mon$transactions",
                       [&](FbStatus& st, ITransaction*, IMessageMetadata* meta, const unsigned char* row) {
                           running.insert(
                               *reinterpret_cast<const qint64*>(row + meta->getOffset(st.get(), 0)));
                       });
    };
    // RDB$TRANSACTIONS has a row for every transaction prepared with a description (as the
    // client's coordinator prepares), kept after a repair decided it.
    std::map<qint64, LimboTransaction> found;
    m_impl->select(
        "select cast(rdb$transaction_id as bigint), rdb$transaction_description from rdb$transactions "
        "where rdb$transaction_state = 1",
        [&](FbStatus& st, ITransaction* tx, IMessageMetadata* meta, const unsigned char* row) {
            LimboTransaction t;
            t.id = *reinterpret_cast<const qint64*>(row + meta->getOffset(st.get(), 0));
            if (!*reinterpret_cast<const short*>(row + meta->getNullOffset(st.get(), 1)))
                t.parts = parseLimboDescription(
                    m_impl->blob(st, tx,
                                 *reinterpret_cast<const ISC_QUAD*>(row + meta->getOffset(st.get(), 1))),
                    &t.host);
            found[t.id] = std::move(t);
        });
    bool ownedByLive = false;
    if (!found.empty()) {
        readRunning();
        for (auto& [id, t] : found) {
            t.owned = running.count(id) > 0;
            ownedByLive = ownedByLive || t.owned;
        }
    }
    // The server's transaction pages know also those prepared without a description. Asking
    // them waits for as long as a live client holds a prepared transaction, so not then.
    if (!ownedByLive) {
        static const unsigned char items[] = {isc_info_limbo, isc_info_end};
        // The length travels in 16 bits: a buffer of 64 KiB or more comes back empty.
        std::vector<unsigned char> buffer(32 * 1024, isc_info_end);
        FbStatus st(*m_impl->client);
        m_impl->call([&] {
            m_impl->attachment->getInfo(st.get(), sizeof items, items, unsigned(buffer.size()),
                                        buffer.data());
        });
        const unsigned char* p = buffer.data();
        const unsigned char* const end = p + buffer.size();
        while (end - p >= 3 && *p == isc_info_limbo) {
            const unsigned length = unsigned(p[1]) | (unsigned(p[2]) << 8);
            p += 3;
            if (unsigned(end - p) < length || length == 0 || length > 8)
                break;
            const qint64 id = littleEndian(p, length);
            if (!found.count(id)) {
                readRunning();
                LimboTransaction t;
                t.id = id;
                t.owned = running.count(id) > 0;
                found[id] = t;
            }
            p += length;
        }
        if (end - p >= 1 && *p == isc_info_truncated)
            throw DbError(QStringLiteral("Túl sok függő (limbo) tranzakció van az adatbázisban."));
    }
    std::vector<LimboTransaction> list;
    for (auto& [id, t] : found)
        list.push_back(std::move(t));
    return list;
}

TransactionFate FbLimbo::fate(qint64 id)
{
    // A transaction that was prepared keeps its row: limbo, or how a repair decided it. The
    // second phase of a commit removes the row, and one never prepared has none.
    int state = 0;
    const QByteArray sql = "select rdb$transaction_state from rdb$transactions where rdb$transaction_id = " +
                           QByteArray::number(id);
    m_impl->select(sql.constData(),
                   [&](FbStatus& st, ITransaction*, IMessageMetadata* meta, const unsigned char* row) {
                       state = *reinterpret_cast<const short*>(row + meta->getOffset(st.get(), 0));
                   });
    if (state == kStateLimbo)
        return TransactionFate::Limbo;
    if (state == kStateCommitted)
        return TransactionFate::Committed;
    if (state == kStateRolledBack)
        return TransactionFate::RolledBack;

    // Only the server's transaction pages know now: a reconnect to a transaction that is not
    // in limbo is refused with its state ("transaction 6 is committed"), the one place
    // Firebird 3 tells a client the state of another transaction. Its own repair tools read
    // the same argument.
    CheckStatusWrapper status(m_impl->client->master()->getStatus());
    ITransaction* tx = m_impl->reconnect(id, &status);
    TransactionFate fate = TransactionFate::Unknown;
    if (!(status.getState() & IStatus::STATE_ERRORS)) {
        // It went into limbo meanwhile: held until it is decided (releasing it would roll it back).
        m_impl->held[id] = tx;
        fate = TransactionFate::Limbo;
    } else {
        const intptr_t* v = status.getErrors();
        if (v[0] == isc_arg_gds && v[1] == isc_no_recon && v[2] == isc_arg_gds && v[3] == isc_tra_state &&
            v[4] == isc_arg_string && v[6] == isc_arg_string) {
            const QByteArray word(reinterpret_cast<const char*>(v[7]));
            if (word == "committed")
                fate = TransactionFate::Ended;
            else if (word == "rolled back" || word == "dead")
                fate = TransactionFate::RolledBack;
        }
    }
    status.dispose();
    return fate;
}

void FbLimbo::commit(qint64 id)
{
    ITransaction* tx = m_impl->take(id);
    FbStatus st(*m_impl->client);
    m_impl->call([&] { tx->commit(st.get()); });
}

void FbLimbo::rollback(qint64 id)
{
    ITransaction* tx = m_impl->take(id);
    FbStatus st(*m_impl->client);
    m_impl->call([&] { tx->rollback(st.get()); });
}

} // namespace db
