#pragma once

// The update table updf: every Kovador client downloads the files it holds, each in its
// current version ("new") and the one before it ("old").

#include "useful/uUseful.h"

#include <QString>

class TdmDorvak;

namespace updates {

/// The statement that makes the update table where it is missing.
extern const QString kCreateUpdf;
/// The first words of the box an upload that stored nothing shows, before the reason.
extern const QString kUploadFailed;

/// Uploads the file `filename` (full path) into updf under its name without folder, as it
/// was chosen; names are compared without case, both sides upper-cased by the database.
/// Content equal to the current version changes nothing; other content becomes "new", the
/// former "new" becomes "old" and the former "old" goes. The removal, the demotion and the
/// insertion run in one transaction, and the digest stored is that of the bytes stored: a
/// failure of the insertion (the file unreadable or changed since its digest, the server
/// refusing) leaves the table as it was and shows "Fájl feltöltési hiba!: " with the reason;
/// the result is then false. A missing table (and only that) is created and the upload runs
/// once more. An unreadable file raises before anything changes (os::InputFileError); other
/// errors of the server reach the caller too, with nothing changed.
///
/// `progress` runs after every chunk of the hashing and of the upload; empty: pending events
/// go through there, so the window stays live however large the file.
bool UpdateFile(TdmDorvak& dm, const QString& filename, const FileProgress& progress = {});

/// The rollback of the whole table to the previous versions, after a Yes to the question:
/// every "new" row goes and every "old" row becomes "new", both in one transaction, so a
/// failure leaves the table as it was (the error reaches the caller). False when the answer
/// was not Yes.
bool RollbackUpdates(TdmDorvak& dm);

} // namespace updates
