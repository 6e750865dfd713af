#pragma once

// What the Firebird client library does on SIGINT and SIGTERM: by default it shuts every
// connection of the program down and lets the program run on.

namespace db {

/// Asks the client library, from now on and for every copy of it loaded later, to leave the
/// connections alone on SIGINT and SIGTERM: the program's own handler then stops its work and
/// still has the connections it needs to end the server's job. Call it before the first
/// database call, with the program's own handlers installed.
void keepConnectionsOnSignals() noexcept;

/// Whether keepConnectionsOnSignals was called.
bool connectionsKeptOnSignals() noexcept;

} // namespace db
