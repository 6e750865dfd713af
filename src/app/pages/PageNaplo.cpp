// The page "Naplo" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/pages/PageParts.h"

#include <QVBoxLayout>

using namespace app::pages;

void TformDorvak100::buildNaplo()
{
    QWidget* page = addPage(pgNaplo, QStringLiteral("Naplo"));
    DBSelGrid2 = grid(QStringLiteral("DBSelGrid2"), page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DBSelGrid2);
}
