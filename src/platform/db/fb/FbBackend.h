#pragma once

#include "platform/db/Backend.h"

namespace db {

/// The Firebird engine (DriverID FB), through the client library's OO API.
const Backend& firebirdBackend();

} // namespace db
