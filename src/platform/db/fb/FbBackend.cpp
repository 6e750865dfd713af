#include "platform/db/fb/FbBackend.h"

#include <firebird/Interface.h>

namespace db {
namespace {

class FbBackend final : public Backend
{
public:
    QString driverId() const override { return QStringLiteral("FB"); }

    bool isLockConflict(const DbError& e) const override
    {
        switch (e.code()) {
        case isc_deadlock: // also what a lock time-out is reported as first
        case isc_lock_conflict:
        case isc_lock_timeout:
        case isc_update_conflict:
            return true;
        default:
            return false;
        }
    }

    bool isConnectionLost(const DbError& e) const override
    {
        switch (e.code()) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_conn_lost:
        case isc_net_server_shutdown:
        case isc_shutdown:
        case isc_shutinprog:
        case isc_att_shutdown:
        case isc_bad_db_handle:
        case isc_unavailable:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

const Backend& firebirdBackend()
{
    static const FbBackend backend;
    return backend;
}

} // namespace db
