/*
 * Builds and drops test databases on the private server, and gives the tests its address, login
 * and connection parameters. Creating a database and querying it go through one isql-fb runner
 * that feeds a script to standard input and throws on a failure; dropping runs isql-fb separately
 * and ignores its outcome. KovadorDatabases ties this together: a folder, then two databases in
 * it, dropped before the folder goes.
 */
#include "support/TestEnv.h"

#include "platform/os/DatabaseFileLock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <stdexcept>

namespace testenv {

QString host()
{
    return QStringLiteral("127.0.0.1");
}

QString port()
{
    const QString p = qEnvironmentVariable("DORVAK_FB_PORT");
    // A variable that is set but empty also gives the default here; password() falls back only
    // when its variable is unset.
    return p.isEmpty() ? QStringLiteral("3057") : p;
}

QString password()
{
    return qEnvironmentVariable("DORVAK_FB_PASSWORD", QStringLiteral("quillbark"));
}

QString user()
{
    return QStringLiteral("SYSDBA");
}

QString serverPath(const QString& path)
{
    return host() + QLatin1Char('/') + port() + QLatin1Char(':') + path;
}

QString fixture(const QString& name)
{
    return QStringLiteral(DORVAK_FIXTURES_DIR "/") + name;
}

static QString runIsql(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("isql-fb"), args);
    if (!p.waitForStarted(10000))
        throw std::runtime_error("isql-fb could not be started");
    p.write(input);
    // The end of input is what makes isql-fb finish once it has run the script.
    p.closeWriteChannel();
    p.waitForFinished(300000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Text on standard error counts as a failure even when the exit code is 0.
    if (p.exitCode() != 0 || !err.trimmed().isEmpty()) {
        ADD_FAILURE() << "isql-fb failed: " << err.toStdString() << out.toStdString();
        throw std::runtime_error(("isql-fb failed: " + err).toStdString());
    }
    return out;
}

int serviceAttachments(const QString& database)
{
    const QString out = isql(database, QStringLiteral("set list on;\n"
                                                      "select count(*) as n from mon$attachments where "
                                                      "mon$attachment_id <> current_connection and "
                                                      "mon$system_flag = 0 and mon$remote_pid is null;\n"));
    bool ok = false;
    // Everything after the first N is parsed: "N    3" gives 3. An answer without N leaves an
    // empty text, which toInt rejects, hence -1.
    const int n = out.section(QLatin1Char('N'), 1).trimmed().toInt(&ok);
    return ok ? n : -1;
}

QString isql(const QString& database, const QString& sql, const QString& charset)
{
    return runIsql({QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"), charset,
                    QStringLiteral("-user"), user(), QStringLiteral("-password"), password(),
                    serverPath(database)},
                   sql.toUtf8());
}

void createDatabase(const QString& path, const QStringList& fixtures)
{
    // The three values go into one arg() call, so a %1 or %2 inside the password isn't replaced in
    // turn. Quotes are doubled for the SQL literal: a'b becomes 'a''b'.
    QByteArray script = QStringLiteral("create database '%1' user '%2' password '%3' page_size 8192 "
                                       "default character set WIN1250;\n")
                            .arg(serverPath(path), user(),
                                 QString(password()).replace(QLatin1Char('\''), QStringLiteral("''")))
                            .toUtf8();
    for (const QString& f : fixtures) {
        QFile file(fixture(f));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(("missing fixture " + f).toStdString());
        script += file.readAll();
        // The leading line break keeps commit off a fixture's last line when that has no line end
        // of its own.
        script += "\ncommit;\n";
    }
    // No database or login is passed: the script's first statement creates the database and
    // connects to it, carrying both.
    runIsql({QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-ch"), QStringLiteral("UTF8")},
            script);
}

void createMainDatabase(const QString& path)
{
    createDatabase(path, {QStringLiteral("kovador_schema.sql"), QStringLiteral("kovador_main_data.sql")});
}

void createArchiveDatabase(const QString& path)
{
    createDatabase(path, {QStringLiteral("kovador_schema.sql"), QStringLiteral("kovador_archive_data.sql")});
}

os::FileResult copyDatabaseFile(const QString& from, const QString& to)
{
    os::DatabaseFileLock lock;
    if (const os::FileResult held = lock.acquire(from, std::chrono::seconds(10)); !held)
        return held;
    return os::copyFileNoReplace(from, to);
}

void dropDatabase(const QString& path)
{
    if (!QFile::exists(path))
        return;
    QProcess p;
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), user(),
                                        QStringLiteral("-password"), password(), serverPath(path)});
    p.waitForStarted(10000);
    p.write("drop database;\n");
    p.closeWriteChannel();
    p.waitForFinished(60000);
    // Clears the file away when the server didn't drop it; after a successful drop there is
    // nothing left to remove.
    QFile::remove(path);
}

QStringList params(const QString& path, const QString& charset)
{
    return {QStringLiteral("DriverID=FB"),
            QStringLiteral("Database=") + path,
            QStringLiteral("User_Name=") + user(),
            QStringLiteral("Password=") + password(),
            QStringLiteral("CharacterSet=") + charset,
            QStringLiteral("Server=") + host(),
            QStringLiteral("Protocol=ipTCPIP"),
            QStringLiteral("Port=") + port(),
            QStringLiteral("SQLDialect=3")};
}

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/dorvak-test-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
}

// dir is declared before main and archive, so its folder exists when their paths are made, and it
// is destroyed after the destructor's body has dropped both databases.
KovadorDatabases::KovadorDatabases()
    : main(dir.file(QStringLiteral("posta.fdb"))), archive(dir.file(QStringLiteral("archiv.fdb")))
{
    createMainDatabase(main);
    createArchiveDatabase(archive);
}

KovadorDatabases::~KovadorDatabases()
{
    dropDatabase(main);
    dropDatabase(archive);
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    // Whole 32-bit words first, then the rest byte by byte: size 10 gives 2 words (bytes 0 to 7)
    // and the loop fills bytes 8 and 9.
    gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), size_t(size / 4));
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(gen.generate());
    return bytes;
}

void writeKdIni(const QString& folder, const QString& database, const QString& archive)
{
    QFile ini(QDir(folder).filePath(QStringLiteral("kd.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("kd.ini cannot be written");
    ini.write(QStringLiteral("[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\n"
                             "user_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\n")
                  .arg(port(), password(), database)
                  .toUtf8());
    if (!archive.isEmpty())
        ini.write((QStringLiteral("archive_databaseplace=") + archive + QStringLiteral("\r\n")).toUtf8());
}

void ensureApplication()
{
    // Static because QCoreApplication keeps references to argc and argv, which must stay valid as
    // long as it exists.
    static int argc = 1;
    static char name[] = "dorvak_db_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

} // namespace testenv
