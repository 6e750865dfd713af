/*
 * Gives tests a PostgreSQL server to work on: settings come from the environment, SQL runs through
 * the psql program, and throwaway databases live as long as their object. Both psql() and params()
 * go through dir() first, so a missing setup stops a test early and the ODBC variable is set
 * before a connection is described. Failures are reported to GoogleTest and also thrown.
 */
#include "support/PgEnv.h"

#include <gtest/gtest.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <stdexcept>

namespace pgenv {

QString dir()
{
    const QString d = qEnvironmentVariable("DORVAK_PG_DIR");
    if (d.isEmpty()) {
        ADD_FAILURE()
            << "DORVAK_PG_DIR is not set: start the private PostgreSQL server with "
               "scripts/pgserver start and export DORVAK_PG_DIR, DORVAK_PG_PORT and DORVAK_PG_PASSWORD";
        throw std::runtime_error("DORVAK_PG_DIR is not set");
    }
    // Runs once, and only after the check above has passed, so a failed first call doesn't use it
    // up.
    static const bool pointed = [&] {
        // unixODBC reads odbcinst.ini from here: the drivers DorvakPostgreSQL and FreeTDS.
        qputenv("ODBCSYSINI", QFile::encodeName(QDir(d).filePath(QStringLiteral("odbc"))));
        return true;
    }();
    (void)pointed;
    return d;
}

QString port()
{
    return qEnvironmentVariable("DORVAK_PG_PORT", QStringLiteral("5437"));
}

QString password()
{
    return qEnvironmentVariable("DORVAK_PG_PASSWORD", QStringLiteral("quillbark"));
}

QString user()
{
    return QStringLiteral("kovador");
}

QString psql(const QString& database, const QString& sql)
{
    // Called for its check and its side effect; the path isn't needed here.
    dir();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password());
    p.setProcessEnvironment(env);
    // -X ignores a personal psqlrc, and -A with -t leaves bare rows. Without ON_ERROR_STOP psql
    // would carry on after a failed statement and still exit with 0.
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
             QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
             QStringLiteral("127.0.0.1"), QStringLiteral("-p"), port(), QStringLiteral("-U"), user(),
             QStringLiteral("-d"), database});
    if (!p.waitForStarted(10000))
        throw std::runtime_error("psql could not be started");
    p.write(sql.toUtf8());
    // End of input is what makes psql finish.
    p.closeWriteChannel();
    p.waitForFinished(300000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "psql failed: " << err.toStdString() << out.toStdString();
        throw std::runtime_error(("psql failed: " + err).toStdString());
    }
    return out;
}

QStringList params(const QString& database)
{
    dir();
    return {QStringLiteral("DriverID=MSSQL"),
            QStringLiteral("Server=127.0.0.1,") + port(),
            QStringLiteral("Database=") + database,
            QStringLiteral("User_Name=") + user(),
            QStringLiteral("Password=") + password(),
            QStringLiteral("MARS=Yes"),
            QStringLiteral("ODBCDataSource=DorvakPostgreSQL")};
}

TempDatabase::TempDatabase()
{
    static QAtomicInt counter;
    // Process id and counter keep names apart between and within runs, as in dorvak_t_4711_0_83.
    m_name = QStringLiteral("dorvak_t_%1_%2_%3")
                 .arg(QCoreApplication::applicationPid())
                 .arg(counter.fetchAndAddRelaxed(1))
                 .arg(QRandomGenerator::global()->bounded(1000000));
    psql(QStringLiteral("kovador"), QStringLiteral("create database %1;\n").arg(m_name));
}

TempDatabase::~TempDatabase()
{
    // Connects to another database, since PostgreSQL won't drop the one in use; force ends
    // sessions still open. An exception must not leave a destructor.
    try {
        psql(QStringLiteral("kovador"),
             QStringLiteral("drop database if exists %1 with (force);\n").arg(m_name));
    } catch (...) {
    }
}

} // namespace pgenv
