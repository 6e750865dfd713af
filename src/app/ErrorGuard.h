#pragma once

#include "data/MissingDatabase.h"
#include "platform/os/StopRequest.h"
#include "platform/ui/Dialogs.h"

#include <QString>

#include <exception>
#include <utility>

namespace app {

/// Runs `f` as an event handler: an error that escapes it is shown in the general error box
/// with its own text (a database file that is not there named instead of the server's words)
/// and the handler returns, so Qt's event loop never sees an exception.
/// A job the operator stopped shows no box. True when `f` ran to its end.
template <class F> bool guarded(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (const os::StoppedByUser&) {
        // Not an error: the operation has undone its step and said so in its memo.
    } catch (const std::exception& e) {
        try {
            ui::dialogs().error(shownErrorText(e));
        } catch (...) {
            // The box itself failed: nothing is left to tell the user with.
        }
    } catch (...) {
        try {
            ui::dialogs().error(QStringLiteral("Ismeretlen hiba"));
        } catch (...) {
        }
    }
    return false;
}

} // namespace app
