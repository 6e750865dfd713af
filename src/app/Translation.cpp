#include "app/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace app {

namespace {

const QString kTranslatorName = QStringLiteral("qtbase_hu");

} // namespace

bool loadQtTranslation(QCoreApplication& app, const QString& folder)
{
    // The program speaks Hungarian whatever the machine's locale, so the file is named, not
    // chosen by the locale.
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>();
    translator->setObjectName(kTranslatorName);
    // "/" as the only delimiter: it occurs in no file name, so a missing file is not replaced by
    // a shorter name's (qtbase.qm), as Qt's search would otherwise do. A missing translation is
    // no reason to stop, nor to write to standard error, which an unattended run's reader
    // keeps for the program's own lines.
    if (!translator->load(kTranslatorName, from, QStringLiteral("/"), QStringLiteral(".qm")))
        return false;
    delete app.findChild<QTranslator*>(kTranslatorName, Qt::FindDirectChildrenOnly);
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    translator.release()->setParent(&app);
    return true;
}

bool loadProgramQtTranslation(QCoreApplication& app, const QString& programFolder)
{
    return loadQtTranslation(app, programFolder + QStringLiteral("/translations")) || loadQtTranslation(app);
}

} // namespace app
