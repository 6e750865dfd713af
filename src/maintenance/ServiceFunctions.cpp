#include "maintenance/ServiceFunctions.h"

#include "data/udmDorvak.h"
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
    // Each statement commits by itself: a refused second one leaves the first done.
    for (const char* sql : {"delete from csop", "delete from cspa"}) {
        q.close();
        q.setSql(QString::fromLatin1(sql));
        q.execute();
    }
    q.close();
    ui::dialogs().message(QStringLiteral("A csoportokat töröltük!"));
}

} // namespace maintenance
