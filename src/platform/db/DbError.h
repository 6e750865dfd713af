#pragma once

#include "platform/os/FolderSpace.h"

#include <QString>

#include <stdexcept>

namespace db {

/// An error of the database layer. A server error keeps the server's message text, its
/// error code and its SQLSTATE; the text never holds a password.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString& message, long code = 0, QString sqlState = {}, QString driverId = {},
                     int systemCode = 0)
        : std::runtime_error(message.toStdString()), m_message(message), m_code(code),
          m_sqlState(std::move(sqlState)), m_driverId(std::move(driverId)), m_systemCode(systemCode)
    {
    }

    const QString& message() const { return m_message; }
    /// The server's error code (for Firebird its gds code), 0 for errors of the layer itself.
    long code() const { return m_code; }
    /// The five-character SQLSTATE, empty when the server gave none.
    const QString& sqlState() const { return m_sqlState; }
    /// The DriverID of the backend whose server gave the code ("FB"), empty for the layer's own.
    const QString& driverId() const { return m_driverId; }
    /// The operating system's error code the server gave with it (a write that found the disk
    /// full, say), 0 when it gave none.
    int systemCode() const { return m_systemCode; }

private:
    QString m_message;
    long m_code;
    QString m_sqlState;
    QString m_driverId;
    int m_systemCode;
};

/// The text to show for an error: a database error's own message, else what() read as UTF-8.
inline QString errorText(const std::exception& e)
{
    if (auto* d = dynamic_cast<const DbError*>(&e))
        return d->message();
    return QString::fromUtf8(e.what());
}

/// Throws `e` again with `text` in place of its message: a database error keeps its code,
/// SQLSTATE and engine, anything else becomes a std::runtime_error.
[[noreturn]] inline void rethrowWithText(const std::exception& e, const QString& text)
{
    if (auto* d = dynamic_cast<const DbError*>(&e))
        throw DbError(text, d->code(), d->sqlState(), d->driverId(), d->systemCode());
    throw std::runtime_error(text.toStdString());
}

/// Whether the server's error came from a file system that ran out of room.
inline bool ranOutOfRoom(const std::exception& e)
{
    auto* d = dynamic_cast<const DbError*>(&e);
    return d && d->systemCode() != 0 && os::isFullCode(d->systemCode());
}

} // namespace db
