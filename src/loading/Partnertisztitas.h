#pragma once

// Partner cleanup: partners of country 1 without a street address are marked deleted ("DE").

#include <QString>

class TdmDorvak;

namespace ui {
class Memo;
}

namespace loading {

/// How the markings share transactions. Every marking has its own disk flush when committed
/// alone; grouped, a group is committed when either limit is reached, at the end, and before
/// an error leaves the run, so what the memo lists is exactly what the database holds.
struct PartnerBatching
{
    /// Markings since the last commit before the next commit (1: every marking by itself).
    int maxMarks = 5000;
    /// Milliseconds since the first uncommitted marking before the next commit; the memo shows
    /// a marking once it is committed, so this is also how far the memo may lag behind.
    int maxMillis = 500;
};

/// Whether the address of a partner of country 1 counts as not splittable: only when there is
/// none (street, a blank and house number, trimmed, is empty; null counts as empty). A present
/// address is kept whatever its split finds (a street, a post-office box, or neither).
bool isAddressNotSplittable(const QString& street, const QString& houseNumber);

/// The partner cleanup on the data module's main connection: nothing at all unless `adocKD`
/// is open and the user confirms; the log goes to `memo`, questions to ui::dialogs(). Errors
/// of the database leave as DbError after the markings made before them are committed and
/// logged.
void Partnertisztitas(TdmDorvak& dm, ui::Memo& memo, const PartnerBatching& batching = {});

} // namespace loading
