#include "platform/db/fb/FbClient.h"

#include "platform/db/ErrorSentences.h"

#include "platform/db/TextCodec.h"
#include "platform/db/fb/FbSignals.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>

#include <map>

namespace db {
namespace {

using GetMaster = Firebird::IMaster* (*)();

/// The system's code for a full disk, for gbak's own report of one.
constexpr int kGbakDiskFull = ENOSPC;

// fb_shutdown_callback of the C interface: the OO one has no way to refuse a shutdown.
using ShutdownCallback = int (*)(int reason, int mask, void* arg);
using RegisterShutdownCallback = intptr_t (*)(intptr_t* status, ShutdownCallback callback, int mask,
                                              void* arg);
constexpr int kShutConfirmation = 1;  // fb_shut_confirmation
constexpr int kShutReasonSignal = -5; // fb_shutrsn_signal

/// Refuses the shutdown the client library starts on a signal, when the program handles its
/// signals itself; any other shutdown (the program's end) goes ahead.
int refuseSignalShutdown(int reason, int /*mask*/, void* /*arg*/)
{
    return reason == kShutReasonSignal && connectionsKeptOnSignals() ? 1 : 0;
}

// Guards loaded(). load() holds it from lookup to insertion, so two threads asking for the same
// name can't open it twice.
QMutex g_mutex;
std::map<QString, std::shared_ptr<FbClient>>& loaded()
{
    static std::map<QString, std::shared_ptr<FbClient>> m;
    return m;
}

} // namespace

std::shared_ptr<FbClient> FbClient::load(const QString& path)
{
    const QString name = path.trimmed().isEmpty() ? QStringLiteral("libfbclient.so.2") : path.trimmed();
    QMutexLocker lock(&g_mutex);
    if (auto it = loaded().find(name); it != loaded().end())
        return it->second;

    // A name with a folder must be an existing file; a bare name goes through the loader's search.
    if (name.contains(QLatin1Char('/')) && !QFileInfo::exists(name))
        throw DbError(QStringLiteral("A Firebird kliens könyvtár nem található: %1").arg(name));

    void* handle = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw DbError(QStringLiteral("A Firebird kliens könyvtár nem tölthető be: %1 (%2)")
                          .arg(name, QString::fromLocal8Bit(dlerror())));
    auto getMaster = reinterpret_cast<GetMaster>(dlsym(handle, "fb_get_master_interface"));
    if (!getMaster) {
        dlclose(handle);
        throw DbError(QStringLiteral("A megadott könyvtár nem Firebird kliens könyvtár: %1").arg(name));
    }
    std::shared_ptr<FbClient> client(new FbClient);
    client->m_path = name;
    client->m_master = getMaster();
    if (!client->m_master)
        throw DbError(QStringLiteral("A Firebird kliens könyvtár nem indult el: %1").arg(name));
    client->m_util = client->m_master->getUtilInterface();
    // SQLSTATE is derived by the client from the status vector.
    client->m_sqlState = reinterpret_cast<void (*)(char*, const intptr_t*)>(dlsym(handle, "fb_sqlstate"));
    client->m_provider = client->m_master->getDispatcher();
    if (auto registerCallback =
            reinterpret_cast<RegisterShutdownCallback>(dlsym(handle, "fb_shutdown_callback"))) {
        intptr_t status[20] = {};
        registerCallback(status, refuseSignalShutdown, kShutConfirmation, nullptr);
    }
    loaded().emplace(name, client);
    return client;
}

QString FbClient::formatStatus(Firebird::IStatus* status) const
{
    char buffer[4096];
    const unsigned n = m_util->formatStatus(buffer, sizeof buffer - 1, status);
    const qsizetype size = qsizetype(strnlen(buffer, std::min<unsigned>(n, sizeof buffer - 1)));
    // The server writes an exception's own text in the connection's character set: a Kovador
    // database speaks WIN1250, so text that is no valid UTF-8 is read as Windows-1250.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(QByteArrayView(buffer, size));
    if (utf8.hasError())
        text = TextCodec(QStringLiteral("WIN1250")).decodeText(buffer, size);
    return text.trimmed();
}

DbError FbClient::toError(Firebird::IStatus* status, const QString& secret) const
{
    QString text = formatStatus(status);
    if (secret.size() >= 3)
        text.replace(secret, QStringLiteral("***"));
    long code = 0;
    int systemCode = 0;
    QString sqlState;
    QList<long> codes;
    const intptr_t* v = status->getErrors();
    while (v && *v != isc_arg_end) {
        const intptr_t arg = v[0];
        if (arg == isc_arg_gds)
            codes << static_cast<long>(v[1]);
        if (arg == isc_arg_gds && code == 0)
            code = static_cast<long>(v[1]);
        else if ((arg == isc_arg_unix || arg == isc_arg_win32) && systemCode == 0)
            systemCode = static_cast<int>(v[1]);
        // gbak says a full disk in its own words and drops the system's code.
        if (arg == isc_arg_gds && v[1] == isc_gbak_disk_space_ex && systemCode == 0)
            systemCode = kGbakDiskFull;
        else if (arg == isc_arg_sql_state && sqlState.isEmpty())
            sqlState = QString::fromLatin1(reinterpret_cast<const char*>(v[1]));
        if (arg == isc_arg_cstring)
            v += 3;
        else
            v += 2;
    }
    if (sqlState.isEmpty() && m_sqlState && status->getErrors()) {
        char state[6] = {};
        m_sqlState(state, status->getErrors());
        sqlState = QString::fromLatin1(state, 5);
    }
    const QString driverId = QStringLiteral("FB");
    return DbError(withErrorSentence(text, {driverId, codes, sqlState, systemCode}), code, sqlState, driverId,
                   systemCode);
}

FbXpb::FbXpb(const FbClient& client, unsigned kind) : m_client(client)
{
    FbStatus st(client);
    m_builder = fbCall(client, [&] { return client.util()->getXpbBuilder(&st, kind, nullptr, 0); });
}

FbXpb::~FbXpb()
{
    if (m_builder)
        m_builder->dispose();
}

void FbXpb::insertTag(unsigned char tag)
{
    FbStatus st(m_client);
    fbCall(m_client, [&] { m_builder->insertTag(&st, tag); });
}

void FbXpb::insertInt(unsigned char tag, int value)
{
    FbStatus st(m_client);
    fbCall(m_client, [&] { m_builder->insertInt(&st, tag, value); });
}

void FbXpb::insertString(unsigned char tag, const QByteArray& value)
{
    FbStatus st(m_client);
    fbCall(m_client, [&] { m_builder->insertBytes(&st, tag, value.constData(), unsigned(value.size())); });
}

const unsigned char* FbXpb::buffer()
{
    FbStatus st(m_client);
    // The bytes belong to the builder, so a caller must copy them or keep this object alive while
    // using them.
    return fbCall(m_client, [&] { return m_builder->getBuffer(&st); });
}

unsigned FbXpb::length()
{
    FbStatus st(m_client);
    return fbCall(m_client, [&] { return m_builder->getBufferLength(&st); });
}

QString serverPath(const QString& host, const QString& port, const QString& path)
{
    const QString h = host.trimmed();
    const QString p = port.trimmed();
    if (h.isEmpty())
        return path;
    return h + (p.isEmpty() ? QString() : QLatin1Char('/') + p) + QLatin1Char(':') + path;
}

} // namespace db
