#pragma once

// The Firebird implementation of the layer's engine interfaces, over the client library's
// OO API.

#include "platform/db/Engine.h"

#include <QStringList>

namespace db::fb {

/// Attaches to the database the parameters name (Database, Server, Port, Protocol,
/// User_Name, Password, CharacterSet as lc_ctype, SQLDialect).
std::unique_ptr<EngineConnection> connect(const QStringList& params, const QString& clientLibrary);

/// One transaction over every attachment given, through the client library's coordinator.
std::unique_ptr<EngineTransaction> startDistributed(const std::vector<EngineConnection*>& connections,
                                                    const TransactionOptions& options);

} // namespace db::fb
