// The page "KDService" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/pages/PageParts.h"
#include "data/udmDorvak.h"
#include "grid/gui/DBSelGrid_un.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace app::pages;

void TformDorvak100::buildKDService()
{
    QWidget* page = addPage(pgKDService, QStringLiteral("KDService"));
    auto* top = named(new QFrame(page), QStringLiteral("kdServiceButtons"));
    BitBtn10 = button(QStringLiteral("BitBtn10"), QStringLiteral("Szolgáltatás telepítése"), top);
    BitBtn11 = button(QStringLiteral("BitBtn11"), QStringLiteral("Szolgáltatás eltávolítása"), top);
    BitBtn12 = button(QStringLiteral("BitBtn12"), QStringLiteral("Szolgáltatás leállítás"), top);
    BitBtn13 = button(QStringLiteral("BitBtn13"), QStringLiteral("Szolgáltatás elindítás"), top);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    // The service is installed, removed, stopped and started outside this program, which only
    // edits its settings and reads its log: the buttons are there, but offer nothing.
    for (QPushButton* b : {BitBtn10, BitBtn11, BitBtn12, BitBtn13}) {
        b->setEnabled(false);
        b->setToolTip(QStringLiteral("Nem elérhető: a KDService szolgáltatást ez a program nem telepíti, nem "
                                     "távolítja el, nem indítja el és nem állítja le; csak a beállításait "
                                     "menti és a naplóját mutatja."));
        topRow->addWidget(b);
    }
    topRow->addStretch();

    GroupBox5 = named(new QGroupBox(QStringLiteral("Beállítások"), page), QStringLiteral("GroupBox5"));
    auto* settings = new QVBoxLayout(GroupBox5);
    Label15 = label(QStringLiteral("Label15"), QStringLiteral("Bekapcsolt szolgáltatások:"), GroupBox5);
    chlbService = checkList(QStringLiteral("chlbService"),
                            {QStringLiteral("EKI letöltés"), QStringLiteral("Webes küldeménykereső"),
                             QStringLiteral("Mellékletek szöveggé alakítása"),
                             QStringLiteral("Mellékletek csatolása vonalkód alapján"),
                             QStringLiteral("API kiszolgáló"), QStringLiteral("Naplózás bekapcsolása")},
                            GroupBox5);
    chlbService->setFixedHeight(6 * 20 + 6);
    Label15->setBuddy(chlbService);
    settings->addWidget(Label15);
    settings->addWidget(chlbService);
    lbedRunhour =
        labelledEdit(QStringLiteral("lbedRunhour"), QStringLiteral("EKI letöltés óra:"), GroupBox5, settings);
    lbedRunminute = labelledEdit(QStringLiteral("lbedRunminute"), QStringLiteral("EKI letöltés perc:"),
                                 GroupBox5, settings);
    lbedKeresoport = labelledEdit(QStringLiteral("lbedKeresoport"), QStringLiteral("Webes kereső port:"),
                                  GroupBox5, settings);
    lbedMaxpagenumber =
        labelledEdit(QStringLiteral("lbedMaxpagenumber"),
                     QStringLiteral("Maximális feldongozandó oldalszám:"), GroupBox5, settings);
    BitBtn16 = button(QStringLiteral("BitBtn16"), QStringLiteral("Beállítások mentése"), GroupBox5);
    settings->addSpacing(6);
    settings->addWidget(BitBtn16);
    settings->addStretch();
    GroupBox5->setFixedWidth(300);

    GroupBox6 = named(new QGroupBox(QStringLiteral("Napló"), page), QStringLiteral("GroupBox6"));
    cmbxModule = named(new QComboBox(GroupBox6), QStringLiteral("cmbxModule"));
    cmbxModule->setEditable(true);
    // What is typed filters; it never becomes an item of the list.
    cmbxModule->setInsertPolicy(QComboBox::NoInsert);
    cmbxModule->setMinimumWidth(240);
    // The service's log, every column of slog in the table's order, newest first.
    DBSelGrid5 = named(new TDBSelGrid(GroupBox6), QStringLiteral("DBSelGrid5"));
    if (dmDorvak)
        DBSelGrid5->setDataset(&dmDorvak->fdqrSLOG);
    auto* log = new QVBoxLayout(GroupBox6);
    log->addWidget(cmbxModule, 0, Qt::AlignLeft);
    log->addWidget(DBSelGrid5, 1);

    auto* groups = new QHBoxLayout;
    groups->addWidget(GroupBox5);
    groups->addWidget(GroupBox6, 1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(top);
    layout->addLayout(groups, 1);
    connect(BitBtn16, &QPushButton::clicked, this, &TformDorvak100::BitBtn16Click);
    connect(cmbxModule, &QComboBox::currentTextChanged, this, &TformDorvak100::cmbxModuleChange);
    // Picking the item the combo already shows changes no text, yet is a choice: after the page
    // was loaded again the combo shows "(válasszon modult)" while an earlier filter stays.
    // A pick of another item has been handled with its text already.
    connect(cmbxModule, &QComboBox::activated, this, [this] {
        if (cmbxModule->currentText() != m_moduleFilterText)
            cmbxModuleChange();
    });
}
