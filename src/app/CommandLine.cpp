#include "app/CommandLine.h"

#include <QList>

namespace app {
namespace {

// Enough to recognise a typo; a parameter of a megabyte stays a line a log can show.
constexpr qsizetype kShownChars = 200;

QString printable(const QString& parameter)
{
    QString out;
    const QList<uint> codes = parameter.toUcs4();
    qsizetype shown = 0;
    for (uint code : codes) {
        if (shown == kShownChars) {
            out += QStringLiteral("…");
            break;
        }
        ++shown;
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

} // namespace

QString unknownParameterLine(const QString& parameter)
{
    return QStringLiteral("Ismeretlen paraméter: „%1” (ismert paraméter: %2)")
        .arg(printable(parameter), QLatin1String(kLoadTarifaSwitch));
}

} // namespace app
