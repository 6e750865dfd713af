#pragma once

// The engines behind the neutral types of the layer. A connection's DriverID picks one; an
// engine lives in a folder of its own (fb/ for Firebird) and is added to the list in
// Backend.cpp.

#include "platform/db/DbError.h"

#include <QString>

#include <vector>

namespace db {

/// One database engine: what the neutral layer must ask of it by name.
class Backend
{
public:
    virtual ~Backend() = default;
    /// The DriverID it serves, upper case ("FB").
    virtual QString driverId() const = 0;
    /// A server error of this engine that a later retry may get past (a row lock, a deadlock).
    virtual bool isLockConflict(const DbError& e) const = 0;
    /// A server error of this engine that means the connection is gone.
    virtual bool isConnectionLost(const DbError& e) const = 0;
};

/// Every engine this build serves.
const std::vector<const Backend*>& backends();

/// The engine for a DriverID (without case; empty: FB). Throws DbError with a clear text for
/// one this build does not serve.
const Backend& backendFor(const QString& driverId);

} // namespace db
