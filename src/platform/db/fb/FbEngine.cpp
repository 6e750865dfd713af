/*
 * Attaches to a Firebird database and carries the layer's transactions, statements, cursors and
 * blobs over to the client library's objects. connect() yields an FbConnection; it starts
 * transactions and, within one, prepares statements and opens or creates blobs, while a statement
 * opens cursors. These objects hold a copy of the same Link, which keeps the library loaded and
 * turns its exceptions into DbError with the password removed. Each wrapper owns one library
 * handle, nulls it once it has ended and ends it quietly in its destructor, so a transaction not
 * committed is rolled back and a blob not closed is cancelled. startDistributed() joins several
 * connections under one FbTransaction.
 */
#include "platform/db/fb/FbEngine.h"

#include "platform/db/EngineBackend.h"
#include "platform/db/fb/FbClient.h"

#include <cstring>

using namespace Firebird;

namespace db::fb {
namespace {

constexpr unsigned kCharsetOctets = 1;

// The layer's kind for a Firebird type code (without its NULL bit) and subtype.
ColumnType kindOf(unsigned type, int subType)
{
    // Scale plays no part here: a NUMERIC kept in 64 bits with scale -2 comes out as BigInt, so
    // whoever reads the value must also apply Column::scale.
    switch (type) {
    case SQL_TEXT:
        return ColumnType::Char;
    case SQL_VARYING:
        return ColumnType::VarChar;
    case SQL_SHORT:
        return ColumnType::SmallInt;
    case SQL_LONG:
        return ColumnType::Integer;
    case SQL_INT64:
        return ColumnType::BigInt;
    case SQL_FLOAT:
        return ColumnType::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return ColumnType::Double;
    case SQL_TYPE_DATE:
        return ColumnType::Date;
    case SQL_TYPE_TIME:
        return ColumnType::Time;
    case SQL_TIMESTAMP:
        return ColumnType::Timestamp;
    case SQL_BOOLEAN:
        return ColumnType::Boolean;
    case SQL_BLOB:
        // Subtype 1 is Firebird's text blob; every other subtype is handled as raw bytes.
        return subType == 1 ? ColumnType::TextBlob : ColumnType::Blob;
    default:
        return ColumnType::Unknown;
    }
}

// A Firebird message is already a row in the layer's form: only the description is read.
void readColumns(FbClient& cl, IMessageMetadata* meta, std::vector<Column>& columns)
{
    FbStatus st(cl);
    fbCall(cl, [&] {
        // FbStatus overloads operator&, so &st is the throwing wrapper and not the address of st;
        // a failing call therefore leaves the loop as an exception.
        const unsigned n = meta->getCount(&st);
        columns.clear();
        columns.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            Column c;
            const char* alias = meta->getAlias(&st, i);
            // The alias wins, so "select a as b" is named b; the field name serves only when the
            // alias is null or empty.
            c.name = QString::fromUtf8(alias && *alias ? alias : meta->getField(&st, i));
            c.relation = QString::fromUtf8(meta->getRelation(&st, i));
            // The lowest bit only says that the column may be NULL. A nullable SQL_LONG arrives as
            // 497 and becomes 496, the value kindOf() compares with.
            c.type = meta->getType(&st, i) & ~1u;
            c.subType = meta->getSubType(&st, i);
            c.length = meta->getLength(&st, i);
            c.scale = meta->getScale(&st, i);
            c.charSet = meta->getCharSet(&st, i);
            // Offsets into the message buffer: the value starts at offset, its NULL indicator at
            // nullOffset. Rows are never repacked, so these must come from the same metadata that
            // the fetch or execute uses.
            c.offset = meta->getOffset(&st, i);
            c.nullOffset = meta->getNullOffset(&st, i);
            c.kind = kindOf(c.type, c.subType);
            // Character columns in the OCTETS character set hold plain bytes that must not be
            // decoded as text. Blobs are not marked here; their kind already tells text from
            // binary.
            c.binary =
                (c.kind == ColumnType::Char || c.kind == ColumnType::VarChar) && c.charSet == kCharsetOctets;
            columns.push_back(std::move(c));
        }
    });
}

// Whatever is not listed counts as Change: insert, update and delete, but also procedure calls.
StatementKind kindOfStatement(unsigned type)
{
    switch (type) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
        return StatementKind::Select;
    case isc_info_sql_stmt_ddl:
        return StatementKind::Ddl;
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
    case isc_info_sql_stmt_savepoint:
        return StatementKind::TransactionControl;
    default:
        return StatementKind::Change;
    }
}

QByteArray transactionParameters(FbClient& cl, const TransactionOptions& options)
{
    FbXpb tpb(cl, IXpbBuilder::TPB);
    tpb.insertTag(options.readOnly ? isc_tpb_read : isc_tpb_write);
    if (options.isolation == TransactionOptions::Isolation::ReadCommitted) {
        tpb.insertTag(isc_tpb_read_committed);
        // Without rec_version a reader waits on another transaction's uncommitted change.
        tpb.insertTag(isc_tpb_rec_version);
    } else {
        // Concurrency is Firebird's snapshot isolation: the transaction keeps seeing the database
        // as it was at its start. Every isolation other than ReadCommitted ends up here.
        tpb.insertTag(isc_tpb_concurrency);
    }
    // A lock timeout means something only together with waiting, so it is ignored without wait.
    // With wait set and a timeout of 0 or less, no limit is sent.
    if (options.wait) {
        tpb.insertTag(isc_tpb_wait);
        if (options.lockTimeout > 0)
            tpb.insertInt(isc_tpb_lock_timeout, options.lockTimeout);
    } else {
        tpb.insertTag(isc_tpb_nowait);
    }
    // Copies the bytes out, because the buffer belongs to the builder, which goes away with tpb on
    // return.
    return QByteArray(reinterpret_cast<const char*>(tpb.buffer()), qsizetype(tpb.length()));
}

/// What every object of one attachment shares: the library and the text to keep out of errors.
struct Link
{
    // Each wrapper stores its own Link, so the library stays loaded until the last of them is
    // gone, even if the connection was destroyed earlier.
    std::shared_ptr<FbClient> client;
    QString secret;

    // Only the library's FbException is translated; a DbError thrown inside f passes through
    // unchanged. The result type of f is kept.
    template <typename F> decltype(auto) call(F&& f) const { return fbCall(*client, f, secret); }
};

class FbTransaction final : public EngineTransaction
{
public:
    // Takes over tx: from here on only this object ends it.
    FbTransaction(Link link, ITransaction* tx) : m_link(std::move(link)), m_tx(tx) {}
    ~FbTransaction() override { rollback(); }

    ITransaction* handle() const
    {
        // m_tx is null once the transaction was committed or rolled back; every later use stops
        // here instead of passing a null handle to the library.
        if (!m_tx)
            throw DbError(QStringLiteral("A tranzakció már véget ért."));
        return m_tx;
    }

    void prepare() override
    {
        FbStatus st(*m_link.client);
        // No description message is given (length 0, null pointer). The handle stays in place,
        // since a prepared transaction still has to be committed or rolled back.
        m_link.call([&] { handle()->prepare(st.get(), 0, nullptr); });
    }

    void commit() override
    {
        FbStatus st(*m_link.client);
        m_link.call([&] { handle()->commit(st.get()); });
        // Reached only when the commit succeeded, which also ends the library's object. After a
        // failed commit the pointer stays, so the caller or the destructor can still roll back.
        m_tx = nullptr;
    }

    void commitRetaining() override
    {
        FbStatus st(*m_link.client);
        // The work is committed but the transaction goes on under the same handle, so m_tx must
        // not be cleared.
        m_link.call([&] { handle()->commitRetaining(st.get()); });
    }

    void rollback() noexcept override
    {
        // endQuietly() takes m_tx by reference and nulls it, which makes a second rollback, or the
        // destructor after a commit, do nothing.
        endQuietly(*m_link.client, m_tx, [](ITransaction* tx, auto* st) { tx->rollback(st); });
    }

private:
    Link m_link;
    ITransaction* m_tx;
};

// Gives the raw handle for a library call. It throws for a transaction of another engine and,
// through handle(), for one that has already ended, so callers ask for it before they touch the
// server.
ITransaction* handleOf(EngineTransaction& tx)
{
    auto* fbTx = dynamic_cast<FbTransaction*>(&tx);
    if (!fbTx)
        throw DbError(QStringLiteral("A tranzakció más adatbázis motoré."));
    return fbTx->handle();
}

class FbCursor final : public EngineCursor
{
public:
    FbCursor(Link link, IResultSet* rs) : m_link(std::move(link)), m_status(*m_link.client), m_rs(rs) {}
    ~FbCursor() override
    {
        endQuietly(*m_link.client, m_rs, [](IResultSet* rs, auto* st) { rs->close(st); });
    }

    bool fetch(char* row) override
    {
        // After the last row the cursor is already closed, so further calls return false without a
        // round trip.
        if (!m_rs)
            return false;
        return m_link.call([&] {
            // row must have room for the statement's outputLength() bytes; the library writes the
            // whole message there, laid out as outputColumns() describes.
            if (m_rs->fetchNext(m_status.get(), row) == IStatus::RESULT_OK)
                return true;
            // Closed at the end of the data rather than in the destructor, so an error from
            // closing still reaches the caller.
            m_rs->close(m_status.get());
            m_rs = nullptr;
            return false;
        });
    }

    void close() override
    {
        if (!m_rs)
            return;
        // Unlike the destructor this reports a failure. The pointer is then kept, and the
        // destructor makes another, silent attempt.
        m_link.call([&] { m_rs->close(m_status.get()); });
        m_rs = nullptr;
    }

private:
    // Must stay declared before m_status: members are built in this order, and m_status is made
    // from the client held here. Destruction runs the other way, so the status is disposed of
    // while the library is still held.
    Link m_link;
    FbStatus m_status; // one status for every fetch of a cursor
    IResultSet* m_rs;
};

class FbStatement final : public EngineStatement
{
public:
    FbStatement(Link link, IStatement* stmt) : m_link(std::move(link)), m_stmt(stmt)
    {
        FbStatus st(*m_link.client);
        try {
            m_link.call([&] {
                m_kind = kindOfStatement(m_stmt->getType(st.get()));
                m_in = m_stmt->getInputMetadata(st.get());
                m_out = m_stmt->getOutputMetadata(st.get());
                m_inLength = m_in->getMessageLength(st.get());
                m_outLength = m_out->getMessageLength(st.get());
            });
            readColumns(*m_link.client, m_in, m_inColumns);
            readColumns(*m_link.client, m_out, m_outColumns);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the statement
            // and any metadata already obtained are given back here.
            dispose();
            throw;
        }
        // Sized once from the output metadata and reused by each execute; it stays empty for a
        // statement without output columns.
        m_outBuffer.assign(m_outLength, 0);
    }
    ~FbStatement() override { dispose(); }

    StatementKind kind() const override { return m_kind; }
    const std::vector<Column>& inputColumns() const override { return m_inColumns; }
    unsigned inputLength() const override { return m_inLength; }
    const std::vector<Column>& outputColumns() const override { return m_outColumns; }
    unsigned outputLength() const override { return m_outLength; }

    long long execute(EngineTransaction& tx, const char* input) override { return run(tx, input, true); }

    // The count is one more round trip to the server: a batch of rows does without it.
    void executeUncounted(EngineTransaction& tx, const char* input) override { run(tx, input, false); }

    std::unique_ptr<EngineCursor> openCursor(EngineTransaction& tx, const char* input) override
    {
        ITransaction* t = handleOf(tx);
        FbStatus st(*m_link.client);
        // The cursor is opened with m_out, so the rows it fetches have exactly the offsets
        // recorded in m_outColumns.
        IResultSet* rs = m_link.call(
            [&] { return m_stmt->openCursor(st.get(), t, m_in, const_cast<char*>(input), m_out, 0); });
        return std::make_unique<FbCursor>(m_link, rs);
    }

private:
    long long run(EngineTransaction& tx, const char* input, bool count)
    {
        // Checked before anything is sent, so a foreign or finished transaction fails without
        // executing the statement.
        ITransaction* t = handleOf(tx);
        FbStatus st(*m_link.client);
        return m_link.call([&]() -> long long {
            // Without input the metadata is left out along with the message. A statement executed
            // directly can still return one row, and m_outBuffer is where the library writes it.
            m_stmt->execute(st.get(), t, input ? m_in : nullptr, const_cast<char*>(input), m_out,
                            m_outBuffer.empty() ? nullptr : m_outBuffer.data());
            // The 0 of an uncounted run means "not asked", not "no rows changed";
            // executeUncounted() drops it.
            return count ? qint64(m_stmt->getAffectedRecords(st.get())) : 0;
        });
    }

    void dispose() noexcept
    {
        // Either pointer can still be null when the constructor failed halfway. All three are
        // nulled afterwards, so a repeated call is harmless.
        if (m_in)
            m_in->release();
        if (m_out)
            m_out->release();
        m_in = m_out = nullptr;
        endQuietly(*m_link.client, m_stmt, [](IStatement* stmt, auto* st) { stmt->free(st); });
    }

    Link m_link;
    IStatement* m_stmt;
    IMessageMetadata* m_in = nullptr;
    IMessageMetadata* m_out = nullptr;
    StatementKind m_kind = StatementKind::Change;
    std::vector<Column> m_inColumns;
    std::vector<Column> m_outColumns;
    unsigned m_inLength = 0;
    unsigned m_outLength = 0;
    std::vector<char> m_outBuffer;
};

class FbBlobReader final : public EngineBlobReader
{
public:
    FbBlobReader(Link link, IBlob* blob) : m_link(std::move(link)), m_blob(blob) {}
    ~FbBlobReader() override { close(); }

    bool read(char* data, unsigned max, unsigned& got) override
    {
        // Set first, so that a closed reader also reports zero bytes along with false.
        got = 0;
        if (!m_blob)
            return false;
        // A getSegment buffer of 64 KiB or more never returns over TCP.
        max = std::min(max, kMaxPiece);
        FbStatus st(*m_link.client);
        const int rc = m_link.call([&] { return m_blob->getSegment(st.get(), max, data, &got); });
        // RESULT_SEGMENT means that the segment was longer than the buffer and its rest comes with
        // the next call, so it counts as data just like RESULT_OK. False marks the end of the
        // blob. Callers must go by got, as a piece may be shorter than max before the end.
        return rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT;
    }

    qint64 size() override
    {
        if (!m_blob)
            return 0;
        const unsigned char items[] = {isc_info_blob_total_length};
        unsigned char buffer[32] = {};
        FbStatus st(*m_link.client);
        m_link.call([&] { m_blob->getInfo(st.get(), sizeof items, items, sizeof buffer, buffer); });
        // The answer starts with the item that was asked for; anything else means that the server
        // gave no length, reported as -1. A closed reader gives 0 instead.
        if (buffer[0] != isc_info_blob_total_length)
            return -1;
        // After the item byte come two length bytes and then the value, all lowest byte first.
        // Length bytes 04 00 followed by 10 27 00 00 give len 4 and v = 0x10 + (0x27 << 8) =
        // 10000. The limit of 8 keeps the shifts within 64 bits and the reads inside the buffer.
        const int len = buffer[1] | (buffer[2] << 8);
        qint64 v = 0;
        for (int i = 0; i < len && i < 8; ++i)
            v |= qint64(buffer[3 + i]) << (8 * i);
        return v;
    }

    void close() noexcept override
    {
        endQuietly(*m_link.client, m_blob, [](IBlob* blob, auto* st) { blob->close(st); });
    }

private:
    Link m_link;
    IBlob* m_blob;
};

class FbBlobWriter final : public EngineBlobWriter
{
public:
    FbBlobWriter(Link link, IBlob* blob, const ISC_QUAD& id) : m_link(std::move(link)), m_blob(blob)
    {
        // The id is copied at creation, so id() still answers after close(), when it is needed for
        // storing the blob in a row.
        m_id.high = id.gds_quad_high;
        m_id.low = id.gds_quad_low;
    }
    // Only a successful close() keeps the blob: a writer destroyed earlier, by an exception for
    // instance, discards what was written.
    ~FbBlobWriter() override { cancel(); }

    BlobId id() const override { return m_id; }

    void write(const char* data, unsigned size) override
    {
        if (!m_blob)
            throw DbError(QStringLiteral("A blob már le van zárva."));
        // One putSegment over TCP must move at most 65,535 bytes: a larger call is cut to
        // 16 bits or silently stores nothing.
        for (unsigned done = 0; done < size;) {
            // A size of two full pieces plus 10 bytes takes three calls, the last with n = 10. As
            // n never exceeds size - done, the unsigned subtraction cannot wrap. If a piece fails,
            // the earlier ones have already been sent, so the blob should be cancelled rather than
            // closed.
            const unsigned n = std::min(size - done, kMaxPiece);
            FbStatus st(*m_link.client);
            m_link.call([&] { m_blob->putSegment(st.get(), n, data + done); });
            done += n;
        }
    }

    void close() override
    {
        if (!m_blob)
            return;
        FbStatus st(*m_link.client);
        m_link.call([&] { m_blob->close(st.get()); });
        // Cleared only after success; if closing throws, the destructor still cancels the blob.
        m_blob = nullptr;
    }

    void cancel() noexcept override
    {
        endQuietly(*m_link.client, m_blob, [](IBlob* blob, auto* st) { blob->cancel(st); });
    }

private:
    Link m_link;
    IBlob* m_blob;
    BlobId m_id;
};

class FbConnection final : public EngineConnection
{
public:
    FbConnection(Link link, IAttachment* att, unsigned dialect)
        : m_link(std::move(link)), m_att(att), m_dialect(dialect)
    {
    }

    ~FbConnection() override
    {
        // A broken link can't be detached politely; then only our side of it goes.
        endQuietly(*m_link.client, m_att, [](IAttachment* att, auto* st) { att->detach(st); });
    }

    // These two accessors serve startDistributed(), which needs the raw attachment and the shared
    // client. Ownership of the attachment stays here.
    IAttachment* attachment() const { return m_att; }
    const Link& link() const { return m_link; }

    std::unique_ptr<EngineTransaction> startTransaction(const TransactionOptions& options) override
    {
        const QByteArray tpb = transactionParameters(*m_link.client, options);
        FbStatus st(*m_link.client);
        ITransaction* tx = m_link.call([&] {
            return m_att->startTransaction(st.get(), unsigned(tpb.size()),
                                           reinterpret_cast<const unsigned char*>(tpb.constData()));
        });
        return std::make_unique<FbTransaction>(m_link, tx);
    }

    std::unique_ptr<EngineStatement> prepare(EngineTransaction& tx, const QByteArray& text) override
    {
        ITransaction* t = handleOf(tx);
        FbStatus st(*m_link.client);
        // Type and metadata are prefetched with the prepare, as the FbStatement constructor asks
        // for them right away. The length is passed explicitly, so the text need not end in a zero
        // byte.
        IStatement* stmt = m_link.call([&] {
            return m_att->prepare(st.get(), t, unsigned(text.size()), text.constData(), m_dialect,
                                  IStatement::PREPARE_PREFETCH_METADATA);
        });
        return std::make_unique<FbStatement>(m_link, stmt);
    }

    void executeImmediate(EngineTransaction& tx, const QByteArray& text) override
    {
        ITransaction* t = handleOf(tx);
        FbStatus st(*m_link.client);
        m_link.call([&] {
            // The four null pointers stand for input and output metadata and buffers: text run
            // this way can neither take parameters nor return a row.
            m_att->execute(st.get(), t, unsigned(text.size()), text.constData(), m_dialect, nullptr, nullptr,
                           nullptr, nullptr);
        });
    }

    std::unique_ptr<EngineBlobReader> openBlob(EngineTransaction& tx, const BlobId& id) override
    {
        ITransaction* t = handleOf(tx);
        ISC_QUAD quad;
        quad.gds_quad_high = id.high;
        quad.gds_quad_low = id.low;
        FbStatus st(*m_link.client);
        IBlob* blob = m_link.call([&] { return m_att->openBlob(st.get(), t, &quad, 0, nullptr); });
        return std::make_unique<FbBlobReader>(m_link, blob);
    }

    std::unique_ptr<EngineBlobWriter> createBlob(EngineTransaction& tx) override
    {
        ITransaction* t = handleOf(tx);
        // A stream blob keeps the bytes exactly as written.
        static const unsigned char bpb[] = {isc_bpb_version1, isc_bpb_type, 1, isc_bpb_type_stream};
        // Filled in by createBlob() with the new blob's id, so the writer can be built only after
        // that call.
        ISC_QUAD quad{};
        FbStatus st(*m_link.client);
        IBlob* blob = m_link.call([&] { return m_att->createBlob(st.get(), t, &quad, sizeof bpb, bpb); });
        return std::make_unique<FbBlobWriter>(m_link, blob, quad);
    }

private:
    Link m_link;
    IAttachment* m_att;
    unsigned m_dialect;
};

} // namespace

std::unique_ptr<EngineConnection> connect(const QStringList& params, const QString& clientLibrary)
{
    const auto param = [&](const char* name) { return connectionParam(params, QString::fromLatin1(name)); };
    // Database, user name and password are used exactly as given; the other parameters lose
    // surrounding spaces.
    const QString database = param("Database");
    const QString server = param("Server").trimmed();
    const QString protocol = param("Protocol").trimmed();
    const QString port = param("Port").trimmed();
    const bool local = protocol.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0;
    // Only "local", in any letter case, ignores Server and Port. Any other protocol goes through
    // serverPath(), which gives the plain path when no host is set.
    const QString target = local ? database : serverPath(server, port, database);

    bool ok = false;
    const int dialectNumber = param("SQLDialect").trimmed().toInt(&ok);
    // Only dialects 1 and 3 are accepted; a missing value, text that is not a number, or 2 all
    // become 3.
    const unsigned dialect = ok && (dialectNumber == 1 || dialectNumber == 3) ? unsigned(dialectNumber) : 3;

    // The password goes into the link before the first server call, so a failed attach already has
    // it removed from its message.
    Link link{FbClient::load(clientLibrary), param("Password")};
    FbClient& cl = *link.client;
    FbXpb dpb(cl, IXpbBuilder::DPB);
    const QString userName = param("User_Name");
    // Empty values are left out of the block instead of being sent as empty strings.
    if (!userName.isEmpty())
        dpb.insertString(isc_dpb_user_name, userName.toUtf8());
    if (!link.secret.isEmpty())
        dpb.insertString(isc_dpb_password, link.secret.toUtf8());
    const QString charset = param("CharacterSet").trimmed();
    if (!charset.isEmpty())
        dpb.insertString(isc_dpb_lc_ctype, charset.toUtf8());
    dpb.insertInt(isc_dpb_sql_dialect, int(dialect));
    // Tells the server that the file name is UTF-8, matching target.toUtf8() below; the two must
    // change together.
    dpb.insertTag(isc_dpb_utf8_filename);

    FbStatus st(cl);
    IAttachment* att = link.call([&] {
        return cl.provider()->attachDatabase(st.get(), target.toUtf8().constData(), dpb.length(),
                                             dpb.buffer());
    });
    // The connection takes over the link and the attachment, and keeps the dialect for each
    // statement it prepares or executes.
    return std::make_unique<FbConnection>(std::move(link), att, dialect);
}

std::unique_ptr<EngineTransaction> startDistributed(const std::vector<EngineConnection*>& connections,
                                                    const TransactionOptions& options)
{
    std::vector<FbConnection*> parts;
    for (EngineConnection* c : connections) {
        // All connections are checked before the coordinator is involved, so a wrong one leaves
        // nothing to undo.
        auto* fbc = dynamic_cast<FbConnection*>(c);
        if (!fbc)
            throw DbError(QStringLiteral("Az elosztott tranzakció kapcsolatai más-más adatbázis motort "
                                         "használnak."));
        // One coordinator, taken from one master interface, has to handle all the attachments.
        // Comparing pointers is enough, because FbClient loads a library once per path.
        if (!parts.empty() && fbc->link().client != parts.front()->link().client)
            throw DbError(QStringLiteral("Az elosztott tranzakció kapcsolatai más-más ügyfélkönyvtárat "
                                         "használnak."));
        parts.push_back(fbc);
    }
    // Must come before parts.front(), which is undefined on an empty vector.
    if (parts.empty())
        throw DbError(QStringLiteral("A tranzakcióhoz nincs kapcsolat megadva."));
    const Link& link = parts.front()->link();
    FbClient& cl = *link.client;
    FbStatus st(cl);
    IDtcStart* builder = nullptr;
    try {
        // Handled with its own try block instead of Link::call(), because the builder has to be
        // disposed of when adding an attachment fails.
        builder = cl.master()->getDtc()->startBuilder(st.get());
        for (FbConnection* c : parts) {
            // Every attachment gets the same options, so isolation and waiting do not differ
            // between the parts.
            const QByteArray tpb = transactionParameters(cl, options);
            builder->addWithTpb(st.get(), c->attachment(), unsigned(tpb.size()),
                                reinterpret_cast<const unsigned char*>(tpb.constData()));
        }
        // A successful start disposes of the builder itself.
        ITransaction* tx = std::exchange(builder, nullptr)->start(st.get());
        // The result is an ordinary FbTransaction: prepare, commit and rollback act on all the
        // attachments together, and handleOf() accepts it for statements on any of them.
        return std::make_unique<FbTransaction>(link, tx);
    } catch (const FbException& e) {
        // Null when startBuilder() itself failed or when start() has already been called;
        // otherwise the builder is still ours.
        if (builder)
            builder->dispose();
        throw cl.toError(e.getStatus(), link.secret);
    } catch (...) {
        // The same clean-up for exceptions that do not come from the library, such as running out
        // of memory while a parameter block is built.
        if (builder)
            builder->dispose();
        throw;
    }
}

} // namespace db::fb
