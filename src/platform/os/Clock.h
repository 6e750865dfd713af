#pragma once

#include <QDateTime>

#include <optional>

namespace os {

/// The one clock of the program: file names with time stamps take their time from here,
/// so tests can fix it.
class Clock final
{
public:
    /// The local time, or the fixed time when one is set.
    static QDateTime now();
    /// Fixes the clock (tests); nullopt lets it run again.
    static void setFixed(std::optional<QDateTime> t);
};

} // namespace os
