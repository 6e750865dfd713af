/*
 * Sorts a database error into one of a few kinds and adds a Hungarian sentence of advice to the
 * server's own text. The driver id picks the classifier: one searches the whole list of Firebird
 * codes, the other reads the SQLSTATE, the first native code and sometimes the message text. Both
 * are chains of tests where the first match wins, so their order is part of the result. Where no
 * kind matches, the text is returned unchanged.
 */
#include "platform/db/ErrorSentences.h"

#include "platform/os/FolderSpace.h"

#include <QStringList>

#include <cerrno>

namespace db {

namespace {

// Firebird's gds codes (iberror.h; their numbers are the wire protocol's and never change).
constexpr long kBadDbFormat = 335544323L;
constexpr long kDeadlock = 335544336L;
constexpr long kIoError = 335544344L;
constexpr long kLockConflict = 335544345L;
constexpr long kNoPriv = 335544352L;
constexpr long kUpdateConflict = 335544451L;
constexpr long kObjInUse = 335544453L;
constexpr long kRecInLimbo = 335544459L;
constexpr long kLogin = 335544472L;
constexpr long kShutInProgress = 335544506L;
constexpr long kLockTimeout = 335544510L;
constexpr long kShutdown = 335544528L;
constexpr long kNetworkError = 335544721L;
constexpr long kIoOpenError = 335544734L;
constexpr long kAttShutdown = 335544856L;

// One error can carry several of these codes at once, and the order of the tests decides, not the
// order of the list. With kRecInLimbo and kDeadlock together the answer is Limbo, which waiting
// would not clear up as it does a lock.
ErrorKind firebirdKind(const ErrorFacts& facts)
{
    const auto has = [&](long code) { return facts.codes.contains(code); };
    // Tested before the gds codes because a full disk may come with kIoError and kIoOpenError,
    // which would otherwise be reported as a file that cannot be opened. 0 means no system code
    // and is not looked up.
    if (facts.systemCode != 0 && os::isFullCode(facts.systemCode))
        return ErrorKind::DiskFull;
    if (has(kLogin))
        return ErrorKind::Login;
    if (has(kNetworkError))
        return ErrorKind::NoServer;
    if (has(kRecInLimbo))
        return ErrorKind::Limbo;
    if (has(kLockConflict) || has(kDeadlock) || has(kUpdateConflict) || has(kLockTimeout))
        return ErrorKind::LockConflict;
    if (has(kShutdown) || has(kShutInProgress) || has(kAttShutdown) || has(kObjInUse))
        return ErrorKind::InUse;
    if (has(kNoPriv))
        return ErrorKind::NoPermission;
    // An open that failed (no such file, no right to it), or a file that is no database.
    if (has(kBadDbFormat) || (has(kIoError) && has(kIoOpenError)))
        return ErrorKind::DatabaseFile;
    // kIoError without kIoOpenError also ends here: a read or write that failed on an open file
    // says nothing about its path or its rights.
    return ErrorKind::None;
}

ErrorKind odbcKind(const ErrorFacts& facts)
{
    const QString& state = facts.sqlState;
    // Only the outermost code counts here, unlike in firebirdKind. An empty list gives 0, which
    // equals none of the numbers below, so the state decides alone.
    const long native = facts.codes.isEmpty() ? 0 : facts.codes.first();
    // SQLSTATEs first (both engines), then SQL Server's error numbers where its state is a
    // general one (42000, HY000, 01000 and the like).
    if (state == QLatin1String("28000") || state == QLatin1String("28P01") || native == 18456)
        return ErrorKind::Login;
    if (state == QLatin1String("08001")) {
        // psqlODBC says 08001 for every failed connection, also when the server answered and
        // refused: its own words (FATAL and the server's English text) tell which it was.
        if (facts.serverText.contains(QLatin1String("password authentication failed")))
            return ErrorKind::Login;
        // The password test has to come first, as that message carries FATAL: too. A text such as
        // FATAL: database "x" does not exist shows that the server was reached.
        if (facts.serverText.contains(QLatin1String("FATAL:")) &&
            facts.serverText.contains(QLatin1String("does not exist")))
            return ErrorKind::DatabaseFile;
        // Refused for another reason: None, so that the user is not sent to look for a server that
        // did answer.
        if (facts.serverText.contains(QLatin1String("FATAL:")))
            return ErrorKind::None;
        return ErrorKind::NoServer;
    }
    if (state == QLatin1String("HYT01"))
        return ErrorKind::NoServer;
    // Either side is enough. PostgreSQL errors match by state, while a SQL Server error with the
    // general state 42000 and number 1222 passes this test and becomes a LockConflict by its
    // number in the next.
    if (state == QLatin1String("53100") || native == 1101 || native == 1105 || native == 9002)
        return ErrorKind::DiskFull;
    if (state == QLatin1String("55P03") || state == QLatin1String("40P01") ||
        state == QLatin1String("40001") || native == 1205 || native == 1222)
        return ErrorKind::LockConflict;
    if (state == QLatin1String("55006") || state == QLatin1String("57P01") ||
        state == QLatin1String("57P03") || native == 924 || native == 6005 || native == 3702)
        return ErrorKind::InUse;
    if (state == QLatin1String("42501") || native == 229 || native == 230 || native == 262 || native == 916)
        return ErrorKind::NoPermission;
    if (state == QLatin1String("3D000") || native == 4060 || native == 911 || native == 5120)
        return ErrorKind::DatabaseFile;
    return ErrorKind::None;
}

} // namespace

ErrorKind errorKind(const ErrorFacts& facts)
{
    if (facts.driverId == QLatin1String("FB"))
        return firebirdKind(facts);
    if (facts.driverId == QLatin1String("MSSQL"))
        return odbcKind(facts);
    return ErrorKind::None;
}

QString errorSentence(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::Login:
        return QStringLiteral("A felhasználónév vagy a jelszó hibás: ellenőrizze a kd.ini user_name és "
                              "password beállítását.");
    case ErrorKind::DatabaseFile:
        return QStringLiteral("Az adatbázis állomány nem található, vagy a szerver nem nyithatja meg: "
                              "ellenőrizze az elérési utat (a kd.ini databaseplace beállítását) és az "
                              "állomány jogosultságait.");
    case ErrorKind::NoServer:
        return QStringLiteral("A megadott címen és porton nem érhető el adatbázis szerver: ellenőrizze, "
                              "hogy a szerver fut-e, és a kd.ini servername és port beállítását.");
    case ErrorKind::InUse:
        return QStringLiteral("Az adatbázist most más használja, vagy le van állítva (shutdown): várja "
                              "meg, amíg felszabadul, vagy kérje meg a szerver gazdáját, hogy indítsa "
                              "újra.");
    case ErrorKind::LockConflict:
        return QStringLiteral("Egy másik felhasználó éppen ugyanazt a sort vagy táblát módosítja: várja "
                              "meg, amíg befejezi, majd próbálja újra.");
    case ErrorKind::DiskFull:
        return QStringLiteral("Megtelt a lemez: szabadítson fel helyet az adatbázis vagy a mentés "
                              "mappájában, majd próbálja újra.");
    case ErrorKind::Limbo:
        return QStringLiteral("Egy félbeszakadt kétfázisú véglegesítés függő (limbo) tranzakciót hagyott "
                              "az adatbázisban: az áthelyezés, az újraépítés és a konverzió indulásukkor "
                              "lezárják.");
    case ErrorKind::NoPermission:
        return QStringLiteral("A bejelentkezett felhasználónak nincs joga ehhez a táblához: a jogot a "
                              "szerver rendszergazdája adhatja meg, vagy a kd.ini-ben más felhasználó "
                              "adható meg.");
    }
    // The switch has no default, so compilers can warn when a new kind lacks its case; this return
    // serves a value outside the enum.
    return {};
}

QString withErrorSentence(const QString& serverText, ErrorKind kind)
{
    const QString sentence = errorSentence(kind);
    // Looks for the whole sentence, so passing a result through again with the same kind adds
    // nothing, while a different kind still adds its own line.
    if (sentence.isEmpty() || serverText.contains(sentence))
        return serverText;
    return serverText + QLatin1Char('\n') + sentence;
}

QString withErrorSentence(const QString& serverText, ErrorFacts facts)
{
    // facts is a copy, so filling it leaves the caller's untouched. Without the text, odbcKind
    // would call an 08001 failure NoServer even when the password was wrong.
    if (facts.serverText.isEmpty())
        facts.serverText = serverText;
    return withErrorSentence(serverText, errorKind(facts));
}

} // namespace db
