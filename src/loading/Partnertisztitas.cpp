#include "loading/Partnertisztitas.h"

#include "data/LockPatience.h"
#include "data/udmDorvak.h"
#include "platform/os/Clock.h"
#include "platform/os/TextFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LiveWait.h"
#include "platform/ui/Memo.h"
#include "useful/uUseful.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace loading {
namespace {

// Partners marked by one statement: far below the server's 1,500 values of an "in" list.
constexpr size_t kMarksTogether = 100;

// One condition for the count and the walk, so both see the same partners.
const QString kLiveWhere = QStringLiteral(" where (part_status is null) or (part_status <> 'DE')");

/// The walk's snapshot transaction and the markings not yet committed in it. A marking's memo
/// line waits here until its commit went through, so the memo never lists a partner that the
/// database does not hold as deleted.
class MarkingGroups final
{
public:
    MarkingGroups(db::Connection& connection, ui::Memo& memo, const PartnerBatching& batching)
        : m_connection(connection), m_memo(memo), m_batching(batching)
    {
    }
    MarkingGroups(const MarkingGroups&) = delete;
    MarkingGroups& operator=(const MarkingGroups&) = delete;
    ~MarkingGroups()
    {
        // Only reached without finish() when something other than the walk threw.
        if (m_connection.inTransaction())
            m_connection.rollback();
    }

    /// A snapshot, so the count and the walk see the same rows whatever others commit meanwhile.
    /// It never waits on a lock by itself: a partner another user holds is waited for by the
    /// walk, a bounded time with the window live.
    void start()
    {
        db::TransactionOptions snapshot = withoutLockWait(m_connection.transactionOptions());
        snapshot.isolation = db::TransactionOptions::Isolation::Snapshot;
        m_connection.startTransaction(snapshot);
    }

    void marked(int partnerId)
    {
        if (m_pending.isEmpty())
            m_since.start();
        m_pending << QStringLiteral("Partner törlése:#") + QString::number(partnerId);
        if (m_pending.size() >= m_batching.maxMarks)
            commitRetaining();
    }

    /// How many more markings the open group takes before it is committed (at least one).
    size_t room() const
    {
        return size_t(std::max<qsizetype>(1, qsizetype(m_batching.maxMarks) - m_pending.size()));
    }

    /// Commits a group that has waited long enough, keeping the walk's cursor open.
    void commitIfDue()
    {
        if (!m_pending.isEmpty() && m_since.elapsed() >= m_batching.maxMillis)
            commitRetaining();
    }

    /// Commits the rest and ends the transaction (which closes the walk's cursor).
    void finish()
    {
        m_connection.commit();
        showPending();
    }

    /// After an error: a failed statement has undone only itself, so what ran before it is
    /// committed and shown. If that commit fails too, none of the group is in the database and
    /// none of it is shown; the first error is the one that counts.
    void finishAfterError() noexcept
    {
        // A failed final commit has already rolled the transaction back.
        if (!m_connection.inTransaction()) {
            m_pending.clear();
            return;
        }
        try {
            m_connection.commit();
            showPending();
        } catch (...) {
            m_pending.clear();
        }
    }

private:
    void commitRetaining()
    {
        m_connection.commitRetaining();
        showPending();
    }
    void showPending()
    {
        for (const QString& line : std::as_const(m_pending))
            m_memo.append(line);
        m_pending.clear();
    }

    db::Connection& m_connection;
    ui::Memo& m_memo;
    const PartnerBatching m_batching;
    QStringList m_pending;
    QElapsedTimer m_since;
};

/// adoqTemp is shared: it goes back to the mode it had.
class UnidirectionalScope final
{
public:
    explicit UnidirectionalScope(db::Query& query) : m_query(query), m_was(query.isUnidirectional())
    {
        m_query.close();
        m_query.setUnidirectional(true);
    }
    ~UnidirectionalScope()
    {
        m_query.close();
        m_query.setUnidirectional(m_was);
    }
    UnidirectionalScope(const UnidirectionalScope&) = delete;
    UnidirectionalScope& operator=(const UnidirectionalScope&) = delete;

private:
    db::Query& m_query;
    bool m_was;
};

} // namespace

bool isAddressNotSplittable(const QString& street, const QString& houseNumber)
{
    // Trimmed as Kovador trims: characters up to U+0020 go, a no-break space stays. A present
    // address is kept whatever KozteruletBontas would find in it: a post-office box is a valid
    // address, and a line without a known type of public place may be merely unusual (the type
    // table is not complete). With no outcome of the split leading to a deletion, the split is
    // not run: it would cost more than all the rest of the walk and decide nothing.
    const auto blank = [](const QString& s) {
        return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() <= 0x20; });
    };
    return blank(street) && blank(houseNumber);
}

void Partnertisztitas(TdmDorvak& dm, ui::Memo& memo, const PartnerBatching& batching)
{
    if (!dm.adocKD.isOpen())
        return;
    if (!ui::dialogs().confirm(QStringLiteral("Valóban szeretné a nem bontható partnereket törölni?")))
        return;
    memo.append(QStringLiteral("Partnerek lekérdezése..."));

    db::Query& select = dm.adoqTemp;
    db::Connection& connection = *select.connection();
    // The markings go where adoqTemp2 goes (the same main connection, so the same transaction).
    db::Connection& markOn = *dm.adoqTemp2.connection();
    UnidirectionalScope streamed(select);
    MarkingGroups groups(connection, memo, batching);
    groups.start();
    try {
        // The count first, in the same snapshot: the rows are streamed and never held.
        select.setSql(QStringLiteral("select count(*) from part") + kLiveWhere);
        select.open();
        const long long count = select.value(0).toLongLong();
        select.setSql(QStringLiteral("select * from part") + kLiveWhere);
        select.open();
        const int idField = select.requireFieldIndex(QStringLiteral("PART_ID"));
        const int countryField = select.requireFieldIndex(QStringLiteral("PART_LORSZ_ID"));
        const int streetField = select.requireFieldIndex(QStringLiteral("PART_LUTCA"));
        const int houseField = select.requireFieldIndex(QStringLiteral("PART_LHAZSZAM"));

        memo.clear();
        memo.append(QStringLiteral("Partnerek egyenkénti vizsgálata, összesen:") + QString::number(count) +
                    QStringLiteral(" db"));

        // The statement text carries the identifiers themselves: integers read from the table
        // and formatted here, so nothing from the data can change what the statement means,
        // and a statement without parameters goes to the server in one round trip (prepare
        // and execute together). Up to a hundred partners go in one statement, which marks
        // each of them exactly as its own update would. In the snapshot a partner that was read
        // is either updated or the statement fails with a conflict; a statement refused for any
        // reason has changed nothing, and its partners are then marked one by one, so the
        // first that can't be names the fault and those before it stay marked.
        const QString markSql = QStringLiteral("update part set part_status = 'DE' where part_id");
        std::vector<int> toMark;
        QElapsedTimer firstWaiting;
        const auto markOne = [&](int id) {
            withLockPatience(
                QStringLiteral("part"),
                [&] { markOn.executeImmediate(markSql + QLatin1Char('=') + QString::number(id)); },
                dm.lockPatience);
            groups.marked(id);
        };
        const auto markWaiting = [&] {
            if (toMark.empty())
                return;
            if (toMark.size() == 1) {
                markOne(toMark.front());
            } else {
                QString ids;
                for (int id : toMark)
                    ids += (ids.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(id);
                bool together = false;
                try {
                    markOn.executeImmediate(markSql + QStringLiteral(" in (") + ids + QLatin1Char(')'));
                    together = true;
                } catch (const db::DbError& e) {
                    if (db::isConnectionLost(e))
                        throw;
                }
                for (int id : toMark) {
                    if (together)
                        groups.marked(id);
                    else
                        markOne(id);
                }
            }
            toMark.clear();
        };
        for (; !select.eof(); select.next()) {
            const QVariant country = select.value(countryField);
            if (country.isValid() && country.toInt() == 1 &&
                isAddressNotSplittable(select.value(streetField).toString(),
                                       select.value(houseField).toString())) {
                if (toMark.empty())
                    firstWaiting.start();
                toMark.push_back(select.value(idField).toInt());
            }
            // A statement never reaches past the open group's commit, so the commits fall where
            // they would with one statement a partner; and a partner found waits at most as
            // long as a marking waits for its commit.
            if (toMark.size() >= std::min(kMarksTogether, groups.room()) ||
                (!toMark.empty() && firstWaiting.elapsed() >= batching.maxMillis))
                markWaiting();
            groups.commitIfDue();
            ui::letEventsThrough();
        }
        markWaiting();
        groups.finish();
    } catch (...) {
        groups.finishAfterError();
        throw;
    }

    ui::dialogs().information(QStringLiteral("A partnerek tisztítása megtörtént!"));
    if (!ui::dialogs().askInformation(QStringLiteral("Mentsük el a törölt partnerek azonosítóit?")))
        return;
    const std::optional<QString> path = ui::dialogs().saveFile(
        QStringLiteral("kdtisztit") + TimeStamp(os::Clock::now()) + QStringLiteral(".txt"),
        QStringLiteral("txt"));
    if (path)
        os::writeTextLines(*path, memo.lines());
}

} // namespace loading
