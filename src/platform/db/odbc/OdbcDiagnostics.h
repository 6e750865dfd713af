#pragma once

// The errors of the ODBC backend: a handle's diagnostic records as one DbError, the driver's
// text kept free of the password.

#include "platform/db/DbError.h"

#include <QString>

#include <sql.h>

namespace db::odbc {

/// Every diagnostic record of `handle` as one DbError: the texts one to a line, the first
/// record's SQLSTATE and native code; `leadIn` (the program's own words) goes before them.
DbError diagnostics(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, const QString& secret,
                    const QString& leadIn = {});

/// A driver's `text` with the password removed where it can stand: the value of every PWD=…
/// or Password=… pair (as the connection text quotes it, or bare), and `secret` as a whole
/// quoted value ("…", '…', […] or braced by the ODBC rules). Every other character is kept:
/// the password's bare text elsewhere may be any word of the message.
QString scrubSecret(QString text, const QString& secret);

} // namespace db::odbc
