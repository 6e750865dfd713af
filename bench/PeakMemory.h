#pragma once

// The peak resident memory of a benchmark driver, as the kernel counts it (VmHWM).

#include <sys/resource.h>

/// The most memory the process has held so far, in MiB.
inline double peakMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}
