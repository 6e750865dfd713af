// The page "Backup" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/FileNameEdit.h"
#include "app/pages/PageParts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace app::pages;

// Lays out the backup page: the log memo on top, then the progress row, and the file name with its
// save and restore buttons at the bottom. The navigation entries for saving and restoring only
// bring this page up; the work starts with Button5 or Button4. Separation, the combined backup and
// restore, and the Firebird 3.0 conversion switch to this page too.
void TformDorvak100::buildBackup()
{
    QWidget* page = addPage(pgBackup, QStringLiteral("Backup"));
    // The shared log of the maintenance operations; it starts with one empty line.
    Memo1 = memo(QStringLiteral("Memo1"), page);
    Memo1->setPlainText(QString());
    Label8 = label(QStringLiteral("Label8"), QStringLiteral("Fájlnév:"), page);
    editDatabasename = named(new FileNameEdit(page), QStringLiteral("editDatabasename"));
    // Captions and patterns alternate between the bars, so this holds two choices.
    editDatabasename->setFilter(QStringLiteral("gbk fájlok|*.gbk|Minden fájl|*.*"));
    Label8->setBuddy(editDatabasename);
    Button5 = button(QStringLiteral("Button5"), QStringLiteral("Mentés"), page);
    Button4 = button(QStringLiteral("Button4"), QStringLiteral("Visszatöltés"), page);
    auto* row = new QHBoxLayout;
    row->addWidget(Label8);
    row->addWidget(editDatabasename, 1);
    row->addWidget(Button5);
    row->addWidget(Button4);
    ProgressBar1 = progressBar(QStringLiteral("ProgressBar1"), page);
    lbelProgress1 = label(QStringLiteral("lbelProgress1"), QString(), page);
    lbelProgress1->hide();
    btnMegszakitas1 = button(QStringLiteral("btnMegszakitas1"), QStringLiteral("Megszakítás"), page);
    // Each job that passes this button to StopScope gets it enabled for its run and back in this
    // state afterwards.
    btnMegszakitas1->setEnabled(false);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(ProgressBar1, 1);
    barRow->addWidget(btnMegszakitas1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 8, 8);
    layout->addWidget(Memo1, 1);
    layout->addLayout(barRow);
    layout->addWidget(lbelProgress1);
    layout->addLayout(row);
    // Button5Click writes the name back into the edit after the backup; Button4Click only reads
    // it.
    connect(Button5, &QPushButton::clicked, this, &TformDorvak100::Button5Click);
    connect(Button4, &QPushButton::clicked, this, &TformDorvak100::Button4Click);
    connect(btnMegszakitas1, &QPushButton::clicked, this, &TformDorvak100::requestStop);
}
