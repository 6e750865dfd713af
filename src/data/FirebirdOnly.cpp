/*
 * Tests the data module's dbtype to stop Firebird-only operations; an empty or unknown type is let
 * through.
 */
#include "data/FirebirdOnly.h"

#include "data/udmDorvak.h"
#include "platform/ui/Dialogs.h"

bool isMsSqlMode(const TdmDorvak& dm)
{
    return dm.dbtype.compare(QLatin1String("MSSQL"), Qt::CaseInsensitive) == 0;
}

bool refuseInMsSqlMode(const TdmDorvak& dm)
{
    if (!isMsSqlMode(dm))
        return false;
    ui::dialogs().information(kFirebirdOnlyText);
    return true;
}
