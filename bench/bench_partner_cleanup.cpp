// Runs the partner cleanup on a database the way the main window does: Yes to the question,
// No to saving. Prints the count line, how many partners were marked and the peak memory.
// With "memo" the log is kept whole, as the window's memo keeps it.
//   bench_partner_cleanup <database path> <port> <password> [memo]

#include "data/udmDorvak.h"
#include "loading/Partnertisztitas.h"
#include "platform/os/Process.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

/// The walk's own memory without the log's: the window's memo holds every line, this one only
/// the header and a count.
class CountingMemo final : public ui::Memo
{
public:
    void clear() override
    {
        header.clear();
        marks = 0;
    }
    void append(const QString& line) override
    {
        if (header.isEmpty())
            header = line;
        else
            ++marks;
    }
    QStringList lines() const override { return {header}; }
    QString header;
    long long marks = 0;
};

} // namespace

int main(int argc, char** argv)
{
    os::prepareProcess();
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <database> <port> <password> [memo]\n", argv[0]);
        return 2;
    }
    const bool wholeMemo = argc > 4 && qstrcmp(argv[4], "memo") == 0;
    QTemporaryDir folder;
    {
        QFile ini(folder.filePath(QStringLiteral("kd.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(ini.fileName()));
            return 1;
        }
        ini.write(QStringLiteral("[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\n"
                                 "user_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\n")
                      .arg(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QString::fromLocal8Bit(argv[1]))
                      .toUtf8());
    }
    try {
        TdmDorvak dm(folder.path());
        if (!dm.ADOConnection()) {
            std::fprintf(stderr, "no connection\n");
            return 1;
        }
        ui::ScriptedDialogs dialogs;
        dialogs.setNextAnswer(ui::Answer::Yes);
        dialogs.setNextAnswer(ui::Answer::No);
        CountingMemo counting;
        ui::StringMemo whole;
        ui::Memo& memo = wholeMemo ? static_cast<ui::Memo&>(whole) : counting;
        loading::Partnertisztitas(dm, memo);
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        const QStringList lines = memo.lines();
        const long long marks = wholeMemo ? lines.size() - 1 : counting.marks;
        std::printf("%s marked=%lld boxes=%d peak_mb=%.1f\n", qPrintable(lines.value(0)), marks,
                    int(dialogs.boxes().size()), double(ru.ru_maxrss) / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
