// Turns a package-point XML file into its insert lines the way the window does, and writes
// them as UTF-8 with LF line ends (so they can be compared with another tool's output).
// Prints the number of lines, the peak memory of the process and its memory once the lines
// are made (the document is gone by then).
//   bench_postapont <xml file> <output file>

#include "loading/PostaPont.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

/// The resident memory now, in MiB, from /proc.
double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <xml file> <output file>\n", argv[0]);
        return 2;
    }
    try {
        const std::optional<QStringList> lines =
            loading::postaPontInsertLines(QString::fromLocal8Bit(argv[1]));
        if (!lines) {
            std::fprintf(stderr, "no postInfo root\n");
            return 1;
        }
        const double after = residentMb();
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        QByteArray chunk;
        for (const QString& line : *lines) {
            chunk += line.toUtf8();
            chunk += '\n';
            if (chunk.size() > (1 << 20)) {
                out.write(chunk);
                chunk.clear();
            }
        }
        out.write(chunk);
        out.close();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("lines=%lld peak_mb=%.0f after_mb=%.0f\n", static_cast<long long>(lines->size()),
                    double(usage.ru_maxrss) / 1024.0, after);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
