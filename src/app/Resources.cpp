#include "app/Resources.h"

#include <QFont>
#include <QStringList>
#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initDorvakResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace app {

void initResources()
{
    initDorvakResources();
}

QFont programFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(11);
    return f;
}

} // namespace app
