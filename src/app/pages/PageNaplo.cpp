// The page "Naplo" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/pages/PageParts.h"
#include "data/udmDorvak.h"
#include "grid/gui/DBSelGrid_un.h"

#include <QVBoxLayout>

using namespace app::pages;

void TformDorvak100::buildNaplo()
{
    QWidget* page = addPage(pgNaplo, QStringLiteral("Naplo"));
    // Kovador's log, every column of logt in the table's order, newest first.
    DBSelGrid2 = named(new TDBSelGrid(page), QStringLiteral("DBSelGrid2"));
    if (dmDorvak)
        DBSelGrid2->setDataset(&dmDorvak->adoqLOGT);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DBSelGrid2);
}
