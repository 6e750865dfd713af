// The page "Szerviz" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/pages/PageParts.h"
#include "maintenance/BackupRestore.h"
#include "maintenance/ServiceFunctions.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace app::pages;

void TformDorvak100::buildSzerviz()
{
    QWidget* page = addPage(pgSzerviz, QStringLiteral("Szerviz"));
    // Row order matters: BitBtn14Click reads item(0) by position, so szervizFunctions must give at
    // least one entry, and the first must stay the one szervizVegrehajt's flag stands for. All
    // rows start unchecked, so a click without a tick passes false.
    chklSzerviz = checkList(QStringLiteral("chklSzerviz"), maintenance::szervizFunctions(), page);
    chklSzerviz->setFixedWidth(260);
    BitBtn14 = button(QStringLiteral("BitBtn14"), QStringLiteral("Végrehajt"), page);
    auto* side = new QVBoxLayout;
    side->addWidget(BitBtn14);
    side->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(chklSzerviz);
    layout->addLayout(side);
    // Keeps the 260-pixel list and the button at the left.
    layout->addStretch();
    connect(BitBtn14, &QPushButton::clicked, this, &TformDorvak100::BitBtn14Click);
}
