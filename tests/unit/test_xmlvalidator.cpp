// The XML validator's registration command and its two outcomes, and the system's shell port
// that starts it (on POSIX: a program started directly, an address handed to xdg-open).

#include "platform/os/RecordingShell.h"
#include "platform/os/Shell.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tools/XmlValidator.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using Request = os::RecordingShell::Request;
using Box = ui::ScriptedDialogs::Box;

namespace {

TEST(XmlValidator, TheCommandIsTheCommandPromptRunningRegasmOnTheFixedPath)
{
    const tools::ShellCommand c = tools::xmlValidatorCommand();
    EXPECT_EQ(c.program, QStringLiteral("cmd.exe"));
    EXPECT_EQ(c.parameters, QStringLiteral("/k regasm.exe /tlb /codebase \"c:\\develop\\TestProgram\\"
                                           "xmlvalidator.dll\""));
    // Byte for byte, as the command prompt receives it.
    EXPECT_EQ(c.parameters.toUtf8(),
              QByteArray(R"(/k regasm.exe /tlb /codebase "c:\develop\TestProgram\xmlvalidator.dll")"));
#ifdef _WIN32
    EXPECT_TRUE(tools::xmlValidatorAvailable());
#else
    EXPECT_FALSE(tools::xmlValidatorAvailable());
#endif
}

TEST(XmlValidator, RegistrationSaysWhetherTheCommandStarted)
{
    struct Case
    {
        bool starts;
        const char* text;
    };
    const Case cases[] = {
        {true, "A regisztrálás sikeres!"},
        {false, "A regisztrálás nem sikerült. A regisztráláshoz rendszergazdai belépés szükséges!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        os::RecordingShell shell;
        ui::ScriptedDialogs dialogs;
        shell.setStarts(c.starts);
        // Twice: two command prompts, two messages.
        tools::RegisterXmlValidator();
        tools::RegisterXmlValidator();
        const tools::ShellCommand command = tools::xmlValidatorCommand();
        const Request started{Request::Kind::StartCommand, command.program, command.parameters};
        EXPECT_EQ(shell.requests(), (std::vector<Request>{started, started}));
        const Box box{ui::BoxKind::Information, QString::fromUtf8(c.text), ui::Buttons::Ok};
        EXPECT_EQ(dialogs.boxes(), (std::vector<Box>{box, box}));
    }
}

TEST(ShellPort, TheRecorderStandsInWhileItLives)
{
    EXPECT_EQ(&os::shell(), &os::systemShell());
    {
        os::RecordingShell shell;
        EXPECT_EQ(&os::shell(), &shell);
        EXPECT_TRUE(os::shell().openAddress(QStringLiteral("https://example.invalid/a")));
        EXPECT_EQ(shell.requests(),
                  (std::vector<Request>{
                      {Request::Kind::OpenAddress, QStringLiteral("https://example.invalid/a"), {}}}));
    }
    EXPECT_EQ(&os::shell(), &os::systemShell());
}

#ifndef _WIN32

/// Waits a little for a detached program to leave its mark.
QByteArray waitForFile(const QString& path)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            if (bytes.endsWith('\n'))
                return bytes;
        }
        QThread::msleep(10);
    }
    return "<nothing>";
}

/// A script in `dir` that writes its argument count and arguments, "|"-separated, to `out`.
QString recorderScript(const QTemporaryDir& dir, const QString& name, const QString& out)
{
    const QString script = dir.filePath(name);
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(QStringLiteral(
                "#!/bin/sh\n{ printf '%s' \"$#\"; for a; do printf '|%s' \"$a\"; done; echo; } > '%1'\n")
                .arg(out)
                .toUtf8());
    f.close();
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

TEST(SystemShell, StartsTheProgramWithItsParametersSplitAsTheCommandLine)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("args.txt"));
    const QString program = recorderScript(dir, QStringLiteral("regasm"), out);
    os::SystemShell shell;
    // A quoted parameter with blanks and backslashes stays one argument, as cmd.exe would take it.
    ASSERT_TRUE(shell.startCommand(program, QStringLiteral("/k regasm.exe /tlb \"c:\\a b\\x.dll\"")));
    EXPECT_EQ(waitForFile(out), QByteArray("4|/k|regasm.exe|/tlb|c:\\a b\\x.dll\n"));
    // A program the system does not have is reported as not started.
    EXPECT_FALSE(shell.startCommand(QStringLiteral("cmd.exe"), tools::xmlValidatorCommand().parameters));
}

#ifndef __APPLE__
TEST(SystemShell, HandsTheAddressToTheDesktopsOpenerAsOneArgument)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("opened.txt"));
    // A stand-in opener first on the path: it writes down what it was given.
    ASSERT_FALSE(recorderScript(dir, QStringLiteral("xdg-open"), out).isEmpty());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
    os::SystemShell shell;
    const QString address = QStringLiteral("https://example.invalid/programok/a b;$(x).exe");
    const bool started = shell.openAddress(address);
    qputenv("PATH", path);
    ASSERT_TRUE(started);
    EXPECT_EQ(waitForFile(out), QStringLiteral("1|%1\n").arg(address).toUtf8());

    // No opener anywhere on the path: not started.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("nowhere"))));
    const bool startedWithout = shell.openAddress(address);
    qputenv("PATH", path);
    EXPECT_FALSE(startedWithout);
}
#endif

#endif

} // namespace
