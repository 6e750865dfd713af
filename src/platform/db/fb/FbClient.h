#pragma once

// The Firebird client library, loaded at run time, and the glue between its status vectors
// and the layer's exceptions. Only the database layer includes this header.

#include "platform/db/DbError.h"

#include <firebird/Interface.h>

#include <QString>

#include <memory>

namespace db {

/// One loaded client library and its master interface. Loaded once per path and kept for
/// the whole run: the client library does not like being unloaded.
class FbClient final
{
public:
    /// The library at `path` (empty: the platform's default client library). Throws DbError
    /// with a clear text when the file is missing or is not a Firebird client library.
    static std::shared_ptr<FbClient> load(const QString& path);

    Firebird::IMaster* master() const { return m_master; }
    Firebird::IUtil* util() const { return m_util; }
    Firebird::IProvider* provider() const { return m_provider; }
    const QString& path() const { return m_path; }

    /// The server's text of a failed status, as the client library formats it.
    QString formatStatus(Firebird::IStatus* status) const;
    /// A DbError from a failed status; `secret` is removed from the text if it appears.
    DbError toError(Firebird::IStatus* status, const QString& secret = {}) const;

    FbClient(const FbClient&) = delete;
    FbClient& operator=(const FbClient&) = delete;
    ~FbClient() = default;

private:
    FbClient() = default;

    QString m_path;
    void (*m_sqlState)(char*, const intptr_t*) = nullptr;
    Firebird::IMaster* m_master = nullptr;
    Firebird::IUtil* m_util = nullptr;
    Firebird::IProvider* m_provider = nullptr;
};

/// A status wrapper that throws FbException on error; the layer catches that and turns it
/// into DbError through FbClient::toError.
class FbStatus final
{
public:
    explicit FbStatus(const FbClient& client) : m_status(client.master()->getStatus()), m_wrapper(m_status) {}
    ~FbStatus() { m_status->dispose(); }
    FbStatus(const FbStatus&) = delete;
    FbStatus& operator=(const FbStatus&) = delete;

    Firebird::ThrowStatusWrapper* operator&() { return &m_wrapper; }
    Firebird::ThrowStatusWrapper* get() { return &m_wrapper; }

private:
    Firebird::IStatus* m_status;
    Firebird::ThrowStatusWrapper m_wrapper;
};

/// Runs `f`, turning a client library exception into DbError.
template <typename F> decltype(auto) fbCall(const FbClient& client, F&& f, const QString& secret = {})
{
    try {
        return f();
    } catch (const Firebird::FbException& e) {
        throw client.toError(e.getStatus(), secret);
    }
}

/// Ends an object of the client library with its own ending call (close, free, rollback,
/// detach, ...). When that fails, on a broken link say, the object is released instead: our
/// side of it goes either way and nothing throws.
template <typename Handle, typename End>
void endQuietly(const FbClient& client, Handle*& handle, End end) noexcept
{
    if (!handle)
        return;
    try {
        FbStatus st(client);
        try {
            end(handle, st.get());
        } catch (...) {
            handle->release();
        }
    } catch (...) {
    }
    handle = nullptr;
}

/// The name the client library attaches by: `path` on `host` (at `port` when given), or
/// `path` alone without a host.
QString serverPath(const QString& host, const QString& port, const QString& path);

/// Builds parameter blocks (DPB, TPB, SPB, BPB) with the client library's builder.
class FbXpb final
{
public:
    FbXpb(const FbClient& client, unsigned kind);
    ~FbXpb();
    FbXpb(const FbXpb&) = delete;
    FbXpb& operator=(const FbXpb&) = delete;

    void insertTag(unsigned char tag);
    void insertInt(unsigned char tag, int value);
    void insertString(unsigned char tag, const QByteArray& value);
    const unsigned char* buffer();
    unsigned length();

private:
    const FbClient& m_client;
    Firebird::IXpbBuilder* m_builder = nullptr;
};

} // namespace db
