#pragma once

// The test's own private Firebird server (the one DORVAK_FB_DIR names), killed by its process
// id at a chosen step, as a crash or the operator would, and started again.

namespace testenv {

/// Kills the server with SIGKILL and waits until it is gone (or only a zombie).
void killServer();
/// Starts the server again with the same folder, port and password.
void startServer();
/// Whether the server is running (its pid file stands).
bool serverRunning();

} // namespace testenv
