#include "platform/db/odbc/OdbcDiagnostics.h"

#include "platform/db/ErrorSentences.h"
#include "platform/db/odbc/OdbcTypes.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace db::odbc {

/// Every diagnostic record of `handle` as one DbError: the texts one to a line, the first
/// record's SQLSTATE and native code.
DbError diagnostics(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, const QString& secret,
                    const QString& leadIn)
{
    QStringList texts;
    QString state;
    long native = 0;
    if (handle) {
        for (SQLSMALLINT i = 1; i < 50; ++i) {
            SQLWCHAR st[6] = {};
            SQLINTEGER code = 0;
            SQLSMALLINT len = 0;
            std::u16string msg(2048, u'\0');
            const SQLRETURN r =
                SQLGetDiagRecW(type, handle, i, st, &code, wptr(msg), SQLSMALLINT(msg.size()), &len);
            if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r))
                break;
            const QString text =
                fromWide(wptr(msg), std::min<qsizetype>(len, qsizetype(msg.size()) - 1)).trimmed();
            if (state.isEmpty()) {
                state = fromWide(st, 5);
                native = code;
            }
            // FreeTDS repeats a record now and then.
            if (!text.isEmpty() && !texts.contains(text))
                texts << text;
        }
    }
    // Only the driver's text can hold the password; what this program adds stays as it is.
    QString text = scrubSecret(texts.join(QLatin1Char('\n')), secret);
    if (text.isEmpty())
        text =
            QStringLiteral("Az ODBC meghajtó hibát jelzett, szöveg nélkül (visszatérési kód: %1).").arg(rc);
    const QString driverId = QStringLiteral("MSSQL");
    return DbError(withErrorSentence(leadIn + text, {driverId, {native}, state, 0}), native, state, driverId);
}

namespace {

/// The forms in which a text may hold `secret` as a whole quoted value: in double or single
/// quotes (their own kind bare or doubled inside), in brackets, and braced by the ODBC rules.
QStringList quotedForms(const QString& secret)
{
    QStringList forms;
    const auto add = [&](const QString& form) {
        if (!forms.contains(form))
            forms << form;
    };
    const auto wrap = [&](QChar open, QChar close) {
        const QString doubled = QString(secret).replace(close, QString(2, close));
        add(open + doubled + close);
        add(open + secret + close);
    };
    wrap(QLatin1Char('"'), QLatin1Char('"'));
    wrap(QLatin1Char('\''), QLatin1Char('\''));
    wrap(QLatin1Char('['), QLatin1Char(']'));
    wrap(QLatin1Char('{'), QLatin1Char('}'));
    // Longest first, so that a form never leaves a part of a longer one behind.
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

/// How long the value that begins at `at` is: a braced or quoted value up to its end, else
/// everything up to a ";" or a blank; longer when one of `forms` or the secret itself stands
/// there (a driver may echo a password holding ";" or blanks as it is).
qsizetype valueLength(const QString& text, qsizetype at, const QStringList& forms, const QString& secret)
{
    const QStringView rest = QStringView(text).sliced(at);
    qsizetype length = 0;
    if (!rest.isEmpty() &&
        (rest[0] == QLatin1Char('{') || rest[0] == QLatin1Char('"') || rest[0] == QLatin1Char('\''))) {
        const QChar close = rest[0] == QLatin1Char('{') ? QLatin1Char('}') : rest[0];
        length = rest.size(); // never closed: all of it may be the value
        for (qsizetype i = 1; i < rest.size(); ++i) {
            if (rest[i] != close)
                continue;
            if (i + 1 < rest.size() && rest[i + 1] == close) {
                ++i; // a doubled one stands for itself
                continue;
            }
            length = i + 1;
            break;
        }
    } else {
        while (length < rest.size() && rest[length] != QLatin1Char(';') && !rest[length].isSpace())
            ++length;
    }
    for (const QString& form : forms) {
        if (rest.startsWith(form))
            length = std::max(length, form.size());
    }
    if (!secret.isEmpty() && rest.startsWith(secret))
        length = std::max(length, secret.size());
    return length;
}

} // namespace

QString scrubSecret(QString text, const QString& secret)
{
    const QStringList forms = secret.isEmpty() ? QStringList() : quotedForms(secret);
    // The value of every PWD=… or Password=… pair, whatever it holds.
    static const QRegularExpression keyed(QStringLiteral(R"(\b(?:PWD|PASSWORD)\s*=\s*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch m = keyed.match(text, from);
        if (!m.hasMatch())
            break;
        const qsizetype at = m.capturedEnd();
        text.replace(at, valueLength(text, at, forms, secret), QStringLiteral("***"));
        from = at + 3;
    }
    // The password as a whole quoted value anywhere else. Only so: its bare text may be any
    // word of the message ("e" is in most), and replacing that would both garble the message
    // and tell the reader the password.
    for (const QString& form : forms)
        text.replace(form, QStringLiteral("***"));
    return text;
}

} // namespace db::odbc
