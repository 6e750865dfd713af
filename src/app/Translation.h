#pragma once

#include <QString>

class QCoreApplication;

namespace app {

/// Installs Qt's own Hungarian texts (qtbase_hu.qm) for its standard dialogs and buttons, so a
/// file dialog reads "Mentés másként" and a box "Igen"/"Nem". Looks in `folder`, or in Qt's
/// translations folder when it is empty. A second call replaces the first. False, with nothing
/// installed, when the file is missing or unusable: those places then keep Qt's English.
bool loadQtTranslation(QCoreApplication& app, const QString& folder = QString());

/// The program's own choice: `translations` in its folder when that holds a usable file (an
/// installed program folder carries one), else Qt's translations folder.
bool loadProgramQtTranslation(QCoreApplication& app, const QString& programFolder);

} // namespace app
