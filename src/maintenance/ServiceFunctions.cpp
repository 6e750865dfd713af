#include "maintenance/ServiceFunctions.h"

#include "data/LockPatience.h"
#include "data/udmDorvak.h"
#include "platform/db/Transaction.h"
#include "platform/ui/Dialogs.h"

namespace maintenance {

QStringList szervizFunctions()
{
    return {QStringLiteral("Csoportok törlése")};
}

void szervizVegrehajt(TdmDorvak& dm, bool csoportokTorlese)
{
    if (!csoportokTorlese)
        return;
    db::Query& q = dm.adoqTemp;
    // Each statement commits by itself: a refused second one leaves the first done. A row
    // another user holds is waited for a bounded time with the window live; the transaction
    // itself never waits, so a conflict comes back at once and the wait stays ours.
    QString done;
    for (const char* table : {"csop", "cspa"}) {
        const QString name = QString::fromLatin1(table);
        q.close();
        try {
            db::Transaction tx(*q.connection(), withoutLockWait(q.connection()->transactionOptions()));
            q.setTransaction(&tx);
            q.setSql(QStringLiteral("delete from ") + name);
            withLockPatience(
                name, [&] { q.execute(); }, dm.lockPatience);
            q.setTransaction(nullptr);
            tx.commit();
        } catch (const db::DbError& e) {
            q.setTransaction(nullptr);
            if (done.isEmpty())
                throw;
            db::rethrowWithText(e, e.message() + QStringLiteral("\r\nA(z) „") + done +
                                       QStringLiteral("” tábla törlése már megtörtént."));
        }
        done = name;
    }
    q.close();
    ui::dialogs().message(QStringLiteral("A csoportokat töröltük!"));
}

} // namespace maintenance
