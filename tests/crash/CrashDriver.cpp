// A stand-in for the program that a test can kill at a chosen moment: it runs one operation on
// the databases a kd.ini names, answers every question with Yes, and prints each memo line,
// box, status and progress step to standard output as it happens. When a printed line holds
// the text DORVAK_CRASH_AT names (its DORVAK_CRASH_NTH-th such line, the first by default) it
// prints "stopped" and waits there for the test's SIGKILL, so the kill falls at that step, or
// for a line on standard input, after which it goes on (the test has killed the server meanwhile).

#include "data/udmDorvak.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/Firebird30.h"
#include "maintenance/Relocation.h"
#include "maintenance/Separation.h"
#include "platform/db/DbError.h"
#include "platform/os/RecordingShell.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Memo.h"
#include "updates/UpdateFile.h"
#include "useful/uUseful.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

QString g_stopAt;
int g_stopNth = 1;

/// One line out, at once: the test reads it while the operation goes on.
void say(const QString& kind, const QString& text)
{
    const QByteArray line =
        (kind + QStringLiteral(": ") + QString(text).replace(QLatin1Char('\n'), QLatin1Char('|'))).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (!g_stopAt.isEmpty() && line.contains(g_stopAt.toUtf8()) && --g_stopNth == 0) {
        std::fputs("stopped\n", stdout);
        std::fflush(stdout);
        // Until the test says "go" (after it killed the server) or kills this process.
        char answer[16];
        if (!std::fgets(answer, sizeof answer, stdin))
            for (;;)
                ::pause();
    }
}

class PrintingMemo final : public ui::Memo
{
public:
    explicit PrintingMemo(QString name) : m_name(std::move(name)) {}
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        m_lines << line;
        say(m_name, line);
    }
    QStringList lines() const override { return m_lines; }

private:
    QString m_name;
    QStringList m_lines;
};

class YesDialogs final : public ui::Dialogs
{
public:
    ui::Answer showBox(ui::BoxKind, const QString& text, ui::Buttons buttons) override
    {
        say(QStringLiteral("box"), text);
        return buttons == ui::Buttons::Ok ? ui::Answer::Ok : ui::Answer::Yes;
    }
    std::optional<QString> openFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> saveFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> chooseFolder() override { return std::nullopt; }
};

int run(const QStringList& args)
{
    const QString operation = args.value(1);
    TdmDorvak dm(args.value(2));
    PrintingMemo memo1(QStringLiteral("memo1"));
    PrintingMemo athelyezes(QStringLiteral("memoAthelyezes"));
    dm.Memo1Sink = &memo1;
    dm.memoAthelyezesSink = &athelyezes;
    maintenance::DatabaseState state;
    if (operation == QLatin1String("ini")) {
        const int writes = args.value(3).toInt();
        for (int i = 1; i <= writes; ++i) {
            if (!WriteIniValue(dm.iniPath(), QStringLiteral("database"),
                               QStringLiteral("archive_databaseplace"),
                               QStringLiteral("/archiv/%1/kd_archive.gdb").arg(i)))
                return 3;
            say(QStringLiteral("ini"), QString::number(i));
        }
        return 0;
    }
    // The relocation's page names its own two databases: it runs also when the start could not
    // connect (its active database set aside by a killed run, say).
    const bool connected = dm.ADOConnection();
    if (!connected && operation != QLatin1String("relocate"))
        return 2;
    say(QStringLiteral("step"), connected ? QStringLiteral("connected") : QStringLiteral("not connected"));
    if (operation == QLatin1String("rebuild")) {
        maintenance::BackupAndRestore(dm, state);
    } else if (operation == QLatin1String("separate")) {
        maintenance::Szetvalasztas(dm, memo1, state);
    } else if (operation == QLatin1String("relocate")) {
        maintenance::RelocationOptions options;
        options.betweenPhases = [] { say(QStringLiteral("step"), QStringLiteral("both prepared")); };
        maintenance::Athelyezes(
            dm, args.value(3), args.value(4), state,
            [](const QString& s) { say(QStringLiteral("status"), s); }, options);
    } else if (operation == QLatin1String("convert")) {
        os::RecordingShell shell;
        dm.serverVersionStandIn = QStringLiteral("LI-V2.5.9.27139 Firebird 2.5");
        maintenance::Firebird30(dm, state);
    } else if (operation == QLatin1String("backup")) {
        QString edit;
        maintenance::backupFromPage(dm, edit, state);
    } else if (operation == QLatin1String("restore")) {
        maintenance::restoreFromPage(dm, args.value(3));
    } else if (operation == QLatin1String("upload")) {
        updates::UpdateFile(dm, args.value(3), [](qint64 done, qint64 total) {
            say(QStringLiteral("progress"), QStringLiteral("%1/%2").arg(done).arg(total));
        });
    } else {
        return 64;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_stopAt = qEnvironmentVariable("DORVAK_CRASH_AT");
    g_stopNth = qEnvironmentVariableIntValue("DORVAK_CRASH_NTH");
    if (g_stopNth < 1)
        g_stopNth = 1;
    YesDialogs dialogs;
    ui::setDialogs(&dialogs);
    int rc = 0;
    try {
        rc = run(app.arguments());
        say(QStringLiteral("end"), QString::number(rc));
    } catch (const std::exception& e) {
        say(QStringLiteral("error"), db::errorText(e));
        rc = 1;
    }
    ui::setDialogs(nullptr);
    return rc;
}
