/*
 * Repeats one database statement while another transaction's lock stops it, pausing between
 * attempts in a wait that lets window events through. Callers start the transaction with the
 * no-wait options, so a conflict arrives here as an exception and the clock in the retry loop
 * decides when to give up.
 */
#include "data/LockPatience.h"

#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/ui/LiveWait.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// Short enough that a row let go is taken almost at once, long enough that the retries cost
// the server nothing worth measuring.
constexpr std::chrono::milliseconds kRetryPause{200};

} // namespace

db::TransactionOptions withoutLockWait(db::TransactionOptions options)
{
    options.wait = false;
    options.lockTimeout = 0;
    return options;
}

QString lockConflictText(const QString& table, std::chrono::milliseconds patience, const db::DbError& e)
{
    // Rounds up to whole seconds and shows at least 1: 1500 ms gives 2, and 0 ms gives 1.
    const auto seconds = std::max<qint64>(1, (patience.count() + 999) / 1000);
    return QStringLiteral(
               "A(z) „%1” tábla egy sorát egy másik felhasználó zárolja, és %2 másodperc várakozás "
               "után sem engedte el, ezért ez a lépés nem történt meg; próbálja újra később.\r\n%3")
        .arg(table)
        .arg(seconds)
        .arg(e.message());
}

void withLockPatience(const QString& table, const std::function<void()>& step,
                      std::chrono::milliseconds patience)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            step();
            return;
        } catch (const db::DbError& e) {
            if (!db::isLockConflict(e))
                throw;
            // Checked after the attempt, so the step runs once even with zero patience.
            if (waited.elapsed() >= patience.count())
                throw db::DbError(lockConflictText(table, patience, e), e.code(), e.sqlState(), e.driverId());
        }
        // Near the limit the pause shrinks: with 10000 ms allowed and 9900 elapsed it is 101 ms,
        // not 200.
        ui::waitLive(std::min(kRetryPause, patience - std::chrono::milliseconds(waited.elapsed()) +
                                               std::chrono::milliseconds(1)));
    }
}
