// The database layer's neutral types know no engine: the Firebird client library's headers
// stay in the Firebird backend's folder, and a connection's DriverID picks the backend that
// also tells its own error codes apart.

#include "platform/db/Backend.h"
#include "platform/db/Connection.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <ibase.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

namespace {

/// Includes that tie a file to an engine where it should not be, as "file -> include": the
/// client library's headers outside platform/db/fb, a backend's header in a public header of
/// platform/db.
QStringList engineLeaks(const QString& srcDir)
{
    static const QRegularExpression clientLibrary(QStringLiteral("^(firebird/|ibase\\.h$|iberror\\.h$)"));
    static const QRegularExpression backendHeader(QStringLiteral("^platform/db/[a-z]+/"));
    QStringList wrong;
    for (const testenv::Include& inc : testenv::includesUnder(srcDir)) {
        const bool inFb = inc.file.startsWith(QLatin1String("platform/db/fb/"));
        const bool publicHeader = inc.file.startsWith(QLatin1String("platform/db/")) &&
                                  inc.file.count(QLatin1Char('/')) == 2 &&
                                  inc.file.endsWith(QLatin1String(".h"));
        if ((!inFb && clientLibrary.match(inc.target).hasMatch()) ||
            (publicHeader && backendHeader.match(inc.target).hasMatch()))
            wrong << inc.file + QStringLiteral(" -> ") + inc.target;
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
        {QStringLiteral("platform/db/fb/FbX.h"), "#include \"platform/db/Dataset.h\"\n"},
        {QStringLiteral("platform/db/Dataset.cpp"), "#include \"platform/db/fb/FbX.h\"\n"},
        {QStringLiteral("platform/db/Dataset.h"), "#include \"platform/db/fb/FbX.h\"\n"},
        {QStringLiteral("platform/db/Query.cpp"), "#include <ibase.h>\n"},
        {QStringLiteral("data/D.cpp"), "  #  include \"firebird/Interface.h\"\n"},
    };
    ASSERT_TRUE(testenv::writeTree(dir.path(), files));
    EXPECT_EQ(engineLeaks(dir.path()),
              (QStringList{QStringLiteral("data/D.cpp -> firebird/Interface.h"),
                           QStringLiteral("platform/db/Dataset.h -> platform/db/fb/FbX.h"),
                           QStringLiteral("platform/db/Query.cpp -> ibase.h")}));
}

TEST(EngineSeam, DriverIdPicksTheBackend)
{
    EXPECT_EQ(db::backendFor(QStringLiteral("FB")).driverId(), QStringLiteral("FB"));
    EXPECT_EQ(db::backendFor(QStringLiteral(" fb ")).driverId(), QStringLiteral("FB"));
    EXPECT_EQ(db::backendFor(QString()).driverId(), QStringLiteral("FB"));
    const std::pair<QString, QString> refused[] = {
        {QStringLiteral("MSSQL"), QStringLiteral("Az MSSQL kapcsolat ebben a változatban nem érhető el.")},
        {QStringLiteral("mssql"), QStringLiteral("Az MSSQL kapcsolat ebben a változatban nem érhető el.")},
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
    };
    for (const Case& c : cases) {
        const db::DbError e(QStringLiteral("x"), c.code, QString::fromLatin1(c.sqlState),
                            QString::fromLatin1(c.driverId));
        EXPECT_EQ(db::isLockConflict(e), c.lockConflict) << c.code << " " << c.driverId;
        EXPECT_EQ(db::isConnectionLost(e), c.connectionLost) << c.code << " " << c.driverId;
    }
}
