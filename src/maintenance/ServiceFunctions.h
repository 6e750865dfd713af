#pragma once

// The page "Szerviz": one-off repair actions on the main database.

#include <QString>
#include <QStringList>

class TdmDorvak;

namespace maintenance {

/// The actions of the page's list, in its order.
QStringList szervizFunctions();

/// "Végrehajt": runs the checked actions. "Csoportok törlése" (`csoportokTorlese`) empties the
/// group tables on adoqTemp, "delete from csop" and then "delete from cspa", each committed by
/// itself, and says "A csoportokat töröltük!". A statement that fails ends the run with the
/// database's error (what ran before it stays done); nothing checked does nothing.
void szervizVegrehajt(TdmDorvak& dm, bool csoportokTorlese);

} // namespace maintenance
