/*
 * Formats times as digit stamps, makes text printable on one line, and splits and joins paths by
 * the platform's separator. The functions share no state. DateStamp cuts TimeStamp and JoinPath
 * uses PathSeparator, so a change to the stamp's layout or to the separator reaches both.
 */
#include "useful/uUseful.h"

#include <QCoreApplication>

QString TimeStamp(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString DateStamp(const QDateTime& t)
{
    return TimeStamp(t).left(8);
}

QString PrintableLine(const QString& text, qsizetype limit)
{
    QString out;
    qsizetype shown = 0;
    for (uint code : text.toUcs4()) {
        // The limit is tested before a character is written: with limit 3, "abcd" gives "abc…"
        // while "abc" stays whole. The loop goes by code points, so a surrogate pair counts once
        // and isn't cut in half.
        if (limit >= 0 && shown++ == limit) {
            out += QStringLiteral("…");
            break;
        }
        const char32_t c = char32_t(code);
        if (c < 0x20 || c == 0x7F)
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (c == U'\\')
            out += QStringLiteral("\\\\");
        else if (!QChar::isPrint(c))
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString PathSeparator()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\\");
#else
    return QStringLiteral("/");
#endif
}

QString ExtractFolder(const QString& path)
{
#ifdef Q_OS_WIN
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char(':')));
    if (cut < 0)
        return {};
    // A drive's root keeps its separator ("C:\"); a bare drive ("C:") keeps its colon.
    if (path.at(cut) == QLatin1Char(':') || cut == 0 || path.at(cut - 1) == QLatin1Char(':'))
        return path.left(cut + 1);
    return path.left(cut);
#else
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return {};
    if (cut == 0)
        return QStringLiteral("/");
    return path.left(cut);
#endif
}

QString JoinPath(const QString& folder, const QString& name)
{
    return folder + PathSeparator() + name;
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}
