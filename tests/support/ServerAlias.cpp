/*
 * Appends an alias line to the private server's databases.conf when the object is made and turns
 * it into a comment when the object goes. Both edits run through one helper that reads, changes
 * and rewrites the file under a single exclusive flock, so edits from tests running side by side
 * queue up instead of overwriting each other. The destructor reuses the path the constructor
 * stored.
 */
#include "support/ServerAlias.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace testenv {
namespace {

/// Runs `edit` on the file's whole text under its lock, then moves its time on.
void editLocked(const QString& path, const std::function<void(QByteArray&)>& edit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("the private server's databases.conf can't be opened");
    ::flock(fd, LOCK_EX);
    struct stat before = {};
    ::fstat(fd, &before);
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, text.size())) > 0;)
        text.append(buffer, n);
    edit(text);
    // Emptied first: a text that got shorter would leave the old tail behind it.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size()) {
        ::close(fd);
        throw std::runtime_error("the private server's databases.conf can't be written");
    }
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // With an old time of 100.7 s and the clock at 100.9 s, max(100, 101) gives 101.
    const struct timespec times[2] = {now, {std::max<time_t>(now.tv_sec, before.st_mtim.tv_sec + 1), 0}};
    ::futimens(fd, times);
    ::close(fd); // lets the lock go
}

} // namespace

ServerAlias::ServerAlias(const QString& name, const QString& database)
    : m_file(qEnvironmentVariable("DORVAK_FB_DIR") + QStringLiteral("/databases.conf")), m_name(name)
{
    if (qEnvironmentVariable("DORVAK_FB_DIR").isEmpty())
        throw std::runtime_error("DORVAK_FB_DIR names the private server's folder");
    editLocked(m_file,
               [&](QByteArray& text) { text += QStringLiteral("\n%1 = %2\n").arg(name, database).toUtf8(); });
}

ServerAlias::~ServerAlias()
{
    try {
        editLocked(m_file, [&](QByteArray& text) {
            // For the name "a", the line "a = /x.fdb" becomes "#/x.fdb"; the line break in the
            // pattern leaves "ba = " alone.
            text.replace(QStringLiteral("\n%1 = ").arg(m_name).toUtf8(), "\n#");
        });
    } catch (const std::exception&) {
        // The server folder went with its server.
    }
}

} // namespace testenv
