#pragma once

namespace os {

/// Settles process-wide settings before the first database call. Dates read from the
/// server become local date-times; with TZ unset, the C library reads /etc/localtime again
/// for every one of them, so TZ is pinned to the system's zone file when it is unset. A
/// thread that reads rows ahead has the driver allocate and free a block of results of a few
/// hundred KB for every call; with the allocator's default pad its heap gives those pages
/// back and faults them in again each time (33,000 faults for a million rows, a tenth of the
/// fetch's time), so each heap keeps 1 MiB at its top.
void prepareProcess();

} // namespace os
