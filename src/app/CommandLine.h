#pragma once

// The command line: the one switch the program knows, and what a scheduler is told about any
// other first parameter.

#include <QString>

namespace app {

/// The switch of the unattended tariff load.
inline constexpr char kLoadTarifaSwitch[] = "-loadtarifa";

/// Exit code of a run whose first parameter is unknown (EX_USAGE of sysexits): a mistyped
/// switch must not read as a successful run.
constexpr int kUnknownParameterExitCode = 64;

/// The one line (without its line end) that names an unknown first parameter and the known
/// one. Control and other unprintable characters of the parameter are written as \x.. or
/// \u{....}, and a very long one is cut, so the report stays one readable line.
QString unknownParameterLine(const QString& parameter);

} // namespace app
