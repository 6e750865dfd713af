// The page "Statisztika" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/pages/PageParts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace app::pages;

void TformDorvak100::buildStatisztika()
{
    QWidget* page = addPage(pgStatisztika, QStringLiteral("Statisztika"));
    memoStatistics = memo(QStringLiteral("memoStatistics"), page);
    memoStatistics->setFixedWidth(701);
    // An ordinary memo: the operator may trim or annotate the report before saving it.
    Button6 = button(QStringLiteral("Button6"), QStringLiteral("Statisztika mentése"), page);
    auto* side = new QVBoxLayout;
    side->addWidget(Button6);
    side->addStretch();
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(memoStatistics);
    layout->addLayout(side);
    layout->addStretch();
    connect(Button6, &QPushButton::clicked, this, &TformDorvak100::Button6Click);
}
