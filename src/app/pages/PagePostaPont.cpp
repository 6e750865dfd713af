// The page "PostaPont" of the main window: its controls and the handlers they are wired to.

#include "app/uform100.h"

#include "app/pages/PageParts.h"
#include "loading/PostaPont.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <QFrame>

using namespace app::pages;

// Button3 saves the lines the memo holds at the click, loaded or typed, so the memo is left
// editable.
void TformDorvak100::buildPostaPont()
{
    QWidget* page = addPage(pgPostaPont, QStringLiteral("PostaPont"));
    Panel3 = named(new QFrame(page), QStringLiteral("Panel3"));
    Button3 = button(QStringLiteral("Button3"), QStringLiteral("Mentés"), Panel3);
    auto* top = new QHBoxLayout(Panel3);
    top->setContentsMargins(8, 6, 8, 6);
    top->addWidget(Button3);
    top->addStretch();
    memoPostapont = memo(QStringLiteral("memoPostapont"), page);
    // The memo starts with one line, its own name. The flush in PostaPontLoad replaces it only if
    // the load cleared the memo first; otherwise the new lines follow it.
    memoPostapont->setPlainText(QStringLiteral("memoPostapont"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel3);
    layout->addWidget(memoPostapont, 1);
    connect(Button3, &QPushButton::clicked, this, &TformDorvak100::Button3Click);
}
