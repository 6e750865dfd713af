#pragma once

// The most common errors of the database servers and drivers, said in Hungarian: the sentence
// stands on a line of its own after the server's own text, which stays as the server gave it.

#include <QList>
#include <QString>

namespace db {

/// What an error says about itself, as the engine read it.
struct ErrorFacts
{
    /// "FB" for Firebird, "MSSQL" for the ODBC engines (SQL Server, or its stand-in).
    QString driverId;
    /// Every error code of the error, outermost first: Firebird's gds codes, or the ODBC
    /// driver's native code (SQL Server's error number).
    QList<long> codes;
    QString sqlState;
    /// The operating system's code the server gave with the error, 0 when none.
    int systemCode = 0;
    /// The server's text, for a driver that gives one state for several causes.
    QString serverText = {};
};

/// The kinds of error that have a sentence.
enum class ErrorKind {
    None,
    Login,        ///< wrong user name or password
    DatabaseFile, ///< the database file missing or not reachable
    NoServer,     ///< no server at the address and port
    InUse,        ///< the database in use or shut down
    LockConflict, ///< a row or table another user holds
    DiskFull,     ///< the disk ran full
    Limbo,        ///< a limbo transaction left by a cut-short two-phase commit
    NoPermission, ///< no right on the table
};

/// Which of the common kinds `facts` is, None for any other error.
ErrorKind errorKind(const ErrorFacts& facts);

/// The Hungarian sentence for `kind`, empty for None.
QString errorSentence(ErrorKind kind);

/// `serverText` followed by the sentence for `facts` on a line of its own, when it has one.
QString withErrorSentence(const QString& serverText, ErrorFacts facts);
/// `serverText` followed by the sentence for `kind`, for an error whose kind is known
/// otherwise (a folder found full after a job failed); once, also when asked twice.
QString withErrorSentence(const QString& serverText, ErrorKind kind);

} // namespace db
