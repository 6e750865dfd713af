#include "app/CommandLine.h"

#include "useful/uUseful.h"

#include <QList>

namespace app {
namespace {

// Enough to recognise a typo; a parameter of a megabyte stays a line a log can show.
constexpr qsizetype kShownChars = 200;

QString printable(const QString& parameter)
{
    return PrintableLine(parameter, kShownChars);
}

} // namespace

QString unknownParameterLine(const QString& parameter)
{
    return QStringLiteral("Ismeretlen paraméter: „%1” (ismert paraméter: %2)")
        .arg(printable(parameter), QLatin1String(kLoadTarifaSwitch));
}

} // namespace app
