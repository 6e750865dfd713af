// The page "Update" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/pages/PageParts.h"
#include "data/udmDorvak.h"
#include "grid/gui/DBSelGrid_un.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace app::pages;

// The grid is only bound to adoqUPDF here; ReopenUpdate closes and opens that query before
// LookOutButton11Click shows the page.
void TformDorvak100::buildUpdate()
{
    QWidget* page = addPage(pgUpdate, QStringLiteral("Update"));
    SpeedButton11 =
        button(QStringLiteral("SpeedButton11"), QStringLiteral("Szerver állományok visszaállítása"), page);
    SpeedButton6 =
        button(QStringLiteral("SpeedButton6"), QStringLiteral("Fájl feltöltése az adatbázisba"), page);
    GroupBox4 = named(new QGroupBox(QStringLiteral(" Állományok a  frissítés táblában "), page),
                      QStringLiteral("GroupBox4"));
    // The files of the update table: name, version and digest (the blob itself is not shown).
    DBSelGrid4 = named(new TDBSelGrid(GroupBox4), QStringLiteral("DBSelGrid4"));
    // Fills one column description; members not set here keep GridColumn's own defaults.
    const auto column = [](const QString& field, const QString& title, int width) {
        grid::GridColumn c;
        c.fieldName = field;
        c.title = title;
        c.width = width;
        return c;
    };
    // Each entry pairs a field of the update table with its heading and width: updf_md5, for one,
    // appears as Hash, 250 wide.
    DBSelGrid4->setColumns({column(QStringLiteral("updf_filename"), QStringLiteral("Fájl neve"), 200),
                            column(QStringLiteral("updf_status"), QStringLiteral("Verzió"), 80),
                            column(QStringLiteral("updf_md5"), QStringLiteral("Hash"), 250)});
    // The pointer is tested directly because dm() would throw when there is no data module; the
    // grid is then left unbound.
    if (dmDorvak)
        DBSelGrid4->setDataset(&dmDorvak->adoqUPDF);
    auto* frame = new QVBoxLayout(GroupBox4);
    frame->addWidget(DBSelGrid4);
    auto* row = new QHBoxLayout;
    row->addWidget(SpeedButton11);
    row->addWidget(SpeedButton6);
    row->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(row);
    // The group takes the height the button row leaves.
    layout->addWidget(GroupBox4, 1);
    connect(SpeedButton6, &QPushButton::clicked, this, &TformDorvak100::SpeedButton6Click);
    connect(SpeedButton11, &QPushButton::clicked, this, &TformDorvak100::SpeedButton11Click);
}
