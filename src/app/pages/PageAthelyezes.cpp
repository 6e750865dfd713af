// The page "Athelyezes" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/FileNameEdit.h"
#include "app/pages/PageParts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace app::pages;

// Fills the placeholder that the constructor has already put at pgAthelyezes with the controls for
// moving attachments to a second database. BitBtn15Click reads the two file names from here and
// shows its status in lbelAllapot. The constructor wraps the memo, bar and progress label in ports
// for the data module once the pages are built, so all three must exist by then.
void TformDorvak100::buildAthelyezes()
{
    QWidget* page = addPage(pgAthelyezes, QStringLiteral("Athelyezes"));
    Memo4 = memo(QStringLiteral("Memo4"), page);
    Memo4->setPlainText(
        QStringList{QStringLiteral("A funkció segítségével az aktív adatbázisból áthelyezhetőek a "),
                    QStringLiteral("mellékletek a melléklet adatbázisba. Az áthelyezés után az "),
                    QStringLiteral("áthelyezett táblák törlésre kerülnek az aktív adatbázisból. "),
                    QStringLiteral("Végezetül egy mentés-visszatöltéssel az aktív adatbázis mérete "),
                    QStringLiteral("csökkentésre kerül.")}
            .join(QLatin1Char('\n')));
    Memo4->setReadOnly(true);
    Memo4->setEnabled(false);
    Memo4->setProperty("description", true);
    // memo() turns wrapping off, so the text breaks only where the list does: five entries make
    // five lines. A longer text must still fit this height, since no vertical scroll bar appears.
    Memo4->setFixedHeight(90);
    Memo4->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Label13 = label(QStringLiteral("Label13"), QStringLiteral("Aktív adatbázis:"), page);
    database = named(new FileNameEdit(page), QStringLiteral("database"));
    Label13->setBuddy(database);
    Label14 = label(QStringLiteral("Label14"), QStringLiteral("Melléklet adatbázis:"), page);
    archive_database = named(new FileNameEdit(page), QStringLiteral("archive_database"));
    Label14->setBuddy(archive_database);
    lbelAllapot = label(QStringLiteral("lbelAllapot"), QStringLiteral("Állapot"), page);
    BitBtn15 = button(QStringLiteral("BitBtn15"), QStringLiteral("Mellékletek áthelyezése"), page);
    memoAthelyezes = memo(QStringLiteral("memoAthelyezes"), page);
    ProgressBar2 = progressBar(QStringLiteral("ProgressBar2"), page);
    lbelProgress2 = label(QStringLiteral("lbelProgress2"), QString(), page);
    // progressBar() hides its bar itself, but label() does not, so this is done here.
    lbelProgress2->hide();
    btnMegszakitas2 = button(QStringLiteral("btnMegszakitas2"), QStringLiteral("Megszakítás"), page);
    // StopScope enables it while BitBtn15Click runs, except during a step that cannot be stopped,
    // then restores this state. The constructor keeps it out of m_operationControls, so BusyScope
    // does not disable it with the rest.
    btnMegszakitas2->setEnabled(false);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(ProgressBar2, 1);
    barRow->addWidget(btnMegszakitas2);

    auto* fields = new QGridLayout;
    fields->addWidget(Label13, 0, 0);
    fields->addWidget(database, 0, 1);
    fields->addWidget(Label14, 1, 0);
    fields->addWidget(archive_database, 1, 1);
    fields->setColumnStretch(1, 1);
    auto* action = new QHBoxLayout;
    action->addWidget(BitBtn15);
    action->addWidget(lbelAllapot, 1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Memo4);
    layout->addLayout(fields);
    layout->addLayout(action);
    layout->addWidget(memoAthelyezes, 1);
    layout->addLayout(barRow);
    layout->addWidget(lbelProgress2);
    connect(BitBtn15, &QPushButton::clicked, this, &TformDorvak100::BitBtn15Click);
    // The same slot serves Esc; it ignores a call when nothing stoppable runs.
    connect(btnMegszakitas2, &QPushButton::clicked, this, &TformDorvak100::requestStop);
}

// ---- Window events --------------------------------------------------------------------
