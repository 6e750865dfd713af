#include "updates/UpdateFile.h"

#include "data/LockPatience.h"
#include "data/udmDorvak.h"
#include "platform/db/DbError.h"
#include "platform/db/TextCodec.h"
#include "platform/db/Transaction.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveWait.h"
#include "useful/uUseful.h"

#include <QFileInfo>

#include <stdexcept>

namespace updates {

const QString kCreateUpdf =
    QStringLiteral("create table updf (updf_filename varchar(100) not null, updf_status char(3), updf_md5 "
                   "varchar(100), updf_blob blob, primary key (updf_filename, updf_status))");
const QString kUploadFailed = QStringLiteral("Fájl feltöltési hiba!: ");

namespace {

/// Why the upload failed: a database whose folder ran full says so, with what is free there,
/// before the server's own text. The grown database keeps its room, so a folder with next to
/// nothing left counts as full also where the server's error carries no system code.
QString uploadFailure(TdmDorvak& dm, const std::exception& e)
{
    const QString folder = ExtractFolder(dm.databaseplace);
    if (!db::ranOutOfRoom(e) && !os::looksFull(folder))
        return db::errorText(e);
    return os::folderFullText(folder) + QLatin1Char('\n') + db::errorText(e);
}

// Both sides upper-cased by the database, so its own case rules decide alone (Qt would
// turn a "ß" into "SS", which the server never matches). The cast gives the marker a type.
const QString kSameName = QStringLiteral("upper(updf_filename) = upper(cast(:name as varchar(255)))");

struct Upload
{
    QString path;
    QString name; // without folder, as chosen
    QString md5;
    FileProgress progress;
};

/// Runs a dataset in a transaction while it lives, then in its connection's way again (a
/// shared dataset must not stay tied to a transaction that has ended).
class Joined final
{
public:
    Joined(db::Dataset& dataset, db::Transaction& tx) : m_dataset(dataset) { dataset.setTransaction(&tx); }
    ~Joined() { m_dataset.setTransaction(nullptr); }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

private:
    db::Dataset& m_dataset;
};

bool isLockConflict(const std::exception& e)
{
    const auto* d = dynamic_cast<const db::DbError*>(&e);
    return d && db::isLockConflict(*d);
}

/// The table is missing, as the server says it (SQLSTATE 42S02: base table not found).
bool tableMissing(const std::exception& e)
{
    const auto* d = dynamic_cast<const db::DbError*>(&e);
    return d && d->sqlState() == QLatin1String("42S02");
}

bool anyRow(db::Query& q)
{
    q.open();
    const bool found = !q.eof();
    q.close();
    return found;
}

/// Appends the upload's row with its blob and posts it; throws with the reason when the
/// file can't be read or has changed since its digest was taken.
void insertRow(TdmDorvak& dm, const Upload& u)
{
    BlobLoadReport load;
    if (!LoadFileToBlob(u.path, dm.adotUPDF, QStringLiteral("updf_blob"), 0, &load, u.progress))
        throw std::runtime_error(load.failure.toStdString());
    // What goes to every client must be what its digest says.
    if (load.md5 != u.md5)
        throw std::runtime_error(
            (QStringLiteral("A fájl tartalma megváltozott, amíg feltöltöttük: ") + u.path).toStdString());
    dm.adotUPDF.setFieldValue(QStringLiteral("updf_status"), QStringLiteral("new"));
    dm.adotUPDF.setFieldValue(QStringLiteral("updf_md5"), u.md5);
    dm.adotUPDF.setFieldValue(QStringLiteral("updf_filename"), u.name);
    dm.adotUPDF.post();
}

/// One decision and its changes, all in one transaction. False when the insertion failed
/// (the operator has been told; nothing changed); errors before it are thrown, and so is a
/// row another user holds, wherever it stops the pass (it has then changed nothing).
bool uploadPass(TdmDorvak& dm, const Upload& u)
{
    struct Closed
    {
        db::Table& table;
        ~Closed() { table.close(); }
    } closed{dm.adotUPDF};
    // The transaction never waits on a lock by itself: another user's row is waited for here,
    // a bounded time with the window live.
    db::Transaction tx(dm.fdcnPOSTA, withoutLockWait(dm.fdcnPOSTA.transactionOptions()));
    Joined kd(dm.adoqKD, tx);
    Joined table(dm.adotUPDF, tx);
    db::Query& q = dm.adoqKD;

    q.setSql(QStringLiteral("select updf_status from updf where ") + kSameName);
    q.setParam(QStringLiteral("name"), u.name);
    if (anyRow(q)) {
        q.setSql(QStringLiteral("select updf_status from updf where updf_status = 'new' and ") + kSameName +
                 QStringLiteral(" and updf_md5 = :md5"));
        q.setParam(QStringLiteral("name"), u.name);
        q.setParam(QStringLiteral("md5"), u.md5);
        if (anyRow(q))
            return true; // the same content is current already
        q.setSql(QStringLiteral("delete from updf where updf_status = 'old' and ") + kSameName);
        q.setParam(QStringLiteral("name"), u.name);
        q.execute();
        q.setSql(QStringLiteral("update updf set updf_status = 'old' where updf_status = 'new' and ") +
                 kSameName);
        q.setParam(QStringLiteral("name"), u.name);
        q.execute();
    }
    try {
        insertRow(dm, u);
        tx.commit();
    } catch (const std::exception& e) {
        dm.adotUPDF.cancel();
        tx.rollback();
        // Another user's row (an upload of the same name not yet committed): the pass runs again.
        if (isLockConflict(e))
            throw;
        ui::dialogs().information(kUploadFailed + uploadFailure(dm, e));
        return false;
    }
    return true;
}

} // namespace

bool UpdateFile(TdmDorvak& dm, const QString& filename, const FileProgress& progress)
{
    Upload u;
    u.path = filename;
    u.name = QFileInfo(filename).fileName();
    // A name the database can't hold exactly would be stored under another one and replace
    // that file for every client: it is refused before anything is read or changed.
    dm.fdcnPOSTA.open();
    if (const QString refused = dm.fdcnPOSTA.codec().cannotHold(u.name); !refused.isEmpty()) {
        ui::dialogs().information(kUploadFailed + QStringLiteral("a fájl neve (") + u.name +
                                  QStringLiteral(") nem tárolható az adatbázisban. ") + refused);
        return false;
    }
    u.progress = progress ? progress : FileProgress([](qint64, qint64) { ui::letEventsThrough(); });
    u.md5 = GetFileMD5(filename, u.progress);
    // A row another user holds is waited for a bounded time, the whole pass running again,
    // with the window live; one held longer ends the upload with nothing changed.
    const auto patientPass = [&] {
        bool stored = false;
        withLockPatience(
            QStringLiteral("updf"), [&] { stored = uploadPass(dm, u); }, dm.lockPatience);
        return stored;
    };
    try {
        try {
            return patientPass();
        } catch (const std::exception& e) {
            // Only a table the server says is missing is made; any other error is the error.
            if (!tableMissing(e))
                throw;
        }
        dm.adoqKD.setSql(kCreateUpdf);
        dm.adoqKD.execute();
        return patientPass();
    } catch (const std::exception& e) {
        if (!isLockConflict(e))
            throw;
        ui::dialogs().information(kUploadFailed + db::errorText(e));
        return false;
    }
}

bool RollbackUpdates(TdmDorvak& dm)
{
    if (!ui::dialogs().confirm(QStringLiteral("Valóban visszaállítja az előző verziót?")))
        return false;
    {
        db::Transaction tx(dm.fdcnPOSTA, withoutLockWait(dm.fdcnPOSTA.transactionOptions()));
        Joined temp(dm.adoqTemp, tx);
        const auto patiently = [&](const QString& sql) {
            dm.adoqTemp.setSql(sql);
            withLockPatience(
                QStringLiteral("updf"), [&] { dm.adoqTemp.execute(); }, dm.lockPatience);
        };
        patiently(QStringLiteral("delete from updf where updf_status='new'"));
        patiently(QStringLiteral("update updf set updf_status='new' where updf_status='old'"));
        tx.commit();
    }
    ui::dialogs().message(QStringLiteral("A visszaállítás megtortént!"));
    return true;
}

} // namespace updates
