#pragma once

// The private test server and the databases the tests make on it. The server is the one
// scripts/fbserver starts; its port and password come from the environment.

#include "platform/os/FileOps.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testenv {

/// Makes the process's application object once, for tests whose code lets events through or
/// waits in a local event loop.
void ensureApplication();

QString host();     ///< always 127.0.0.1
QString port();     ///< DORVAK_FB_PORT, default 3057
QString password(); ///< DORVAK_FB_PASSWORD, default quillbark
QString user();     ///< SYSDBA

/// "host/port:path", the form isql-fb and the client library take.
QString serverPath(const QString& path);

/// A fixture file of tests/fixtures.
QString fixture(const QString& name);

/// Runs isql-fb on `database` (server path form is made here) with `sql` as its input;
/// returns standard output. Fails the test (and throws) when isql reports an error.
QString isql(const QString& database, const QString& sql, const QString& charset = QStringLiteral("UTF8"));

/// The attachments to `database` that no client process owns (the server's own backup or
/// restore at work on it), besides the one asking; -1 when isql's answer holds no count.
int serviceAttachments(const QString& database);

/// Creates a WIN1250 database at `path` and runs the given fixture scripts on it.
void createDatabase(const QString& path, const QStringList& fixtures = {});
/// A main Kovador database with its sample rows.
void createMainDatabase(const QString& path);
/// An archive Kovador database with its sample rows.
void createArchiveDatabase(const QString& path);
/// Copies a database file once the server has let go of it: after the last detach the server
/// may still be closing the file, and a copy taken meanwhile is short. Waits for the file's
/// lock (up to ten seconds) and copies while holding it.
os::FileResult copyDatabaseFile(const QString& from, const QString& to);
/// Drops a database made by a test; silent when it is already gone.
void dropDatabase(const QString& path);

/// Writes `folder`/kd.ini naming the test server, `database` as the main database and, when
/// given, `archive` as the archive (UTF-8, CR LF); throws when it can't be written.
void writeKdIni(const QString& folder, const QString& database, const QString& archive = {});

/// Connection parameters of the layer for `path` on the test server.
QStringList params(const QString& path, const QString& charset = QStringLiteral("WIN1250"));

/// `size` bytes that are the same for the same seed (for blobs and files of a test).
QByteArray randomBytes(qint64 size, quint32 seed);

/// A temporary folder the server can write into (the server runs as the same user).
class TempDir final
{
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

/// A main and an archive Kovador database in a folder of their own, dropped with the object
/// (a test suite makes one pair for all its tests).
struct KovadorDatabases
{
    KovadorDatabases();
    ~KovadorDatabases();
    KovadorDatabases(const KovadorDatabases&) = delete;
    KovadorDatabases& operator=(const KovadorDatabases&) = delete;
    TempDir dir;
    QString main;
    QString archive;
};

} // namespace testenv
