#include "platform/db/odbc/OdbcConnectionString.h"

#include "platform/db/DbError.h"

namespace db::odbc {

namespace {

int portNumber(const QString& text, const QString& serverText)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    bool digits = !text.trimmed().isEmpty();
    for (const QChar c : text.trimmed())
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!ok || !digits || port < 1 || port > 65535)
        throw DbError(QStringLiteral("Érvénytelen port az MSSQL kiszolgáló nevében: ") + serverText);
    return port;
}

/// The value of `name` (any letter case), or an empty text; the last one wins, as in a list of
/// connection parameters.
QString param(const QStringList& params, QLatin1String name, bool* present = nullptr)
{
    QString value;
    if (present)
        *present = false;
    for (const QString& p : params) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq < 0 || p.left(eq).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        value = p.mid(eq + 1);
        if (present)
            *present = true;
    }
    return value;
}

bool isYes(const QString& value)
{
    return value.trimmed().compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0;
}

QString build(const QStringList& params, const QString& driver, bool maskPassword)
{
    const SqlServerAddress address = parseSqlServerAddress(param(params, QLatin1String("server")));
    QStringList pairs;
    auto add = [&](const char* key, const QString& value) {
        pairs << QString::fromLatin1(key) + QLatin1Char('=') + quoteOdbcValue(value);
    };
    // A data source named in the settings brings its driver and that driver's own options (some,
    // such as psqlODBC's fetching in blocks, can be set only there). A plain driver name goes
    // without braces: psqlODBC looks its settings up under the name as written, braces and all.
    const QString dataSource = param(params, QLatin1String("ODBCDataSource")).trimmed();
    if (!dataSource.isEmpty())
        add("DSN", dataSource);
    else
        add("DRIVER", driver);
    add("SERVER", address.server);
    if (address.port != 0)
        add("PORT", QString::number(address.port));
    add("DATABASE", param(params, QLatin1String("database")));
    if (isYes(param(params, QLatin1String("OSAuthent")))) {
        // FreeTDS signs in with the operating system's ticket (Kerberos, or SSPI on Windows).
        add("Trusted_Connection", QStringLiteral("Yes"));
    } else {
        add("UID", param(params, QLatin1String("User_Name")));
        const QString password = param(params, QLatin1String("password"));
        if (maskPassword)
            pairs << QStringLiteral("PWD=***");
        else
            add("PWD", password);
    }
    if (isYes(param(params, QLatin1String("MARS"))))
        add("MARS_Connection", QStringLiteral("Yes"));
    // Without the setting the driver's own default (or freetds.conf) decides.
    if (isYes(param(params, QLatin1String("Encrypt"))))
        add("Encryption", QStringLiteral("require"));
    return pairs.join(QLatin1Char(';')) + QLatin1Char(';');
}

} // namespace

SqlServerAddress parseSqlServerAddress(const QString& serverText)
{
    QString text = serverText.trimmed();
    if (text.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive))
        text = text.mid(4).trimmed();
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    if (comma >= 0) {
        // SQL Server's own form; with an instance the port wins and the instance is not needed.
        QString host = text.left(comma).trimmed();
        const qsizetype slash = host.indexOf(QLatin1Char('\\'));
        if (slash >= 0)
            host = host.left(slash);
        return {host, portNumber(text.mid(comma + 1), serverText)};
    }
    const qsizetype slash = text.indexOf(QLatin1Char('\\'));
    if (slash >= 0)
        return {text, 0}; // FreeTDS takes the instance in SERVER and asks the browser for its port
    // "host:port" as Firebird's admins write it; an address with more colons (IPv6) is no such form.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0 && text.count(QLatin1Char(':')) == 1)
        return {text.left(colon).trimmed(), portNumber(text.mid(colon + 1), serverText)};
    return {text, kSqlServerPort};
}

QString quoteOdbcValue(const QString& value)
{
    if (value.contains(QChar(u'\0')))
        throw DbError(
            QStringLiteral("Az ODBC kapcsolat egyik beállítása nem használható karaktert tartalmaz."));
    bool plain = !value.isEmpty() && !value.front().isSpace() && !value.back().isSpace();
    for (const QChar c : value)
        plain = plain && c != QLatin1Char(';') && c != QLatin1Char('{') && c != QLatin1Char('}') &&
                c != QLatin1Char('=') && c != QLatin1Char('"') && c != QLatin1Char('\'') && !c.isSpace();
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1String("}"), QLatin1String("}}"));
    return QLatin1Char('{') + quoted + QLatin1Char('}');
}

QString msSqlConnectionString(const QStringList& params, const QString& driver)
{
    return build(params, driver, false);
}

QString maskedMsSqlConnectionString(const QStringList& params, const QString& driver)
{
    return build(params, driver, true);
}

} // namespace db::odbc
