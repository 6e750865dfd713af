// The database layer's neutral types know no engine: the Firebird client library's headers
// stay in the Firebird backend's folder, and a connection's DriverID picks the backend that
// also tells its own error codes apart.

#include "platform/db/Backend.h"
#include "platform/db/Connection.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <ibase.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

namespace {

/// What ties a file to an engine where it should not be: the client library's headers
/// outside platform/db/fb ("file -> include"); a backend's folder included from anywhere else
/// in the layer but the registry of the backends, Backend.cpp ("file -> include"); a header
/// outside platform/db/fb that names the client library's types ("file names Firebird::").
QStringList engineLeaks(const QString& srcDir)
{
    static const QRegularExpression clientLibrary(QStringLiteral("^(firebird/|ibase\\.h$|iberror\\.h$)"));
    static const QRegularExpression backendFolder(QStringLiteral("^platform/db/([a-z]+)/"));
    static const QRegularExpression clientTypes(
        QStringLiteral("\\bFirebird\\s*::|\\bnamespace\\s+Firebird\\b"));
    const auto inFb = [](const QString& file) { return file.startsWith(QLatin1String("platform/db/fb/")); };
    QStringList wrong;
    for (const testenv::Include& inc : testenv::includesUnder(srcDir)) {
        const auto backend = backendFolder.match(inc.target);
        const bool inLayer = inc.file.startsWith(QLatin1String("platform/db/"));
        const bool sameBackend =
            backend.hasMatch() &&
            inc.file.startsWith(QStringLiteral("platform/db/%1/").arg(backend.captured(1)));
        if ((!inFb(inc.file) && clientLibrary.match(inc.target).hasMatch()) ||
            (inLayer && backend.hasMatch() && !sameBackend &&
             inc.file != QLatin1String("platform/db/Backend.cpp")))
            wrong << inc.file + QStringLiteral(" -> ") + inc.target;
    }
    QDirIterator it(srcDir, {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(srcDir).relativeFilePath(path);
        QFile f(path);
        if (!inFb(rel) && f.open(QIODevice::ReadOnly) &&
            clientTypes.match(QString::fromUtf8(f.readAll())).hasMatch())
            wrong << rel + QStringLiteral(" names Firebird::");
    }
    wrong.sort();
    return wrong;
}

} // namespace

TEST(EngineSeam, ClientLibraryStaysInItsBackend)
{
    const QString src = testenv::sourceDir();
    ASSERT_TRUE(QDir(src).exists(QStringLiteral("platform/db/fb"))) << src.toStdString();
    const QStringList wrong = engineLeaks(src);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QLatin1Char('\n')).toStdString();
}

TEST(EngineSeam, TheCheckSeesALeak)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::map<QString, QByteArray> files{
        {QStringLiteral("platform/db/fb/FbX.cpp"), "#include <firebird/Interface.h>\n"},
        {QStringLiteral("platform/db/fb/FbX.h"),
         "#include \"platform/db/Dataset.h\"\n#include \"platform/db/fb/FbY.h\"\nFirebird::IMaster* m;\n"},
        {QStringLiteral("platform/db/Backend.cpp"), "#include \"platform/db/fb/FbX.h\"\n"},
        {QStringLiteral("platform/db/Dataset.cpp"), "#include \"platform/db/fb/FbX.h\"\n"},
        {QStringLiteral("platform/db/Dataset.h"), "#include \"platform/db/fb/FbX.h\"\n"},
        {QStringLiteral("platform/db/Query.cpp"), "#include <ibase.h>\n"},
        {QStringLiteral("platform/db/odbc/OdbcX.cpp"),
         "#include \"platform/db/odbc/OdbcY.h\"\n#include \"platform/db/fb/FbClient.h\"\n"},
        {QStringLiteral("platform/db/Statement.h"), "namespace Firebird {\nclass IStatement;\n}\n"},
        {QStringLiteral("platform/db/Blob.h"), "class X { Firebird :: IBlob* m_blob; };\n"},
        {QStringLiteral("platform/db/Column.h"), "// Firebird's messages have this form already.\n"},
        {QStringLiteral("data/D.cpp"), "  #  include \"firebird/Interface.h\"\n"},
        {QStringLiteral("data/E.h"), "void f(Firebird::IAttachment*);\n"},
    };
    ASSERT_TRUE(testenv::writeTree(dir.path(), files));
    EXPECT_EQ(engineLeaks(dir.path()),
              (QStringList{QStringLiteral("data/D.cpp -> firebird/Interface.h"),
                           QStringLiteral("data/E.h names Firebird::"),
                           QStringLiteral("platform/db/Blob.h names Firebird::"),
                           QStringLiteral("platform/db/Dataset.cpp -> platform/db/fb/FbX.h"),
                           QStringLiteral("platform/db/Dataset.h -> platform/db/fb/FbX.h"),
                           QStringLiteral("platform/db/Query.cpp -> ibase.h"),
                           QStringLiteral("platform/db/Statement.h names Firebird::"),
                           QStringLiteral("platform/db/odbc/OdbcX.cpp -> platform/db/fb/FbClient.h")}));
}

TEST(EngineSeam, DriverIdPicksTheBackend)
{
    EXPECT_EQ(db::backendFor(QStringLiteral("FB")).driverId(), QStringLiteral("FB"));
    EXPECT_EQ(db::backendFor(QStringLiteral(" fb ")).driverId(), QStringLiteral("FB"));
    EXPECT_EQ(db::backendFor(QString()).driverId(), QStringLiteral("FB"));
    EXPECT_EQ(db::backendFor(QStringLiteral("MSSQL")).driverId(), QStringLiteral("MSSQL"));
    EXPECT_EQ(db::backendFor(QStringLiteral("mssql")).driverId(), QStringLiteral("MSSQL"));
    const std::pair<QString, QString> refused[] = {
        {QStringLiteral("Ora"), QStringLiteral("Ismeretlen adatbázis meghajtó: Ora")},
    };
    for (const auto& [id, text] : refused) {
        try {
            db::backendFor(id);
            ADD_FAILURE() << id.toStdString();
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.message(), text);
        }
    }
}

TEST(EngineSeam, EachBackendTellsItsOwnErrors)
{
    struct Case
    {
        long code;
        const char* sqlState;
        const char* driverId;
        bool lockConflict;
        bool connectionLost;
    };
    const Case cases[] = {
        {isc_deadlock, "40001", "FB", true, false},
        {isc_lock_conflict, "", "FB", true, false},
        {isc_update_conflict, "", "FB", true, false},
        {isc_lock_timeout, "", "", true, false}, // the engine's tag lost on the way: every backend asked
        {isc_network_error, "08006", "FB", false, true},
        {isc_net_read_err, "", "FB", false, true},
        {isc_att_shutdown, "", "", false, true},
        {isc_login, "28000", "FB", false, false},
        {isc_io_error, "08001", "FB", false, false}, // a file's I/O error: the connection stays
        {0, "40001", "", true, false},
        {0, "08003", "", false, true},
        {0, "", "", false, false},
        {isc_deadlock, "", "XY", false, false}, // another engine's code means nothing to Firebird
        // ODBC: SQL Server's natives and SQLSTATEs, PostgreSQL's through psqlODBC.
        {1205, "40001", "MSSQL", true, false},  // deadlock victim
        {1222, "HY000", "MSSQL", true, false},  // lock request time-out
        {7, "40P01", "MSSQL", true, false},     // deadlock
        {7, "55P03", "MSSQL", true, false},     // lock not available
        {20009, "08S01", "MSSQL", false, true}, // communication link failure
        {7, "57P01", "MSSQL", false, true},     // the server shut the session down
        {7, "23505", "MSSQL", false, false},
        {1222, "HY000", "FB", false, false}, // SQL Server's number means nothing to Firebird
    };
    for (const Case& c : cases) {
        const db::DbError e(QStringLiteral("x"), c.code, QString::fromLatin1(c.sqlState),
                            QString::fromLatin1(c.driverId));
        EXPECT_EQ(db::isLockConflict(e), c.lockConflict) << c.code << " " << c.driverId;
        EXPECT_EQ(db::isConnectionLost(e), c.connectionLost) << c.code << " " << c.driverId;
    }
}
