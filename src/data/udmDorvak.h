#pragma once

#include "data/LockPatience.h"
#include "platform/db/Connection.h"
#include "platform/db/DriverLink.h"
#include "platform/db/OleDbConnection.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/db/fb/FbService.h"

#include <QString>

#include <chrono>

namespace ui {
class Memo;
class ProgressDisplay;
} // namespace ui

/// The data module: the settings read from kd.ini, every connection and shared dataset of
/// the program. Logic only; questions and messages go through the dialogs port.
class TdmDorvak final
{
public:
    /// `programFolder` is where kd.ini is read; the program always passes its own folder.
    explicit TdmDorvak(const QString& programFolder);
    ~TdmDorvak();
    TdmDorvak(const TdmDorvak&) = delete;
    TdmDorvak& operator=(const TdmDorvak&) = delete;

    /// Runs the connection routine once, ignoring its result (errors it lets through reach
    /// the caller, as at any other call).
    void DataModuleCreate();
    /// Closes the main OLE DB connection (end of the program).
    void DataModuleDestroy();

    /// Reads the section "database" of kd.ini and opens the connections. True when at least
    /// one of the two OLE DB connections opened. A failing archive connection (Firebird) or
    /// native connection (MSSQL) leaves the routine as an exception.
    bool ADOConnection();
    /// The first step of ADOConnection: reads the section "database" of kd.ini into the
    /// settings below, connecting nothing. Empty, or why kd.ini is no settings file.
    QString readSettings();
    /// Removes the temporary files a killed run left beside the configured databases (its
    /// half-written backups, half-restored databases), after waiting, window live, for a job
    /// the server still runs into one of them. Each line says what was removed or is left.
    QStringList removeLeftTemporaries();
    /// Closes every connection of the program: the main and archive connections, both OLE DB
    /// connections, and the pair the statistics report and the relocation open for themselves.
    void ADODisconnection();
    /// Closes the pair (fdcnKD, fdcnMELLEKLET) and every dataset on it. Never throws.
    void closePair() noexcept;

    /// Whether a backup may take the place of a file that already has its name.
    enum class ExistingBackup {
        Refuse, ///< the rule: a backup never replaces a file it did not make
        Replace ///< only for a backup the program keeps under a fixed name of its own
    };

    /// Backs up the database file `filenamefrom` into the one backup file `filenameto` through the
    /// service manager at "localhost" on `port`, as "sysdba" with `password`, verbose. Every
    /// line of the server goes to ibbsKDProgress while the call runs; the window stays live.
    /// The server writes into a temporary name beside `filenameto`, which takes the final name
    /// only once the server reports success; on failure it is removed. A `filenameto` that
    /// exists is refused before the server is asked, unless `existing` is Replace.
    /// `memo1` is not used. `onLine`, when given, sees every line after ibbsKDProgress (the
    /// progress of the page). A failure of the service is thrown with the server's text.
    bool BackupDatabase(const QString& filenamefrom, const QString& filenameto, ui::Memo* memo1,
                        ExistingBackup existing = ExistingBackup::Refuse,
                        const db::ServiceLineCallback& onLine = {});
    /// The backup of BackupDatabase through the service manager `target`; its lines go to
    /// `onLine` only.
    void BackupThrough(const db::ServiceTarget& target, const QString& filenamefrom,
                       const QString& filenameto, ExistingBackup existing,
                       const db::ServiceLineCallback& onLine);
    /// Restores the backup file `filenamefrom` into the new database file `filenameto`, like
    /// BackupDatabase; lines go to ibrsKDProgress, then to `onLine`. A `filenameto` that exists
    /// is refused before the server is asked. The server restores into a temporary name beside
    /// it; only a complete restore (the server reported success and the database is online) is
    /// renamed onto `filenameto`, never replacing, and only once the server has let go of the
    /// file. A failed restore removes its temporary database, so nothing stands under
    /// `filenameto`. The two steps are RestoreToTemporary and PlaceRestoredDatabase.
    bool RestoreDatabase(const QString& filenamefrom, const QString& filenameto, ui::Memo* memo1,
                         const db::ServiceLineCallback& onLine = {});
    /// Where a restore's backup comes from. A backup from outside (the operator's choice, one
    /// kept from an earlier day) may end too early, and the server must never open such a
    /// file itself: its bytes are sent over the service connection, which costs the restore
    /// about a fifth more time. A backup the same operation has just written, and the server
    /// reported complete, is read by the server.
    enum class BackupSource { Outside, JustWritten };
    /// The first step of RestoreDatabase: the restore into a temporary name beside
    /// `filenameto`, checked to be online; returns that name, for a caller that checks the
    /// database before it takes its place. A blank `filenameto` goes to the server as it is.
    QString RestoreToTemporary(const QString& filenamefrom, const QString& filenameto,
                               const db::ServiceLineCallback& onLine = {},
                               BackupSource source = BackupSource::Outside);
    /// RestoreToTemporary through the service manager `target` (also the server the finished
    /// database is checked on); its lines go to `onLine` only.
    QString RestoreToTemporaryThrough(const db::ServiceTarget& target, const QString& filenamefrom,
                                      const QString& filenameto, const db::ServiceLineCallback& onLine,
                                      BackupSource source = BackupSource::Outside);
    /// The second step: renames the complete restore `temporary` onto `filenameto`, never
    /// replacing, once the server has let go of it. On failure it stays where it is, and the
    /// error says where.
    void PlaceRestoredDatabase(const QString& temporary, const QString& filenameto);
    /// How long a restore waits for the server to let go of the fresh database before it gives
    /// up renaming it (a database keeps its backup's linger, and the server holds it that long).
    std::chrono::milliseconds restoreLockPatience{30000};

    /// The number of a fresh attachment to `database` as the service manager's user: a job
    /// started after it has a higher one. Throws when the database can't be reached.
    qint64 AttachmentBound(const QString& database);
    /// Waits, at most `patience`, until no job of the server (an attachment without a client
    /// process, made after `after`) is attached to `database` any more: after a stop the
    /// server may take a moment to let go of the ended job's attachment.
    void WaitForServiceJobsToEnd(const QString& database, qint64 after, std::chrono::milliseconds patience);

    /// The version of the Firebird server behind the service manager at "localhost" on `port`,
    /// as it reports it ("LI-V3.0.11.33637 Firebird 3.0"); serverVersionStandIn when that is
    /// set. A failure of the service manager is thrown with the server's text.
    QString ServerVersion();
    /// Answered by ServerVersion instead of the server when not empty: the steps meant for a
    /// server of another version can then run against the one at hand.
    QString serverVersionStandIn;
    /// Which databases' limbo transactions FinishLimboThrough looks at.
    enum class LimboScope {
        Both,     ///< both databases', all decided first
        OnlyFirst ///< only those of `database`; `other` is opened only to ask how it decided
    };
    /// Finishes the distributed transactions that a crash between the two phases of a commit
    /// left in limbo between `database` and `other`, through the service manager at "localhost"
    /// as "sysdba" (the backups' target). See FinishLimboThrough.
    QStringList FinishLimbo(const QString& database, const QString& other,
                            LimboScope scope = LimboScope::OnlyFirst);
    /// Asks both databases (at the target's host and port, as its user) for limbo transactions
    /// and decides each one that spans exactly these two databases as the other one decided it:
    /// committed there, commit; rolled back or never prepared there, roll back; in limbo on
    /// both, commit on both (each had accepted the work). Returns one line for each transaction
    /// finished. One that spans other databases, that a live attachment still holds, or whose
    /// fate on the other database the server does not tell is named in the error thrown, and
    /// then nothing is decided. Two equal paths are one database: its limbo transactions stop.
    QStringList FinishLimboThrough(const db::ServiceTarget& target, const QString& database,
                                   const QString& other, LimboScope scope = LimboScope::Both);

    /// Progress of the backup and restore: the line is appended to Memo1.
    void ibbsKDProgress(const QString& line);
    void ibrsKDProgress(const QString& line);
    /// Progress of the relocation's backup and restore: the line is appended to
    /// memoAthelyezes, then pending events are let through.
    void FDIBBackup1Progress(const QString& line);
    void ibrsKD2Progress(const QString& line);

    /// kd.ini in the program folder.
    QString iniPath() const;
    const QString& programFolder() const { return m_programFolder; }

    // Settings as the connection routine left them.
    QString password;
    QString user_name;
    QString servername;
    QString databaseplace;
    QString archive_databasePlace;
    QString dbtype;
    QString vendorlib;
    QString OSAuthent;
    /// The ODBC data source of MSSQL mode ([Database] odbcdatasource, without surrounding blanks);
    /// empty: the FreeTDS driver.
    QString odbcdatasource;
    QString sConnection;
    QString sArchive_Connection;
    /// True once the connection routine has run to its end.
    bool bConnection = false;
    /// The Firebird port as the routine last used it ("3050" when kd.ini gives none).
    QString port;
    /// How long an operation on the main connection waits for a row another user holds.
    std::chrono::milliseconds lockPatience = kLockPatience;
    /// How long the connection routine waits for a job that a killed run left the server (a
    /// restore into a temporary name, say) before it leaves that file where it is.
    std::chrono::milliseconds deadJobPatience{120000};

    /// The window's memos the progress handlers write to (not owned; null: lines are dropped).
    ui::Memo* Memo1Sink = nullptr;
    ui::Memo* memoAthelyezesSink = nullptr;
    /// The progress bars under those memos (not owned; null: no progress is shown).
    ui::ProgressDisplay* Memo1ProgressSink = nullptr;
    ui::ProgressDisplay* memoAthelyezesProgressSink = nullptr;

    db::DriverLink FDPhysFBDriverLink1;
    db::DriverLink FDPhysFBDriverLink2;

    db::Connection fdcnPOSTA{&FDPhysFBDriverLink1};
    db::Connection fdcnArchive{&FDPhysFBDriverLink1};
    db::Connection fdcnKD{&FDPhysFBDriverLink1};
    db::Connection fdcnMELLEKLET{&FDPhysFBDriverLink1};
    db::OleDbConnection adocKD{&FDPhysFBDriverLink1};
    db::OleDbConnection adocArchive{&FDPhysFBDriverLink1};

    db::Query adoqTemp{&fdcnPOSTA};
    db::Query adoqTemp2{&fdcnPOSTA};
    db::Query adoqLOGT{&fdcnPOSTA};
    db::Query adoqUPDF{&fdcnPOSTA};
    db::Query adoqKD{&fdcnPOSTA};
    db::Table adotUPDF{&fdcnPOSTA};
    db::Query fdqrSLOG{&fdcnArchive};
    db::Query fdqrArchiveTemp{&fdcnArchive};
    db::Table fdtbKD{&fdcnKD};
    db::Query fdqrKDTemp{&fdcnKD};
    db::Query fdqrKDTemp2{&fdcnKD};
    db::Table fdtbMELLEKLET{&fdcnMELLEKLET};
    db::Query fdqrMELLEKLETTemp{&fdcnMELLEKLET};
    db::Query fdqrMELLEKLETTemp2{&fdcnMELLEKLET};

private:
    void connectFirebird(const QString& portText);
    void connectMsSql(const QString& encrypt);
    void buildOleDbStrings();

    QString m_programFolder;
    QString m_encrypt;
};

/// The program-wide data module (empty until start-up creates it).
extern TdmDorvak* dmDorvak;
