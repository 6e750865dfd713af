/*
 * Hands a fixed registration command to the shell and reports in a box whether it could be
 * started.
 */
#include "tools/XmlValidator.h"

#include "platform/os/Shell.h"
#include "platform/ui/Dialogs.h"

namespace tools {

ShellCommand xmlValidatorCommand()
{
    // The quotes keep the path together as one argument for regasm.exe.
    return {QStringLiteral("cmd.exe"), QStringLiteral("/k regasm.exe /tlb /codebase ") + QLatin1Char('"') +
                                           QStringLiteral("c:\\develop\\TestProgram\\xmlvalidator.dll") +
                                           QLatin1Char('"')};
}

// Settled when the program is built; neither cmd.exe nor regasm.exe is looked for at run time.
bool xmlValidatorAvailable()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

void RegisterXmlValidator()
{
    const ShellCommand command = xmlValidatorCommand();
    if (os::shell().startCommand(command.program, command.parameters))
        ui::dialogs().information(QStringLiteral("A regisztrálás sikeres!"));
    else
        ui::dialogs().information(QStringLiteral(
            "A regisztrálás nem sikerült. A regisztráláshoz rendszergazdai belépés szükséges!"));
}

} // namespace tools
