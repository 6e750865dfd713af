#pragma once

// Work on the main connection, whose tables other Kovador users change meanwhile: a row one
// of them holds locked is waited for a bounded time with the window live, never for ever.

#include "platform/db/TransactionOptions.h"

#include <QString>

#include <chrono>
#include <functional>

namespace db {
class DbError;
}

/// How long an operation on a shared connection waits for a row another user holds: ten
/// seconds, as the relocation and the separation wait for a table in use. A Kovador user's
/// own change holds its rows for well under a second; a row held longer than that belongs to
/// someone who has left a form open, and the operator is better told than kept waiting.
inline constexpr std::chrono::milliseconds kLockPatience{10000};

/// `options` turned into a transaction that never waits on a lock itself: a conflict comes
/// back at once, so the program does the waiting, with events going through.
db::TransactionOptions withoutLockWait(db::TransactionOptions options);

/// The operator's text for a row of `table` that stayed locked through `patience`, with the
/// server's text after it.
QString lockConflictText(const QString& table, std::chrono::milliseconds patience, const db::DbError& e);

/// Runs `step` (one statement in a transaction started withoutLockWait()). When a row another
/// transaction holds stops it, the server has undone that statement alone: after a short
/// pause with events going through it runs again, for `patience` in all. A conflict that
/// outlasts it throws DbError with lockConflictText() and the server's code; every other
/// error passes unchanged.
void withLockPatience(const QString& table, const std::function<void()>& step,
                      std::chrono::milliseconds patience = kLockPatience);
