/*
 * Registers the built-in resources and gives windows a common look: font, size, position and white
 * background.
 */
#include "app/Resources.h"

#include <QPalette>
#include <QScreen>
#include <QWidget>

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

void app::placeCentred(QWidget* window, int width, int height)
{
    window->resize(width, height);
    // The resize comes first because half the new size is subtracted from the screen's centre to
    // get the top-left corner.
    if (const QScreen* s = window->screen())
        window->move(s->availableGeometry().center() - window->rect().center());
}

void app::paintWhite(QWidget* window)
{
    // Without this a child widget would not paint its Window colour.
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window->setPalette(pal);
}
