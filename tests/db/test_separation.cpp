// The separation against the private server: the checks of the attachment table, the copies
// taken only while no server holds the main database, the archive that is never replaced, the
// drop that refuses when someone else works on the tables, the rebuild of the reduced main
// database and the kd.ini entry, with every box and Memo1 line on the way.

#include "app/ErrorGuard.h"
#include "data/udmDorvak.h"
#include "maintenance/Separation.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/os/Clock.h"
#include "platform/os/DatabaseFileLock.h"
#include "platform/os/FileOps.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Memo.h"
#include "platform/ui/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "useful/uUseful.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

// The rows of every table the fixture fills, without the two attachment tables, and those two.
const QString kOtherRowsSql = QStringLiteral("set list on;\n"
                                             "select * from part order by part_id;\n"
                                             "select * from pskv order by pskv_id;\n"
                                             "select * from pskt order by pskt_id;\n"
                                             "select * from intf order by intf_id;\n"
                                             "select * from ids order by ids_tablename;\n"
                                             "select * from logt order by logt_id;\n"
                                             "select * from slog order by slog_id;\n"
                                             "select * from csop order by csop_id;\n"
                                             "select * from cspa order by cspa_id;\n");
const QString kAttachmentRowsSql =
    QStringLiteral("set list on;\n"
                   "select ikts_id, ikts_iktatoszam, ikts_filename, octet_length(ikts_blob) as len, "
                   "hash(ikts_blob) as h from ikts order by ikts_id;\n"
                   "select kezbblob_id, kezbblob_pskt_id, octet_length(kezbblob_blob) as len, "
                   "hash(kezbblob_blob) as h from kezbblob order by kezbblob_id;\n");

QString otherRows(const QString& database)
{
    return testenv::isql(database, kOtherRowsSql);
}
QString attachmentRows(const QString& database)
{
    return testenv::isql(database, kAttachmentRowsSql);
}
/// The attachment tables the database has, upper case, in order.
QStringList attachmentTables(const QString& database)
{
    const QString out =
        testenv::isql(database, QStringLiteral("set heading off;\nselect trim(rdb$relation_name) "
                                               "from rdb$relations where rdb$relation_name in "
                                               "('IKTS', 'KEZBBLOB') order by 1;\n"));
    QStringList tables;
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            tables << line.trimmed();
    return tables;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

/// Memo1 with a hand in it: a line that holds a given text runs the test's action once,
/// so a test can do what another program would do at that very moment.
class HookMemo final : public ui::Memo
{
public:
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override
    {
        m_lines << line;
        for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
            if (line.contains(it->first)) {
                auto action = std::move(it->second);
                m_hooks.erase(it);
                action();
                break;
            }
        }
    }
    QStringList lines() const override { return m_lines; }
    void onLine(const QString& start, std::function<void()> action) { m_hooks[start] = std::move(action); }
    void clearHooks() { m_hooks.clear(); }

private:
    QStringList m_lines;
    std::map<QString, std::function<void()>> m_hooks;
};

/// Another program attached to a database: isql-fb, which stays until it is stopped.
class OtherProgram final
{
public:
    explicit OtherProgram(const QString& database)
    {
        m_p.start(QStringLiteral("isql-fb"),
                  {QStringLiteral("-q"), QStringLiteral("-user"), testenv::user(),
                   QStringLiteral("-password"), testenv::password(), testenv::serverPath(database)});
        EXPECT_TRUE(m_p.waitForStarted(10000));
        // Its answer shows that the attachment exists.
        m_p.write("select 'csatlakozva' from rdb$database;\n");
        while (!m_p.readAllStandardOutput().contains("csatlakozva") && m_p.state() == QProcess::Running)
            m_p.waitForReadyRead(10000);
    }
    ~OtherProgram()
    {
        m_p.write("quit;\n");
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(10000))
            m_p.kill();
    }

private:
    QProcess m_p;
};

const QString kChecking = QStringLiteral("IKTS tábla ellenőrzése");
const QString kExists = QStringLiteral("IKTS tábla létezik");
const QString kCopying = QStringLiteral("Adatbázis másolat készítése");
const QString kNoIkts = QStringLiteral("Nem sikerült megnyitni az IKTS táblát, a folyamat leáll.");
const QString kDone =
    QStringLiteral("A szétválasztás megtörtént. A kd.ini-ben az archiv adatbázis bejegyzésre került!");
const QString kArchiveMade = QStringLiteral("Az archiv adatbázis elkészült: ");
const QString kStopped = QStringLiteral("A szétválasztást megszakította a felhasználó.");

class SeparationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testenv::ensureApplication();
        s_templates = new testenv::TempDir;
        s_mainTemplate = s_templates->file(QStringLiteral("main.fdb"));
        s_archiveTemplate = s_templates->file(QStringLiteral("archive.fdb"));
        testenv::createMainDatabase(s_mainTemplate);
        testenv::createArchiveDatabase(s_archiveTemplate);
        s_otherRows = otherRows(s_mainTemplate);
        s_attachmentRows = attachmentRows(s_mainTemplate);
    }
    static void TearDownTestSuite()
    {
        testenv::dropDatabase(s_mainTemplate);
        testenv::dropDatabase(s_archiveTemplate);
        delete s_templates;
    }
    void SetUp() override { os::Clock::setFixed(m_now); }
    void TearDown() override
    {
        os::StopRequest::clear();
        m_memo.clearHooks();
        m_dm.reset();
        os::Clock::setFixed(std::nullopt);
    }

    /// A fresh main database in a fresh folder, kd.ini naming it (and `archiveLine`, a whole
    /// line of kd.ini, when given) and a connected data module.
    void start(const QString& archiveLine = {})
    {
        m_dm.reset();
        m_dialogs.clear();
        m_folder = std::make_unique<testenv::TempDir>();
        m_main = m_folder->file(QStringLiteral("posta.fdb"));
        ASSERT_TRUE(testenv::copyDatabaseFile(s_mainTemplate, m_main));
        m_ini = QStringLiteral("; Kovador beállításai\r\n[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\n"
                               "port=%1\r\nuser_name=SYSDBA\r\npassword=%2\r\ndatabaseplace=%3\r\n%4"
                               "[kdservice]\r\nkey=érték\r\n")
                    .arg(testenv::port(), testenv::password(), m_main, archiveLine)
                    .toUtf8();
        writeBytes(iniPath(), m_ini);
        m_dm = std::make_unique<TdmDorvak>(m_program.path());
        ASSERT_TRUE(m_dm->ADOConnection());
        ASSERT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        m_memo.clear();
        m_memo.clearHooks();
        m_dm->Memo1Sink = &m_memo;
        m_dm->restoreLockPatience = std::chrono::milliseconds(2000);
    }

    /// Runs the separation through the general error box, as the window does; true when
    /// nothing escaped. A held file is waited for only briefly.
    bool separate(bool* done = nullptr,
                  std::chrono::milliseconds lockPatience = std::chrono::milliseconds(300))
    {
        m_state = {};
        return app::guarded([&] {
            const bool d = maintenance::Szetvalasztas(*m_dm, m_memo, m_state, lockPatience);
            if (done)
                *done = d;
        });
    }

    QString iniPath() const { return m_program.file(QStringLiteral("kd.ini")); }
    QString stamp() const { return TimeStamp(m_now); }
    QString safety() const { return m_folder->file(QStringLiteral("div_kd_mentes") + stamp() + ".gdb"); }
    QString archive() const { return m_folder->file(QStringLiteral("kd_archive.gdb")); }
    QString backup() const { return m_folder->file(QStringLiteral("div_dorvak") + stamp() + ".gbk"); }
    QString oldMain() const { return m_folder->file(QStringLiteral("div_posta") + stamp() + "_old.gdb"); }
    QStringList files() const
    {
        return QDir(m_folder->path()).entryList(QDir::Files | QDir::System, QDir::Name);
    }
    QStringList names(std::initializer_list<QString> paths) const
    {
        QStringList n;
        for (const QString& p : paths)
            n << QFileInfo(p).fileName();
        n.sort();
        return n;
    }
    bool allClosed() const
    {
        return !m_dm->fdcnPOSTA.isOpen() && !m_dm->fdcnArchive.isOpen() && !m_dm->adocKD.isOpen() &&
               !m_dm->adocArchive.isOpen();
    }
    /// The main database holds everything it held before.
    void expectMainWhole()
    {
        EXPECT_EQ(attachmentTables(m_main),
                  (QStringList{QStringLiteral("IKTS"), QStringLiteral("KEZBBLOB")}));
        EXPECT_EQ(otherRows(m_main), s_otherRows);
        EXPECT_EQ(attachmentRows(m_main), s_attachmentRows);
    }
    /// A full copy of the main database as it was.
    void expectFullCopy(const QString& path)
    {
        EXPECT_EQ(otherRows(path), s_otherRows);
        EXPECT_EQ(attachmentRows(path), s_attachmentRows);
    }

    static inline testenv::TempDir* s_templates = nullptr;
    static inline QString s_mainTemplate;
    static inline QString s_archiveTemplate;
    static inline QString s_otherRows;
    static inline QString s_attachmentRows;

    const QDateTime m_now{QDate(2026, 6, 7), QTime(8, 9, 10)};
    testenv::TempDir m_program;
    std::unique_ptr<testenv::TempDir> m_folder;
    QString m_main;
    QByteArray m_ini;
    HookMemo m_memo;
    maintenance::DatabaseState m_state;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
};

TEST_F(SeparationTest, TheAttachmentTableIsCheckedBeforeAnythingIsCopied)
{
    struct Case
    {
        const char* what;
        bool connected;
        const char* sql; ///< run on the main database first
        bool exists;
    };
    const Case cases[] = {
        {"the table is there", true, nullptr, true},
        {"the table is there without rows", true, "delete from kezbblob; delete from ikts; commit;", true},
        {"the table is missing", true, "drop table ikts; commit;", false},
        {"the data module never connected", false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        if (c.sql) {
            testenv::isql(m_main, QString::fromUtf8(c.sql));
        }
        if (!c.connected)
            m_dm->bConnection = false;
        EXPECT_EQ(maintenance::IsIKTSExist(*m_dm), c.exists);
        // The check keeps nothing of the table in use: another attachment can drop it at once.
        EXPECT_FALSE(m_dm->adoqTemp.isOpen());
        if (c.exists) {
            testenv::isql(m_main, QStringLiteral("drop table kezbblob; drop table ikts; commit;"));
            EXPECT_TRUE(attachmentTables(m_main).isEmpty());
        }
        if (c.exists)
            continue;
        // Without it the separation stops at its first box, with nothing copied or closed.
        m_memo.clear();
        bool done = true;
        EXPECT_TRUE(separate(&done));
        EXPECT_FALSE(done);
        EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information, kNoIkts, Buttons::Ok}}));
        EXPECT_EQ(m_memo.lines(), QStringList{kChecking});
        EXPECT_EQ(files(), QStringList{QStringLiteral("posta.fdb")});
        EXPECT_FALSE(m_state.disconnected);
        EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
    }
}

TEST_F(SeparationTest, TheDropTakesBothTablesOrNeither)
{
    struct Case
    {
        const char* what;
        bool connected;
        const char* sql; ///< run on the main database first
        bool holdCursor; ///< another attachment reads ikts meanwhile
        bool dropped;
        QStringList left; ///< the attachment tables afterwards
    };
    const QStringList both{QStringLiteral("IKTS"), QStringLiteral("KEZBBLOB")};
    const Case cases[] = {
        {"nothing in the way", true, nullptr, false, true, {}},
        {"not connected", false, nullptr, false, false, both},
        {"kezbblob missing", true, "drop table kezbblob; commit;", false, false, {QStringLiteral("IKTS")}},
        {"ikts read by another attachment", true, nullptr, true, false, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        if (c.sql) {
            testenv::isql(m_main, QString::fromUtf8(c.sql));
        }
        // The data module's own general queries have just read the table.
        ASSERT_TRUE(maintenance::IsIKTSExist(*m_dm));
        m_dm->adoqTemp2.setSql(QStringLiteral("select count(*) from ikts"));
        m_dm->adoqTemp2.open();
        if (!c.connected)
            m_dm->bConnection = false;
        db::Connection other;
        db::Query reading(&other);
        if (c.holdCursor) {
            other.setParams(testenv::params(m_main));
            reading.setSql(QStringLiteral("select ikts_id from ikts"));
            reading.open();
        }
        QString failure;
        EXPECT_EQ(maintenance::DropIKTS(*m_dm, &failure, 1), c.dropped);
        EXPECT_EQ(failure.isEmpty(), c.dropped || !c.connected) << failure.toStdString();
        reading.close();
        other.close();
        EXPECT_EQ(attachmentTables(m_main), c.left);
        EXPECT_EQ(otherRows(m_main), s_otherRows);
    }
}

TEST_F(SeparationTest, SplitsOffTheArchiveRebuildsTheMainDatabaseAndRecordsTheArchive)
{
    struct Case
    {
        const char* what;
        QString archiveLine; ///< kd.ini's archive entry before
    };
    const Case cases[] = {
        {"no archive configured before", QString()},
        {"an archive configured before", QStringLiteral("archive_databasePlace=%1\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier archive of its own, which the new one takes the place of in kd.ini.
        const testenv::TempDir earlier;
        const QString earlierArchive = earlier.file(QStringLiteral("regi_archiv.fdb"));
        if (!c.archiveLine.isEmpty()) {
            ASSERT_TRUE(testenv::copyDatabaseFile(s_archiveTemplate, earlierArchive));
        }
        start(c.archiveLine.isEmpty() ? QString() : c.archiveLine.arg(earlierArchive));
        // What the operator would find while the closing box is up.
        bool closedAtTheBox = false;
        m_dialogs.setOnBox([&](const Box&) { closedAtTheBox = allClosed(); });
        bool done = false;
        EXPECT_TRUE(separate(&done));
        m_dialogs.setOnBox({});
        EXPECT_TRUE(done);
        EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information, kDone, Buttons::Ok}}));
        EXPECT_TRUE(closedAtTheBox);
        EXPECT_TRUE(m_state.reconnectable());

        const QStringList log = m_memo.lines();
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log.mid(0, 3), (QStringList{kChecking, kExists, kCopying}));
        EXPECT_TRUE(log.contains(kArchiveMade + archive()));
        EXPECT_GE(log.filter(QStringLiteral("gbak:closing file, committing, and finishing")).size(), 1);
        EXPECT_GE(log.filter(QStringLiteral("restoring data for table")).size(), 1);
        EXPECT_EQ(log.filter(QStringLiteral("rekord ellenőrizve: ") + m_main).size(), 1)
            << log.join('\n').toStdString();

        EXPECT_EQ(files(), names({m_main, safety(), archive(), backup(), oldMain()}));
        // The archive and the safety copy hold everything; the main database all but the two
        // tables, and it is a new file: the restore's, not the one the tables were dropped from.
        expectFullCopy(archive());
        expectFullCopy(safety());
        EXPECT_TRUE(attachmentTables(m_main).isEmpty());
        EXPECT_EQ(otherRows(m_main), s_otherRows);
        EXPECT_TRUE(attachmentTables(oldMain()).isEmpty());
        EXPECT_FALSE(os::sameFile(m_main, oldMain()));

        // kd.ini names the archive, every other line as it was; the next connection opens it.
        const QByteArray ini = readBytes(iniPath());
        EXPECT_TRUE(ini.contains((QStringLiteral("=") + archive() + QStringLiteral("\r\n")).toUtf8()))
            << ini.toStdString();
        EXPECT_TRUE(ini.startsWith("; Kovador beállításai\r\n[database]\r\ndbtype=FB\r\n"));
        EXPECT_TRUE(ini.endsWith("[kdservice]\r\nkey=érték\r\n"));
        EXPECT_FALSE(ini.contains(earlierArchive.toUtf8()));
        // The data module keeps the old place until the settings are read again.
        EXPECT_EQ(m_dm->archive_databasePlace, c.archiveLine.isEmpty() ? m_main : earlierArchive);
        ASSERT_TRUE(m_dm->ADOConnection());
        EXPECT_EQ(m_dm->archive_databasePlace, archive());
        db::Query q(&m_dm->fdcnArchive);
        q.setSql(QStringLiteral("select count(*) from ikts"));
        q.open();
        EXPECT_EQ(q.value(0).toInt(), 2);
        q.close();
        m_dm->ADODisconnection();

        // A second run finds no attachment table and stops at once.
        m_dialogs.clear();
        const QStringList before = files();
        EXPECT_TRUE(separate(&done));
        EXPECT_FALSE(done);
        EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information, kNoIkts, Buttons::Ok}}));
        EXPECT_EQ(files(), before);
        if (!c.archiveLine.isEmpty())
            testenv::dropDatabase(earlierArchive);
    }
}

TEST_F(SeparationTest, ALeftOverArchiveIsNeverReplaced)
{
    struct Case
    {
        const char* what;
        bool link; ///< a link that points nowhere instead of a file
    };
    for (const Case& c : {Case{"a file", false}, Case{"a link to nothing", true}}) {
        SCOPED_TRACE(c.what);
        start();
        if (c.link) {
            ASSERT_TRUE(QFile::link(m_folder->file(QStringLiteral("nincs.gdb")), archive()));
        } else {
            writeBytes(archive(), "egy korábbi archiv adatbázis");
        }
        bool done = true;
        EXPECT_TRUE(separate(&done));
        EXPECT_FALSE(done);
        EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join('|').toStdString();
        EXPECT_EQ(
            m_memo.lines(),
            (QStringList{kChecking, kExists, kCopying,
                         QStringLiteral("Az archiv adatbázis már létezik, nem írjuk felül: ") + archive()}));
        if (c.link) {
            EXPECT_TRUE(QFileInfo(archive()).isSymLink());
            EXPECT_FALSE(QFile::exists(m_folder->file(QStringLiteral("nincs.gdb"))));
        } else {
            EXPECT_EQ(readBytes(archive()), QByteArray("egy korábbi archiv adatbázis"));
        }
        // The safety copy was made; the main database is as it was; the connections can be
        // opened again, and kd.ini has not changed.
        EXPECT_EQ(files(), names({m_main, safety(), archive()}));
        expectFullCopy(safety());
        expectMainWhole();
        EXPECT_TRUE(m_state.reconnectable());
        EXPECT_EQ(readBytes(iniPath()), m_ini);
    }
}

TEST_F(SeparationTest, AMainDatabaseHeldOpenElsewhereIsNeitherCopiedNorRenamed)
{
    start();
    db::Connection holder;
    holder.setParams(testenv::params(m_main));
    holder.open();
    bool done = true;
    EXPECT_TRUE(separate(&done));
    EXPECT_FALSE(done);
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join('|').toStdString();
    EXPECT_EQ(m_memo.lines(),
              (QStringList{kChecking, kExists, kCopying,
                           QStringLiteral("Várakozás, amíg a szerver elengedi az adatbázist: ") + m_main,
                           QStringLiteral("Az adatbázist még nyitva tartja egy kapcsolat, ezért nem készült "
                                          "másolat: ") +
                               m_main}));
    EXPECT_EQ(files(), QStringList{QStringLiteral("posta.fdb")});
    EXPECT_TRUE(m_state.reconnectable());
    // The other attachment still works, and nothing is lost.
    db::Query q(&holder);
    q.setSql(QStringLiteral("select count(*) from ikts"));
    q.open();
    EXPECT_EQ(q.value(0).toInt(), 2);
    q.close();
    holder.close();
    expectMainWhole();
    EXPECT_EQ(readBytes(iniPath()), m_ini);
}

TEST_F(SeparationTest, AServerLingeringOnTheClosedDatabaseIsWaitedFor)
{
    start();
    // The server keeps the file open two seconds after the last detach, also the restored one.
    m_dm->ADODisconnection();
    testenv::isql(m_main, QStringLiteral("alter database set linger to 2;\ncommit;\n"));
    m_dm->restoreLockPatience = std::chrono::seconds(20);
    ASSERT_TRUE(m_dm->ADOConnection());
    bool done = false;
    EXPECT_TRUE(separate(&done, std::chrono::seconds(20)));
    EXPECT_TRUE(done);
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information, kDone, Buttons::Ok}}));
    // Once before the copies and once before the rename.
    EXPECT_EQ(
        m_memo.lines().count(QStringLiteral("Várakozás, amíg a szerver elengedi az adatbázist: ") + m_main),
        2)
        << m_memo.lines().join('\n').toStdString();
    expectFullCopy(archive());
    expectFullCopy(safety());
    EXPECT_TRUE(attachmentTables(m_main).isEmpty());
    EXPECT_EQ(otherRows(m_main), s_otherRows);
}

TEST_F(SeparationTest, NoTableIsDroppedWhenSomeoneElseWorksOnTheMainDatabaseAfterTheCopy)
{
    struct Case
    {
        const char* what;
        bool stayAttached; ///< another program attaches and stays (else a change is made and left)
        const char* sql;
        QString line; ///< Memo1's reason
    };
    const Case cases[] = {
        {"another program attached", true, nullptr,
         QStringLiteral(
             "Az adatbázishoz más program is kapcsolódik (1 kapcsolat), a táblák nem törölhetők: ")},
        {"a row added to ikts", false, "insert into ikts values (3, 'IKT-3', 'új.pdf', 'PDF-3')",
         QStringLiteral("A(z) IKTS tábla megváltozott a másolat készítése óta, a táblák nem törölhetők: ")},
        {"a row of kezbblob changed", false,
         "update kezbblob set kezbblob_blob = 'MÁS' where kezbblob_id = 1",
         QStringLiteral(
             "A(z) KEZBBLOB tábla megváltozott a másolat készítése óta, a táblák nem törölhetők: ")},
        {"a row of ikts removed", false, "delete from ikts where ikts_id = 2",
         QStringLiteral("A(z) IKTS tábla megváltozott a másolat készítése óta, a táblák nem törölhetők: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        std::unique_ptr<OtherProgram> other;
        QString rowsAfterChange;
        // The moment the copies are made and the lock is let go.
        m_memo.onLine(kArchiveMade, [&] {
            if (c.stayAttached) {
                other = std::make_unique<OtherProgram>(m_main);
                return;
            }
            db::Connection writer;
            writer.setParams(testenv::params(m_main));
            db::Query q(&writer);
            q.setSql(QString::fromUtf8(c.sql));
            q.execute();
            writer.close();
        });
        bool done = true;
        EXPECT_TRUE(separate(&done));
        EXPECT_FALSE(done);
        other.reset();
        EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join('|').toStdString();
        const QStringList log = m_memo.lines();
        ASSERT_GE(log.size(), 2);
        EXPECT_EQ(log.mid(log.size() - 2),
                  (QStringList{c.line + m_main,
                               QStringLiteral("A szétválasztás leállt, a fő adatbázis nem változott. Az "
                                              "elkészült archiv másolat törölhető: ") +
                                   archive()}));
        // Both tables stay, with the other program's change; the copies are there; kd.ini is as it was.
        EXPECT_EQ(attachmentTables(m_main),
                  (QStringList{QStringLiteral("IKTS"), QStringLiteral("KEZBBLOB")}));
        EXPECT_EQ(otherRows(m_main), s_otherRows);
        EXPECT_EQ(attachmentRows(m_main) == s_attachmentRows, c.stayAttached);
        expectFullCopy(archive());
        EXPECT_EQ(files(), names({m_main, safety(), archive()}));
        EXPECT_EQ(readBytes(iniPath()), m_ini);
    }
}

TEST_F(SeparationTest, ARefusedRenameNamesTheFileAndTheReasonAndKeepsTheDatabase)
{
    start();
    // Another program attaches while the reduced database is being backed up.
    db::Connection holder;
    m_memo.onLine(QStringLiteral("gbak:closing file, committing, and finishing"), [&] {
        holder.setParams(testenv::params(m_main));
        holder.open();
    });
    bool done = true;
    EXPECT_TRUE(separate(&done));
    EXPECT_FALSE(done);
    holder.close();
    // The box ends with the system's code; where the tables and the backup are is in the log.
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{{BoxKind::Message,
                                 QStringLiteral("Posta.gdb rename failed with error : %1").arg(EWOULDBLOCK),
                                 Buttons::Ok}}));
    const QStringList log = m_memo.lines();
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(
        log.mid(log.size() - 4),
        (QStringList{QStringLiteral("Nem sikerült az adatbázis átnevezése:") + m_main,
                     QStringLiteral("A fájlt még nyitva tartja egy kapcsolat. A rendszer válasza: ") +
                         systemText(EWOULDBLOCK),
                     QStringLiteral("Az ikts és kezbblob tábla az archiv adatbázisban van: ") + archive(),
                     QStringLiteral("A mentés: ") + backup()}));
    EXPECT_TRUE(m_state.reconnectable());
    // The reduced database stays under its own name; the archive holds the tables.
    EXPECT_EQ(files(), names({m_main, safety(), archive(), backup()}));
    EXPECT_TRUE(attachmentTables(m_main).isEmpty());
    EXPECT_EQ(otherRows(m_main), s_otherRows);
    expectFullCopy(archive());
    EXPECT_EQ(readBytes(iniPath()), m_ini);
}

TEST_F(SeparationTest, AFailedRestoreLeavesTheReducedDatabaseAsideAndKdIniAsItWas)
{
    start();
    // Something takes the database's name while the restore runs.
    m_memo.onLine(QStringLiteral("gbak:restoring data for table"),
                  [&] { writeBytes(m_main, "nem adatbázis"); });
    bool done = true;
    EXPECT_FALSE(separate(&done));
    ASSERT_EQ(m_dialogs.boxes().size(), 1u);
    const Box& box = m_dialogs.boxes()[0];
    EXPECT_EQ(box.kind, BoxKind::Error);
    EXPECT_TRUE(box.text.contains(oldMain())) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(backup())) << box.text.toStdString();
    EXPECT_EQ(m_state.movedAway, QStringList{m_main});
    EXPECT_FALSE(m_state.reconnectable());
    EXPECT_EQ(readBytes(m_main), QByteArray("nem adatbázis"));
    EXPECT_TRUE(attachmentTables(oldMain()).isEmpty());
    EXPECT_EQ(otherRows(oldMain()), s_otherRows);
    expectFullCopy(archive());
    EXPECT_TRUE(QFile::exists(backup()));
    EXPECT_EQ(readBytes(iniPath()), m_ini);
}

TEST_F(SeparationTest, AKdIniThatCannotBeWrittenIsSaid)
{
    start();
    ASSERT_TRUE(QFile::setPermissions(iniPath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    bool done = false;
    EXPECT_TRUE(separate(&done));
    EXPECT_TRUE(done);
    EXPECT_EQ(m_dialogs.boxes(),
              (std::vector<Box>{
                  {BoxKind::Error,
                   QStringLiteral("A szétválasztás megtörtént, de a kd.ini-be nem sikerült bejegyezni "
                                  "az archiv adatbázist: ") +
                       archive() + QStringLiteral("\r\nA beállítási fájl: ") + iniPath(),
                   Buttons::Ok}}));
    EXPECT_EQ(readBytes(iniPath()), m_ini);
    EXPECT_TRUE(attachmentTables(m_main).isEmpty());
    expectFullCopy(archive());
    QFile::setPermissions(iniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(SeparationTest, AnArchivePathKdIniCannotHoldStopsItBeforeAnythingIsCopied)
{
    start();
    // kd.ini has been rewritten in Windows-1250 since the connection, and the database lies in
    // a folder of Cyrillic letters: the archive's path could only be written with "?" in it.
    QByteArray win1250 = m_ini;
    win1250.replace(QStringLiteral("érték").toUtf8(), QByteArray("\xE9rt\xE9k"));
    writeBytes(iniPath(), win1250);
    const QString folder = m_folder->file(QStringLiteral("архив"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString main = folder + QStringLiteral("/posta.fdb");
    ASSERT_TRUE(QFile::copy(m_main, main));
    m_dm->databaseplace = main;
    bool done = true;
    EXPECT_TRUE(separate(&done));
    EXPECT_FALSE(done);
    ASSERT_EQ(m_dialogs.boxes().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    const Box& box = m_dialogs.boxes().front();
    EXPECT_EQ(box.kind, BoxKind::Error);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("A szétválasztás nem indult el: A(z) [database] "
                                                   "archive_databaseplace beállítás értéke (") +
                                    folder + QStringLiteral("/kd_archive.gdb) nem írható")))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(iniPath()));
    EXPECT_EQ(readBytes(iniPath()), win1250);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("posta.fdb")});
    EXPECT_EQ(files(), QStringList{QStringLiteral("posta.fdb")});
    EXPECT_TRUE(m_dm->fdcnPOSTA.isOpen());
}

TEST_F(SeparationTest, AStopUndoesTheStepItInterruptsAndEndsTheSeparation)
{
    struct Case
    {
        const char* what;
        QString line; ///< the Memo1 line at which the operator stops
        bool dropped; ///< the tables were gone from the main database when the stop came
    };
    const Case cases[] = {
        {"during the safety copy", kCopying, false},
        {"during the archive copy", QStringLiteral("Archiv adatbázis másolása: "), false},
        {"during the backup of the reduced database", QStringLiteral("writing data for table"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        m_memo.onLine(c.line, [] { os::StopRequest::request(); });
        bool done = true;
        // Through the window's guard: a stop is no error, and no box follows.
        EXPECT_FALSE(separate(&done));
        os::StopRequest::clear();
        EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join('|').toStdString();
        const QStringList log = m_memo.lines();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.back(), kStopped) << log.join('\n').toStdString();
        // kd.ini as it was; every database under its own name, no temporary file beside them.
        EXPECT_EQ(readBytes(iniPath()), m_ini);
        if (!c.dropped) {
            EXPECT_EQ(files(), names({m_main}));
            expectMainWhole();
            EXPECT_TRUE(m_state.reconnectable());
            continue;
        }
        EXPECT_TRUE(log.contains(QStringLiteral("A mentést megszakította a felhasználó.")));
        EXPECT_EQ(files(), names({m_main, safety(), archive()}));
        EXPECT_TRUE(m_state.movedAway.isEmpty());
        // Every row once: the attachments in the archive alone, the rest in both as before.
        EXPECT_TRUE(attachmentTables(m_main).isEmpty());
        EXPECT_EQ(otherRows(m_main), s_otherRows);
        expectFullCopy(archive());
        expectFullCopy(safety());
        // The server's backup is not at work on it any more.
        EXPECT_EQ(testenv::serviceAttachments(m_main), 0);
        // As Memo1 says, a new run enters the archive in kd.ini.
        m_dialogs.clear();
        EXPECT_TRUE(separate(&done));
        EXPECT_TRUE(done);
        EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information, kDone, Buttons::Ok}}));
        EXPECT_TRUE(QString::fromUtf8(readBytes(iniPath()))
                        .contains(QStringLiteral("archive_databaseplace=") + archive()));
    }
}

TEST_F(SeparationTest, TheDropAndTheRebuildCannotBeStopped)
{
    start();
    // Whenever the separation says it can't be stopped now, the operator tries all the same.
    std::vector<bool> told;
    const auto before = os::StopRequest::setStoppableListener([&](bool stoppable) {
        told.push_back(stoppable);
        if (!stoppable)
            os::StopRequest::request();
    });
    bool done = false;
    EXPECT_TRUE(separate(&done));
    os::StopRequest::setStoppableListener(before);
    EXPECT_TRUE(done);
    // The drop, then the rename, the restore and the kd.ini entry.
    EXPECT_EQ(told, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(m_dialogs.boxes(), (std::vector<Box>{{BoxKind::Information, kDone, Buttons::Ok}}));
    EXPECT_NE(m_memo.lines().back(), kStopped);
    EXPECT_EQ(files(), names({m_main, safety(), archive(), backup(), oldMain()}));
    EXPECT_TRUE(attachmentTables(m_main).isEmpty());
    EXPECT_EQ(otherRows(m_main), s_otherRows);
    expectFullCopy(archive());
}

} // namespace
