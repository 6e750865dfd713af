#pragma once

namespace os {

/// Settles process-wide settings before the first database call. Dates read from the
/// server become local date-times; with TZ unset, the C library reads /etc/localtime again
/// for every one of them, so TZ is pinned to the system's zone file when it is unset.
void prepareProcess();

} // namespace os
