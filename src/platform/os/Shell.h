#pragma once

// Opening an address or a document and starting a command through the system's shell. The
// operations ask the port, so tests record the requests instead of starting programs.

#include <QString>

namespace os {

/// The shell port: what the program asks the system to open or start.
class Shell
{
public:
    virtual ~Shell() = default;
    /// Opens `address` (a web address or a document) with the user's default program, without
    /// waiting for it. True when the system reports that it started one.
    virtual bool openAddress(const QString& address) = 0;
    /// Starts `program` with the command-line text `parameters` in a window of its own, without
    /// waiting for it. True when the system reports that the program started.
    virtual bool startCommand(const QString& program, const QString& parameters) = 0;
};

/// The system's shell: the "open" verb of ShellExecute on Windows with a normal window; elsewhere
/// xdg-open (macOS: open) for an address and the program itself for a command.
class SystemShell final : public Shell
{
public:
    bool openAddress(const QString& address) override;
    bool startCommand(const QString& program, const QString& parameters) override;
    /// The window that owns what is started (a native window handle; 0: none). Used on Windows.
    void setOwnerWindow(quintptr window) { m_owner = window; }

private:
    quintptr m_owner = 0;
};

/// The program-wide port; the system's shell until another is installed.
Shell& shell();
/// The system's shell the program uses by default.
SystemShell& systemShell();
/// Installs `port` (not owned); nullptr brings back the system's shell.
void setShell(Shell* port);

} // namespace os
