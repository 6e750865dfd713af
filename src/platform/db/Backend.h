#pragma once

// The engines this build serves, above their folders: a new engine is one folder and one line
// in Backend.cpp. What an engine answers is in EngineBackend.h.

#include "platform/db/EngineBackend.h"

#include <QString>

#include <vector>

namespace db {

/// Every engine this build serves.
const std::vector<const Backend*>& backends();

/// The engine for a DriverID (without case; empty: FB). Throws DbError with a clear text for
/// one this build does not serve.
const Backend& backendFor(const QString& driverId);

} // namespace db
