#include "platform/db/Dataset.h"

#include "platform/db/BlobId.h"
#include "platform/db/BlobReader.h"
#include "platform/db/BlobWriter.h"
#include "platform/db/Connection.h"
#include "platform/db/FbClient.h"
#include "platform/db/TextCodec.h"

#include <QDateTime>

#include <cmath>
#include <cstring>

using namespace Firebird;

namespace db {
namespace {

constexpr unsigned kCharsetOctets = 1;
const QDate kFbEpoch(1858, 11, 17);

template <typename T> T readAt(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void writeAt(char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

QVariant scaled(qint64 v, int scale, bool wide)
{
    if (scale < 0)
        return double(v) / std::pow(10.0, -scale);
    if (scale > 0)
        return double(v) * std::pow(10.0, scale);
    if (wide)
        return qlonglong(v);
    return int(v);
}

/// Releases reference-counted interfaces of the client library on every path.
template <typename T> struct Ref
{
    T* p = nullptr;
    ~Ref()
    {
        if (p)
            p->release();
    }
};

bool isSelect(unsigned type)
{
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

} // namespace

bool Column::isBlob() const
{
    return type == SQL_BLOB;
}

bool Column::isText() const
{
    return (type == SQL_TEXT || type == SQL_VARYING) && charSet != kCharsetOctets;
}

QVariant Record::value(int index) const
{
    return m_dataset.decode(m_buffer, index);
}

QVariant Record::value(const QString& name) const
{
    const int i = m_dataset.requireFieldIndex(name);
    return value(i);
}

bool Record::isNull(const QString& name) const
{
    return value(name).isNull();
}

Dataset::Dataset(Connection* connection)
{
    setConnection(connection);
}

Dataset::~Dataset()
{
    close();
    if (m_connection)
        m_connection->unregisterDataset(this);
}

void Dataset::setConnection(Connection* connection)
{
    if (connection == m_connection)
        return;
    close();
    if (m_connection)
        m_connection->unregisterDataset(this);
    m_connection = connection;
    if (m_connection)
        m_connection->registerDataset(this);
}

void Dataset::forgetConnection() noexcept
{
    close();
    m_connection = nullptr;
}

void Dataset::releaseCursor() noexcept
{
    if (!m_connection)
        return;
    FbClient* cl = nullptr;
    try {
        cl = &m_connection->client();
    } catch (...) {
        return;
    }
    FbStatus st(*cl);
    if (m_rs) {
        try {
            m_rs->close(&st);
        } catch (const FbException&) {
            m_rs->release();
        }
        m_rs = nullptr;
    }
    if (m_stmt) {
        try {
            m_stmt->free(&st);
        } catch (const FbException&) {
            m_stmt->release();
        }
        m_stmt = nullptr;
    }
    if (m_outMeta) {
        m_outMeta->release();
        m_outMeta = nullptr;
    }
    m_fetchStatus.reset();
    if (m_tx && m_ownsTx) {
        try {
            m_connection->commitOwn(m_tx);
        } catch (...) {
            // A reading transaction that can't commit has changed nothing worth keeping.
        }
    }
    m_tx = nullptr;
    m_ownsTx = false;
}

void Dataset::close() noexcept
{
    releaseCursor();
    m_open = false;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_visible.clear();
    m_visible.shrink_to_fit();
    m_current.clear();
    m_hasCurrent = false;
    m_fetchedAll = false;
    m_eof = m_bof = true;
    m_pos = 0;
    m_seen = 0;
}

void Dataset::readColumns(IMessageMetadata* meta, std::vector<Column>& columns)
{
    FbClient& cl = m_connection->client();
    FbStatus st(cl);
    fbCall(cl, [&] {
        const unsigned n = meta->getCount(&st);
        columns.clear();
        columns.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            Column c;
            const char* alias = meta->getAlias(&st, i);
            c.name = QString::fromUtf8(alias && *alias ? alias : meta->getField(&st, i));
            c.relation = QString::fromUtf8(meta->getRelation(&st, i));
            c.type = meta->getType(&st, i) & ~1u;
            c.subType = meta->getSubType(&st, i);
            c.length = meta->getLength(&st, i);
            c.scale = meta->getScale(&st, i);
            c.charSet = meta->getCharSet(&st, i);
            c.offset = meta->getOffset(&st, i);
            c.nullOffset = meta->getNullOffset(&st, i);
            columns.push_back(std::move(c));
        }
    });
}

QVariant Dataset::decode(const char* buffer, int index) const
{
    const Column& c = m_columns.at(size_t(index));
    if (readAt<short>(buffer + c.nullOffset))
        return {};
    const char* p = buffer + c.offset;
    const TextCodec& codec = m_connection->codec();
    switch (c.type) {
    case SQL_TEXT: {
        if (c.charSet == kCharsetOctets)
            return QByteArray(p, c.length);
        qsizetype len = c.length;
        while (len > 0 && p[len - 1] == ' ')
            --len; // fixed-length text comes without its padding
        return codec.decode(p, len);
    }
    case SQL_VARYING: {
        const auto len = readAt<quint16>(p);
        if (c.charSet == kCharsetOctets)
            return QByteArray(p + 2, len);
        return codec.decode(p + 2, len);
    }
    case SQL_SHORT:
        return scaled(readAt<qint16>(p), c.scale, false);
    case SQL_LONG:
        return scaled(readAt<qint32>(p), c.scale, false);
    case SQL_INT64:
        return scaled(readAt<qint64>(p), c.scale, true);
    case SQL_FLOAT:
        return double(readAt<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return readAt<double>(p);
    case SQL_TYPE_DATE:
        return kFbEpoch.addDays(readAt<qint32>(p));
    case SQL_TYPE_TIME:
        return QTime::fromMSecsSinceStartOfDay(int(readAt<quint32>(p) / 10));
    case SQL_TIMESTAMP:
        return QDateTime(kFbEpoch.addDays(readAt<qint32>(p)),
                         QTime::fromMSecsSinceStartOfDay(int(readAt<quint32>(p + 4) / 10)));
    case SQL_BOOLEAN:
        return bool(*p);
    case SQL_BLOB: {
        BlobId id{readAt<qint32>(p), readAt<quint32>(p + 4)};
        BlobReader reader(*m_connection, m_tx, id);
        const QByteArray bytes = reader.readAll();
        if (c.subType == 1)
            return codec.decode(bytes.constData(), bytes.size());
        return bytes;
    }
    default:
        return {};
    }
}

void Dataset::bindParams(IMessageMetadata* meta, std::vector<char>& buffer,
                         const std::vector<QVariant>& params, ITransaction* tx)
{
    FbClient& cl = m_connection->client();
    const TextCodec& codec = m_connection->codec();
    FbStatus st(cl);
    fbCall(cl, [&] {
        const unsigned n = meta->getCount(&st);
        if (n != params.size())
            throw DbError(
                QStringLiteral("A paraméterek száma nem egyezik: %1 helyett %2.").arg(n).arg(params.size()));
        buffer.assign(meta->getMessageLength(&st), 0);
        for (unsigned i = 0; i < n; ++i) {
            const QVariant& v = params[i];
            char* p = buffer.data() + meta->getOffset(&st, i);
            char* nullFlag = buffer.data() + meta->getNullOffset(&st, i);
            if (!v.isValid() || v.isNull()) {
                writeAt<short>(nullFlag, -1);
                continue;
            }
            writeAt<short>(nullFlag, 0);
            const unsigned type = meta->getType(&st, i) & ~1u;
            const unsigned length = meta->getLength(&st, i);
            const int scale = meta->getScale(&st, i);
            auto integer = [&]() -> qint64 {
                if (scale < 0)
                    return std::llround(v.toDouble() * std::pow(10.0, -scale));
                bool ok = false;
                const qint64 x = v.toLongLong(&ok);
                if (!ok)
                    throw DbError(
                        QStringLiteral("A(z) %1. paraméter nem egész szám: %2").arg(i + 1).arg(v.toString()));
                return x;
            };
            switch (type) {
            case SQL_TEXT:
            case SQL_VARYING: {
                const QByteArray bytes = codec.encode(v);
                if (unsigned(bytes.size()) > length)
                    throw DbError(QStringLiteral("A(z) %1. paraméter túl hosszú (%2 bájt, legfeljebb %3).")
                                      .arg(i + 1)
                                      .arg(bytes.size())
                                      .arg(length));
                if (type == SQL_VARYING) {
                    writeAt<quint16>(p, quint16(bytes.size()));
                    std::memcpy(p + 2, bytes.constData(), size_t(bytes.size()));
                } else {
                    std::memset(p, ' ', length);
                    std::memcpy(p, bytes.constData(), size_t(bytes.size()));
                }
                break;
            }
            case SQL_SHORT:
                writeAt<qint16>(p, qint16(integer()));
                break;
            case SQL_LONG:
                writeAt<qint32>(p, qint32(integer()));
                break;
            case SQL_INT64:
                writeAt<qint64>(p, integer());
                break;
            case SQL_FLOAT:
                writeAt<float>(p, float(v.toDouble()));
                break;
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                writeAt<double>(p, v.toDouble());
                break;
            case SQL_TYPE_DATE:
                writeAt<qint32>(p, qint32(kFbEpoch.daysTo(v.toDate())));
                break;
            case SQL_TYPE_TIME:
                writeAt<quint32>(p, quint32(v.toTime().msecsSinceStartOfDay()) * 10u);
                break;
            case SQL_TIMESTAMP: {
                const QDateTime dt = v.toDateTime();
                writeAt<qint32>(p, qint32(kFbEpoch.daysTo(dt.date())));
                writeAt<quint32>(p + 4, quint32(dt.time().msecsSinceStartOfDay()) * 10u);
                break;
            }
            case SQL_BOOLEAN:
                *p = v.toBool() ? 1 : 0;
                break;
            case SQL_BLOB: {
                BlobId id;
                if (v.userType() == qMetaTypeId<BlobId>()) {
                    id = v.value<BlobId>();
                } else {
                    BlobWriter w(*m_connection, tx);
                    w.write(meta->getSubType(&st, i) == 1 ? codec.encode(v) : v.toByteArray());
                    id = w.close();
                }
                writeAt<qint32>(p, id.high);
                writeAt<quint32>(p + 4, id.low);
                break;
            }
            default:
                throw DbError(
                    QStringLiteral("A(z) %1. paraméter típusa nem támogatott (%2).").arg(i + 1).arg(type));
            }
        }
    });
}

void Dataset::openCursor(const QString& sql, const std::vector<QVariant>& params)
{
    close();
    if (!m_connection)
        throw DbError(QStringLiteral("Az adathalmazhoz nincs kapcsolat rendelve."));
    IAttachment* att = m_connection->attachment();
    FbClient& cl = m_connection->client();
    auto [tx, owned] = m_connection->acquireTransaction();
    m_tx = tx;
    m_ownsTx = owned;
    const QString secret = m_connection->secret();
    try {
        FbStatus st(cl);
        fbCall(
            cl,
            [&] {
                const QByteArray text = m_connection->encodeStatement(sql);
                m_stmt = att->prepare(&st, tx, unsigned(text.size()), text.constData(),
                                      m_connection->dialect(), IStatement::PREPARE_PREFETCH_METADATA);
                if (!isSelect(m_stmt->getType(&st)))
                    throw DbError(QStringLiteral("Az utasítás nem ad vissza sorokat: %1").arg(sql.left(200)));
                Ref<IMessageMetadata> in{m_stmt->getInputMetadata(&st)};
                std::vector<char> inBuffer;
                bindParams(in.p, inBuffer, params, tx);
                m_outMeta = m_stmt->getOutputMetadata(&st);
                readColumns(m_outMeta, m_columns);
                m_messageLength = m_outMeta->getMessageLength(&st);
                m_rs = m_stmt->openCursor(&st, tx, in.p, inBuffer.empty() ? nullptr : inBuffer.data(),
                                          m_outMeta, 0);
            },
            secret);
    } catch (...) {
        releaseCursor();
        throw;
    }
    m_open = true;
    m_bof = true;
    if (m_unidirectional) {
        m_hasCurrent = fetchRow();
        m_eof = !m_hasCurrent;
    } else {
        m_pos = 0;
        m_eof = !ensureVisible(1);
    }
}

bool Dataset::fetchRow()
{
    if (m_fetchedAll || !m_rs)
        return false;
    FbClient& cl = m_connection->client();
    if (!m_fetchStatus)
        m_fetchStatus = std::make_unique<FbStatus>(cl);
    FbStatus& st = *m_fetchStatus;
    return fbCall(cl, [&] {
        for (;;) {
            char* target;
            if (m_unidirectional) {
                if (m_current.size() != qsizetype(m_messageLength))
                    m_current.resize(m_messageLength);
                target = m_current.data();
            } else {
                m_rows.emplace_back(qsizetype(m_messageLength), Qt::Uninitialized);
                target = m_rows.back().data();
            }
            if (m_rs->fetchNext(&st, target) != IStatus::RESULT_OK) {
                if (!m_unidirectional)
                    m_rows.pop_back();
                m_fetchedAll = true;
                m_rs->close(&st);
                m_rs = nullptr;
                return false;
            }
            if (accepts(target)) {
                ++m_seen;
                if (!m_unidirectional)
                    m_visible.push_back(m_rows.size() - 1);
                return true;
            }
            if (!m_unidirectional)
                continue; // kept for a later change of filter
        }
    });
}

bool Dataset::accepts(const char* buffer) const
{
    return !isFiltered() || m_filter(Record(*this, buffer));
}

bool Dataset::ensureVisible(size_t count)
{
    while (m_visible.size() < count && fetchRow()) {
    }
    return m_visible.size() >= count;
}

void Dataset::fetchAll()
{
    while (fetchRow()) {
    }
}

void Dataset::rebuildVisible()
{
    if (!m_open)
        return;
    if (m_unidirectional) {
        // Only rows still to come are affected.
        if (m_hasCurrent && !accepts(m_current.constData()))
            next();
        return;
    }
    m_visible.clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (accepts(m_rows[i].constData()))
            m_visible.push_back(i);
    m_seen = qsizetype(m_visible.size());
    first();
}

void Dataset::first()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    m_bof = true;
    if (m_unidirectional) {
        if (m_seen > 1)
            throw DbError(QStringLiteral("Az egyirányú adathalmaz nem tekerhető vissza."));
        m_eof = !m_hasCurrent;
        return;
    }
    m_pos = 0;
    m_eof = !ensureVisible(1);
}

void Dataset::next()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_eof)
        return;
    if (m_unidirectional) {
        if (fetchRow())
            m_bof = false;
        else
            m_eof = true;
        return;
    }
    if (ensureVisible(m_pos + 2)) {
        ++m_pos;
        m_bof = false;
    } else {
        m_eof = true;
    }
}

void Dataset::prior()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional)
        throw DbError(QStringLiteral("Az egyirányú adathalmaz nem tekerhető vissza."));
    if (m_pos > 0) {
        --m_pos;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

void Dataset::last()
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional) {
        while (fetchRow()) {
        }
        m_eof = true;
        return;
    }
    fetchAll();
    if (!m_visible.empty())
        m_pos = m_visible.size() - 1;
    m_eof = true;
    m_bof = m_visible.empty();
}

int Dataset::recNo() const
{
    if (!m_open)
        return 0;
    if (m_unidirectional)
        return m_hasCurrent ? int(m_seen) : 0;
    return m_visible.empty() ? 0 : int(m_pos) + 1;
}

int Dataset::recordCount()
{
    if (!m_open)
        return 0;
    if (m_unidirectional)
        return int(m_seen);
    fetchAll();
    return int(m_visible.size());
}

bool Dataset::isEmpty()
{
    if (!m_open)
        return true;
    if (m_unidirectional)
        return m_seen == 0;
    return !ensureVisible(1);
}

QStringList Dataset::fieldNames() const
{
    QStringList out;
    for (const Column& c : m_columns)
        out << c.name;
    return out;
}

int Dataset::fieldIndex(const QString& name) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int Dataset::requireFieldIndex(const QString& name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(name));
    return i;
}

const char* Dataset::currentBuffer() const
{
    if (!m_open)
        throw DbError(QStringLiteral("Az adathalmaz nincs megnyitva."));
    if (m_unidirectional) {
        if (!m_hasCurrent)
            throw DbError(QStringLiteral("Nincs aktuális sor."));
        return m_current.constData();
    }
    if (m_visible.empty())
        throw DbError(QStringLiteral("Nincs aktuális sor."));
    return m_rows[m_visible[m_pos]].constData();
}

QVariant Dataset::value(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw DbError(QStringLiteral("Nincs ilyen mező: %1").arg(index));
    return decode(currentBuffer(), index);
}

QVariant Dataset::value(const QString& name) const
{
    const int i = requireFieldIndex(name);
    return decode(currentBuffer(), i);
}

bool Dataset::isNull(const QString& name) const
{
    const int i = requireFieldIndex(name);
    return readAt<short>(currentBuffer() + m_columns[size_t(i)].nullOffset) != 0;
}

Record Dataset::current() const
{
    return Record(*this, currentBuffer());
}

std::unique_ptr<BlobReader> Dataset::openBlob(const QString& name) const
{
    const int i = requireFieldIndex(name);
    const Column& c = m_columns[size_t(i)];
    if (!c.isBlob())
        throw DbError(QStringLiteral("A mező nem blob: %1").arg(name));
    const char* buffer = currentBuffer();
    if (readAt<short>(buffer + c.nullOffset))
        return std::make_unique<BlobReader>();
    const char* p = buffer + c.offset;
    return std::make_unique<BlobReader>(*m_connection, m_tx,
                                        BlobId{readAt<qint32>(p), readAt<quint32>(p + 4)});
}

void Dataset::setFilter(Filter filter)
{
    m_filter = std::move(filter);
    rebuildVisible();
}

void Dataset::setFiltered(bool on)
{
    if (on == m_filtered)
        return;
    m_filtered = on;
    rebuildVisible();
}

long long Dataset::executeStatement(const QString& sql, const std::vector<QVariant>& params, ITransaction* tx)
{
    if (!m_connection)
        throw DbError(QStringLiteral("Az utasításhoz nincs kapcsolat rendelve."));
    IAttachment* att = m_connection->attachment();
    FbClient& cl = m_connection->client();
    bool owned = false;
    m_lastWasDdl = false;
    if (!tx)
        std::tie(tx, owned) = m_connection->acquireTransaction();
    long long affected = 0;
    IStatement* stmt = nullptr;
    try {
        FbStatus st(cl);
        fbCall(
            cl,
            [&] {
                const QByteArray text = m_connection->encodeStatement(sql);
                stmt = att->prepare(&st, tx, unsigned(text.size()), text.constData(), m_connection->dialect(),
                                    IStatement::PREPARE_PREFETCH_METADATA);
                const unsigned type = stmt->getType(&st);
                // Executed, a COMMIT would end the transaction that is committed below.
                Connection::refuseTransactionControl(type, sql);
                Ref<IMessageMetadata> in{stmt->getInputMetadata(&st)};
                std::vector<char> inBuffer;
                bindParams(in.p, inBuffer, params, tx);
                void* inData = inBuffer.empty() ? nullptr : inBuffer.data();
                Ref<IMessageMetadata> out{stmt->getOutputMetadata(&st)};
                m_lastWasDdl = type == isc_info_sql_stmt_ddl;
                if (isSelect(type)) {
                    IResultSet* rs = stmt->openCursor(&st, tx, in.p, inData, out.p, 0);
                    rs->close(&st);
                } else {
                    std::vector<char> outBuffer(out.p->getMessageLength(&st));
                    stmt->execute(&st, tx, in.p, inData, out.p,
                                  outBuffer.empty() ? nullptr : outBuffer.data());
                    affected = qint64(stmt->getAffectedRecords(&st));
                }
                stmt->free(&st);
                stmt = nullptr;
            },
            m_connection->secret());
        if (owned) {
            // A failed commit rolls back and ends the transaction itself; "object in use" of
            // DDL shows here.
            owned = false;
            m_connection->commitOwn(tx);
        }
    } catch (...) {
        if (stmt)
            stmt->release();
        if (owned)
            m_connection->rollbackOwn(tx);
        throw;
    }
    return affected;
}

} // namespace db
