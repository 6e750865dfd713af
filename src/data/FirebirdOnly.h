#pragma once

// The operations that work through Firebird's service manager or on its database files
// (backup, restore, rebuild, separation, relocation, the Firebird 3.0 conversion) have no
// counterpart on SQL Server; in MSSQL mode they stop before they touch anything.

#include <QString>

class TdmDorvak;

/// The information box shown when such an operation is started in MSSQL mode.
inline const QString kFirebirdOnlyText = QStringLiteral(
    "Ez a művelet csak Firebird adatbázissal használható; a beállított adatbázis típusa MSSQL.");

/// Whether the settings name an SQL Server database ("MSSQL" in any letter case).
bool isMsSqlMode(const TdmDorvak& dm);

/// In MSSQL mode shows the information box and returns true: the caller stops.
bool refuseInMsSqlMode(const TdmDorvak& dm);
