#pragma once

// Registration of the XML validator assembly for COM use: the .NET registration tool in a
// command prompt that stays open, so the operator can read the tool's own report.

#include <QString>

namespace tools {

/// A command as the shell starts it: the program and its parameter text.
struct ShellCommand
{
    QString program;
    QString parameters;
    bool operator==(const ShellCommand&) const = default;
};

/// The registration command: "cmd.exe" with "/k regasm.exe /tlb /codebase " and the assembly's
/// fixed path in double quotes.
ShellCommand xmlValidatorCommand();

/// Whether this system has the command prompt the registration runs in (Windows only).
bool xmlValidatorAvailable();

/// Starts the registration through the shell port and says whether the command started:
/// "A regisztrálás sikeres!" or, when it could not start, that administrator rights are
/// needed. The registration tool's own outcome is not awaited.
void RegisterXmlValidator();

} // namespace tools
