// The connection routine of the data module against the private server.

#include "data/udmDorvak.h"
#include "platform/db/ErrorSentences.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

using ui::BoxKind;

namespace {

class DataModuleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_db = new testenv::KovadorDatabases; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }

    /// kd.ini in the program folder of this test, section "database" only.
    void writeIni(const QString& body)
    {
        // WriteOnly truncates, so a second call in the same test replaces the settings as a whole.
        // The file is flushed and closed when f goes out of scope, before the caller starts the
        // module.
        QFile f(m_folder.file(QStringLiteral("kd.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
    }
    QString goodIni(const QString& extra = {}) const
    {
        // The four values go in through one arg() call, which substitutes in a single pass: a
        // percent sign in the password or in a path is not taken for a place marker.
        return QStringLiteral("[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\n"
                              "user_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\n"
                              "archive_databasePlace=%4\r\n")
                   .arg(testenv::port(), testenv::password(), s_db->main, s_db->archive) +
               extra;
    }
    /// The same settings with some keys replaced (key -> new value, empty value kept).
    QString iniWith(std::initializer_list<std::pair<const char*, QString>> changes) const
    {
        // The text ends in a line break, so the last of the nine pieces is empty. A key appended
        // later therefore follows a blank line, still inside [database] because no other section
        // comes after it.
        QStringList lines = goodIni().split(QStringLiteral("\r\n"));
        for (const auto& [key, value] : changes) {
            bool found = false;
            // The whole name before the first equals sign is compared, so "databaseplace" does not
            // also hit "archive_databasePlace".
            for (QString& l : lines)
                if (l.section(QLatin1Char('='), 0, 0).compare(QLatin1String(key), Qt::CaseInsensitive) == 0) {
                    // An empty value leaves "port=" in the file: the key is there with nothing
                    // after it, which is a different case from a missing key.
                    l = QLatin1String(key) + QLatin1Char('=') + value;
                    found = true;
                }
            // goodIni has no vendorlib, for example, so changing it adds a line instead of
            // replacing one.
            if (!found)
                lines << QLatin1String(key) + QLatin1Char('=') + value;
        }
        return lines.join(QStringLiteral("\r\n"));
    }

    // Shared by all tests of the suite, so a test that changed its rows would be felt by the later
    // ones. Cases that need a missing database name a path beside it instead.
    static inline testenv::KovadorDatabases* s_db = nullptr;
    testenv::TempDir m_folder;
    // Never handed to the module: the boxes that ADOConnection shows are collected here while this
    // object lives.
    ui::ScriptedDialogs m_dialogs;
};

TEST_F(DataModuleTest, GoodSettingsOpenEveryConnectionSilently)
{
    writeIni(goodIni());
    TdmDorvak dm(m_folder.path());
    EXPECT_TRUE(dm.ADOConnection());
    EXPECT_TRUE(dm.bConnection);
    EXPECT_TRUE(dm.fdcnPOSTA.isOpen());
    EXPECT_TRUE(dm.fdcnArchive.isOpen());
    EXPECT_TRUE(dm.adocKD.isOpen());
    EXPECT_TRUE(dm.adocArchive.isOpen());
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // The string is compared as a whole, so its spacing and the order of its parts count too.
    // Server and path are joined in Dbname, and the port from kd.ini does not appear in it.
    EXPECT_EQ(
        dm.sConnection,
        QStringLiteral("Provider=MSDASQL.1;OLE DB Services = -2; Extended Properties=\"Driver={Firebird/"
                       "InterBase(r) driver};PWD=%1;UID=SYSDBA;Charset=WIN1250;Dialect=3;Pooling=true;"
                       "Dbname=127.0.0.1:%2\"")
            .arg(testenv::password(), s_db->main));
    // The main connection speaks WIN1250: Hungarian text arrives as the same characters.
    dm.adoqTemp.setSql(QStringLiteral("select part_nev from part where part_id = 2"));
    // This query stays open into the second run below, which is what makes the check after that
    // run tell something.
    dm.adoqTemp.open();
    EXPECT_EQ(dm.adoqTemp.value(0).toString(), QStringLiteral("Űrhajó Kft."));
    // Running the routine again while everything is open reconnects cleanly.
    EXPECT_TRUE(dm.ADOConnection());
    // The rerun closes the connections before opening them again, and the open dataset goes with
    // them. Callers must reopen their queries after a reconnect.
    EXPECT_FALSE(dm.adoqTemp.isOpen());
    dm.ADODisconnection();
    EXPECT_FALSE(dm.fdcnPOSTA.isOpen());
    EXPECT_FALSE(dm.adocKD.isOpen());
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(DataModuleTest, MainDatabaseUnreachableGivesOneMessageOfEachKindPerRun)
{
    struct Case
    {
        const char* what;
        QString ini;
        // Must appear somewhere in the first box of each run, in either letter case.
        const char* detail;
        db::ErrorKind kind; ///< the Hungarian sentence after the server's text
    };
    // No archive of its own, so the archive's OLE DB connection fails as well and the result is false.
    const Case cases[] = {
        {"wrong password",
         iniWith({{"password", QStringLiteral("n0tTheRightOne")}, {"archive_databasePlace", QString()}}),
         "password", db::ErrorKind::Login},
        {"missing database",
         iniWith({{"databaseplace", s_db->dir.file(QStringLiteral("nincs.fdb"))},
                  {"archive_databasePlace", QString()}}),
         "nincs.fdb", db::ErrorKind::None}, // the program's own Hungarian text, before the server
        {"vendorlib that is not the client",
         iniWith({{"vendorlib", QStringLiteral("/etc/hostname")}, {"archive_databasePlace", QString()}}),
         "Firebird kliens", db::ErrorKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder keeps boxes across cases, and the count of four below starts from zero.
        m_dialogs.clear();
        writeIni(c.ini);
        TdmDorvak dm(m_folder.path());
        EXPECT_FALSE(dm.ADOConnection());
        // The second run on the same module must report again, so a failure is not remembered and
        // passed over in silence.
        EXPECT_FALSE(dm.ADOConnection());
        // Fatal on purpose of the indexing below, which reads boxes 0 to 3 without another check.
        ASSERT_EQ(m_dialogs.boxes().size(), 4u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        for (int run = 0; run < 2; ++run) {
            // Each run leaves two boxes, the message on the main database and then the error: run
            // 0 reads 0 and 1, run 1 reads 2 and 3.
            const auto& fo = m_dialogs.boxes()[size_t(run * 2)];
            const auto& hiba = m_dialogs.boxes()[size_t(run * 2 + 1)];
            EXPECT_EQ(fo.kind, BoxKind::Message);
            EXPECT_TRUE(fo.text.startsWith(QStringLiteral("Fő adatbázis hiba:"))) << fo.text.toStdString();
            EXPECT_TRUE(fo.text.contains(QString::fromUtf8(c.detail), Qt::CaseInsensitive))
                << fo.text.toStdString();
            // Kind None has no sentence to look for, so those cases rest on the detail alone.
            if (c.kind != db::ErrorKind::None) {
                EXPECT_TRUE(fo.text.endsWith(QLatin1Char('\n') + db::errorSentence(c.kind)))
                    << fo.text.toStdString();
            }
            EXPECT_EQ(hiba.kind, BoxKind::Error);
            EXPECT_TRUE(hiba.text.startsWith(QStringLiteral("Hiba!: "))) << hiba.text.toStdString();
            // The first case's kd.ini holds this password; neither box may repeat it to the
            // operator.
            EXPECT_FALSE(fo.text.contains(QStringLiteral("n0tTheRightOne")));
            EXPECT_FALSE(hiba.text.contains(QStringLiteral("n0tTheRightOne")));
        }
        EXPECT_FALSE(dm.fdcnArchive.isOpen());
        // True although the result was false and the main database is closed: bConnection says
        // that the routine ran to its end, not that a connection is open.
        EXPECT_TRUE(dm.bConnection);
    }
}

TEST_F(DataModuleTest, TheArchivesOleDbConnectionAloneMakesTheResultTrue)
{
    // The archive keeps its good path, so its OLE DB connection opens and decides the result. A
    // caller that gets true must not conclude from it that adocKD is open.
    writeIni(iniWith({{"databaseplace", s_db->dir.file(QStringLiteral("nincs.fdb"))}}));
    TdmDorvak dm(m_folder.path());
    EXPECT_TRUE(dm.ADOConnection());
    EXPECT_FALSE(dm.adocKD.isOpen());
    EXPECT_TRUE(dm.adocArchive.isOpen());
    EXPECT_EQ(m_dialogs.boxes().size(), 2u);
}

TEST_F(DataModuleTest, ArchiveUnreachableLeavesTheRoutineBeforeTheOleDbConnections)
{
    writeIni(iniWith({{"archive_databasePlace", s_db->dir.file(QStringLiteral("nincs_archiv.fdb"))}}));
    TdmDorvak dm(m_folder.path());
    // A failing native archive connection is not turned into a box: the exception leaves
    // ADOConnection, with fdcnPOSTA already open and bConnection still false.
    EXPECT_THROW(dm.ADOConnection(), db::DbError);
    EXPECT_TRUE(dm.fdcnPOSTA.isOpen());
    EXPECT_FALSE(dm.adocKD.isOpen());
    EXPECT_FALSE(dm.adocArchive.isOpen());
    EXPECT_FALSE(dm.bConnection);
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(DataModuleTest, SettingsFallbacks)
{
    // Empty archive place: both pairs go to the main database. Empty port: 3050.
    writeIni(iniWith({{"archive_databasePlace", QString()}}));
    {
        TdmDorvak dm(m_folder.path());
        EXPECT_TRUE(dm.ADOConnection());
        // The fallback is written back into the field, so later readers of archive_databasePlace
        // see the main path and not the empty setting.
        EXPECT_EQ(dm.archive_databasePlace, s_db->main);
        EXPECT_EQ(dm.fdcnArchive.param(QStringLiteral("Database")), s_db->main);
    }
    writeIni(iniWith({{"port", QString()}}));
    {
        TdmDorvak dm(m_folder.path());
        // The result is ignored, because whether a server answers on the default port depends on
        // the machine; the parameter is set either way.
        dm.ADOConnection();
        EXPECT_EQ(dm.fdcnPOSTA.param(QStringLiteral("Port")), QStringLiteral("3050"));
    }
    // No kd.ini at all: localhost, 3050, Firebird, sysdba, the default password, no database.
    QFile::remove(m_folder.file(QStringLiteral("kd.ini")));
    {
        TdmDorvak dm(m_folder.path());
        EXPECT_FALSE(dm.ADOConnection());
        EXPECT_EQ(dm.servername, QStringLiteral("localhost"));
        EXPECT_EQ(dm.port, QStringLiteral("3050"));
        EXPECT_EQ(dm.dbtype, QStringLiteral("FB"));
        EXPECT_EQ(dm.user_name, QStringLiteral("sysdba"));
        EXPECT_EQ(dm.password, QStringLiteral(DORVAK_DEFAULT_PASSWORD));
        EXPECT_EQ(dm.databaseplace, QString());
    }
}

TEST_F(DataModuleTest, LetterCaseOfTheEngine)
{
    // Small letters open the native connections but build no OLE DB strings.
    writeIni(iniWith({{"dbtype", QStringLiteral("fb")}}));
    {
        TdmDorvak dm(m_folder.path());
        // The native pair opens, but the empty OLE DB strings make the last step fail, with a
        // single box for it.
        EXPECT_FALSE(dm.ADOConnection());
        EXPECT_TRUE(dm.fdcnPOSTA.isOpen());
        EXPECT_TRUE(dm.fdcnArchive.isOpen());
        EXPECT_TRUE(dm.sConnection.isEmpty());
        ASSERT_EQ(m_dialogs.texts().size(), 1);
        EXPECT_TRUE(m_dialogs.texts()[0].startsWith(QStringLiteral("Hiba!: ")));
        // ... unless an earlier run built them.
        writeIni(goodIni());
        EXPECT_TRUE(dm.ADOConnection());
        writeIni(iniWith({{"dbtype", QStringLiteral("fb")}}));
        // sConnection and its counterpart survive from the good run on the same object, so "fb"
        // now succeeds. The outcome depends on what this module ran before, not just on kd.ini.
        EXPECT_TRUE(dm.ADOConnection());
    }
    // The first "fb" run left a box behind, and the unknown engine must be counted from zero.
    m_dialogs.clear();
    // An unknown engine configures nothing; the empty strings fail once.
    writeIni(iniWith({{"dbtype", QStringLiteral("ORACLE")}}));
    {
        TdmDorvak dm(m_folder.path());
        EXPECT_FALSE(dm.ADOConnection());
        EXPECT_FALSE(dm.fdcnPOSTA.isOpen());
        EXPECT_EQ(m_dialogs.texts().size(), 1);
    }
}

TEST_F(DataModuleTest, MsSqlParametersAreBuiltAndOpeningIsAClearError)
{
    writeIni(QStringLiteral("[database]\ndbtype=MSSQL\nservername=sql01\nuser_name=kd\npassword=titok\n"
                            "databaseplace=KOVADOR\nOSAuthent=T\nencrypt=T\n"));
    TdmDorvak dm(m_folder.path());
    try {
        // The parameters are filled in before the open fails, and they outlive the exception, so
        // they can be compared afterwards.
        dm.ADOConnection();
        FAIL() << "opened";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("MSSQL")));
    }
    EXPECT_EQ(dm.vendorlib, QStringLiteral("n.a."));
    // The order of the list is checked as well. T in kd.ini becomes Yes here, and MARS=Yes appears
    // without any setting for it.
    EXPECT_EQ(dm.fdcnPOSTA.params(),
              (QStringList{QStringLiteral("DRIVERID=MSSQL"), QStringLiteral("database=KOVADOR"),
                           QStringLiteral("server=sql01"), QStringLiteral("OSAuthent=Yes"),
                           QStringLiteral("MARS=Yes"), QStringLiteral("Encrypt=Yes")}));
}

TEST_F(DataModuleTest, DisconnectingWhatWasNeverOpenShowsNothing)
{
    TdmDorvak dm(m_folder.path());
    // No kd.ini was written and ADOConnection never ran, so the call meets four connections that
    // were never configured.
    dm.ADODisconnection();
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

} // namespace
