/*
 * Sends requests to open or start something through one replaceable port. shell() gives the port
 * set by setShell(), or g_system when there is none, while systemShell() reaches g_system either
 * way.
 */
#include "platform/os/Shell.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <QProcess>
#include <QStringList>
#endif

namespace os {
namespace {

SystemShell g_system;
// Not owned: an installed port must be taken out before it is destroyed, since shell()
// dereferences this pointer.
Shell* g_port = nullptr;

#ifdef _WIN32
bool shellOpen(quintptr owner, const QString& file, const QString& parameters)
{
    const std::wstring f = file.toStdWString();
    const std::wstring p = parameters.toStdWString();
    const HINSTANCE r = ShellExecuteW(reinterpret_cast<HWND>(owner), L"open", f.c_str(),
                                      parameters.isEmpty() ? nullptr : p.c_str(), nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32.
    return reinterpret_cast<INT_PTR>(r) > 32;
}
#endif

} // namespace

bool SystemShell::openAddress(const QString& address)
{
#ifdef _WIN32
    return shellOpen(m_owner, address, QString());
#else
#ifdef __APPLE__
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    // The address is one argument, never a command line: nothing in it is interpreted.
    return QProcess::startDetached(opener, {address});
#endif
}

bool SystemShell::startCommand(const QString& program, const QString& parameters)
{
#ifdef _WIN32
    return shellOpen(m_owner, program, parameters);
#else
    // Splits at spaces but keeps double-quoted parts whole: -a "b c" becomes the two arguments -a
    // and b c.
    return QProcess::startDetached(program, QProcess::splitCommand(parameters));
#endif
}

Shell& shell()
{
    return g_port ? *g_port : g_system;
}

SystemShell& systemShell()
{
    return g_system;
}

void setShell(Shell* port)
{
    g_port = port;
}

} // namespace os
