#pragma once

namespace db {

/// How the connection's transactions are started.
struct TransactionOptions
{
    enum class Isolation { ReadCommitted, Snapshot };
    Isolation isolation = Isolation::ReadCommitted;
    /// Wait on lock conflicts (false: fail at once).
    bool wait = true;
    /// With wait: give up after this many seconds; 0 waits for ever.
    int lockTimeout = 0;
    /// Reads only: the server refuses every change, and a read-only read-committed
    /// transaction can stay open as long as it likes without holding back garbage collection.
    bool readOnly = false;
};

} // namespace db
