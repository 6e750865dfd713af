#pragma once

#include "platform/db/EngineBackend.h"

namespace db {

/// The Firebird engine (DriverID FB), through the client library's OO API.
const Backend& firebirdBackend();

} // namespace db
