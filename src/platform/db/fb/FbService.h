#pragma once

// Backup and restore through the Firebird service manager. The verbose output reaches a
// callback line by line while the server works; a failure of the job ends as a DbError.

#include "platform/db/DbError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace db {

/// The service manager to talk to and the administrator who talks.
struct ServiceTarget
{
    QString host; ///< empty: the local service manager
    QString port; ///< empty: the server's default port
    QString user;
    QString password;
    QString vendorLib; ///< the client library; empty: the platform's default
};

/// How a caller stops a running job. `requested` is asked before every read of the job's
/// output; once it says yes, `endJob` (when given) is called on the reading thread to make the
/// server end the job, and again every fifth of a second until the job has ended. A job that
/// reads its backup from this program gets the end of its input instead of the next piece. The
/// job is read to its end marker either way, and its end is then thrown as os::StoppedByUser
/// instead of the job's own errors.
struct ServiceStop
{
    std::function<bool()> requested;
    std::function<void()> endJob;
};

/// What a backup copies where.
class BackupOptions final
{
public:
    /// The database file as the server sees it.
    BackupOptions& setDatabase(const QString& database);
    /// The backup files; blank entries are left out.
    BackupOptions& setBackupFiles(const QStringList& files);
    /// Whether the server reports every step (on by default).
    BackupOptions& setVerbose(bool verbose);
    /// How the operator stops the job (none by default).
    BackupOptions& setStop(ServiceStop stop);

    const QString& database() const { return m_database; }
    const QStringList& backupFiles() const { return m_backupFiles; }
    bool verbose() const { return m_verbose; }
    const ServiceStop& stop() const { return m_stop; }

private:
    QString m_database;
    QStringList m_backupFiles;
    bool m_verbose = true;
    ServiceStop m_stop;
};

/// What a restore reads and the database file it makes.
class RestoreOptions final
{
public:
    /// The backup files; blank entries are left out.
    RestoreOptions& setBackupFiles(const QStringList& files);
    /// The database file to create, as the server sees it.
    RestoreOptions& setDatabase(const QString& database);
    /// Whether the server reports every step (on by default).
    RestoreOptions& setVerbose(bool verbose);
    /// Whether an existing database file may be overwritten (off by default: the server
    /// refuses a target that already exists).
    RestoreOptions& setReplace(bool replace);

    /// Whether this program reads the one backup file and sends it over the service
    /// connection (off by default: the server opens the file itself). The server then never
    /// opens the file, and a file that is not a regular one is refused before it is asked.
    /// A backup in several files (volumes) is always read by the server.
    RestoreOptions& setStreamed(bool streamed);
    /// How the operator stops the job (none by default). A streamed restore ends when its
    /// input does; one that the server reads from its file needs `endJob`.
    RestoreOptions& setStop(ServiceStop stop);

    const QStringList& backupFiles() const { return m_backupFiles; }
    const QString& database() const { return m_database; }
    bool verbose() const { return m_verbose; }
    bool replace() const { return m_replace; }
    bool streamed() const { return m_streamed; }
    const ServiceStop& stop() const { return m_stop; }

private:
    QStringList m_backupFiles;
    QString m_database;
    bool m_verbose = true;
    bool m_replace = false;
    bool m_streamed = false;
    ServiceStop m_stop;
};

/// Receives one line of the server's output, without its line end.
using ServiceLineCallback = std::function<void(const QString& line)>;

/// Cuts the service's output, which arrives in pieces of any length, into lines: a line cut
/// between two pieces waits for its rest, and its end (with the blanks the server puts before
/// it) is removed. The bytes are UTF-8, decoded a whole line at a time, so a character cut
/// between pieces comes out whole.
class ServiceLineSplitter final
{
public:
    /// Hands every line that `piece` completes to `onLine`.
    void add(const QByteArray& piece, const ServiceLineCallback& onLine);
    /// Hands on what is left after the last line end (output that ended without one).
    void finish(const ServiceLineCallback& onLine);

private:
    QByteArray m_pending;
};

/// How many bytes of its backup a restore fed from this program gets in one query: as many as
/// the job asks for, up to what one query carries beside its other items (the server reads a
/// query's length in 16 bits, so a longer query loses its end and the stream breaks).
unsigned feedPieceLength(unsigned asked);

/// The service manager's backup and restore. Each call attaches, runs the job to its end and
/// detaches; it blocks meanwhile, so a caller that must stay responsive runs it on a worker.
class FbService final
{
public:
    /// Backs up `options.database()` into the backup files, handing each output line to
    /// `onLine` as it arrives. Throws DbError with the server's text when the job fails.
    static void backup(const ServiceTarget& target, const BackupOptions& options,
                       const ServiceLineCallback& onLine);
    /// Restores the backup files into a new database file `options.database()`, handing each
    /// output line to `onLine` as it arrives. Throws DbError with the server's text when the
    /// job fails (also when the file exists and replace is off).
    static void restore(const ServiceTarget& target, const RestoreOptions& options,
                        const ServiceLineCallback& onLine);
    /// The server's version as its service manager reports it ("LI-V3.0.11.33637 Firebird
    /// 3.0"). Throws DbError with the server's text when the service manager refuses.
    static QString serverVersion(const ServiceTarget& target);

    FbService() = delete;
};

} // namespace db
