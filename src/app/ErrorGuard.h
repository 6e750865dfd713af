#pragma once

#include "platform/db/DbError.h"
#include "platform/ui/Dialogs.h"

#include <QString>

#include <exception>
#include <utility>

namespace app {

/// The text the general error box shows for an error: a database error's own message, else
/// what() read as UTF-8.
inline QString errorText(const std::exception& e)
{
    if (auto* d = dynamic_cast<const db::DbError*>(&e))
        return d->message();
    return QString::fromUtf8(e.what());
}

/// Runs `f` as an event handler: an error that escapes it is shown in the general error box
/// with its own text and the handler returns, so Qt's event loop never sees an exception.
/// True when `f` ran to its end.
template <class F> bool guarded(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
        return true;
    } catch (const std::exception& e) {
        try {
            ui::dialogs().error(errorText(e));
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
