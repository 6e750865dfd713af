// The separation's copy of a database file on its own: the file's lock taken as the separation
// takes it, then the copy made while the lock is held, onto a new name that it never replaces.
// Usage: bench_separation_copy <from> <to>. Exit code 0 when the copy is complete.

#include "platform/os/DatabaseFileLock.h"
#include "platform/os/LockedCopy.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: bench_separation_copy <from> <to>\n";
        return 2;
    }
    os::DatabaseFileLock lock;
    if (const os::FileResult locked = lock.acquire(args[1]); !locked) {
        err << "lock " << args[1] << ": " << locked.errorText << "\n";
        return 1;
    }
    if (const os::FileResult copied = os::copyHeldFile(lock, args[2], os::ExistingCopy::Refuse); !copied) {
        err << "copy " << args[1] << " -> " << args[2] << ": " << copied.errorText << "\n";
        return 1;
    }
    return 0;
}
