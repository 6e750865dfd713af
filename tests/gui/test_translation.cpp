// Qt's own Hungarian texts for the standard dialogs and buttons.

#include "app/Translation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

namespace {

// Both source files and expected paths in these tests are built from this folder, the one where
// the Qt in use looks for its own translations.
QString qtTranslations()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

// The tests share one application object, so an installed translator would carry over into the
// next test. TearDown deletes the translators that are direct children of the application.
// Deleting a QTranslator also takes it out of the lookup, so each test starts with Qt's English
// texts.
class TranslationTest : public ::testing::Test
{
protected:
    // The other window tests keep Qt's texts as they were.
    void TearDown() override { qDeleteAll(qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)); }

    // Counts only translators whose parent is the application, which is how the tests see whether
    // a load added, replaced or left one.
    static int translators()
    {
        return int(qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly).size());
    }

    // Builds a new box for each call, so the text is looked up with the translators installed at
    // that moment. The button belongs to the box and goes with it; the text is returned by value.
    static QString buttonText(QDialogButtonBox::StandardButton which)
    {
        QDialogButtonBox box(which);
        return box.button(which)->text();
    }
};

TEST_F(TranslationTest, StandardButtonsAndTheSaveDialogSpeakHungarian)
{
    ASSERT_TRUE(QFile::exists(qtTranslations() + QStringLiteral("/qtbase_hu.qm")))
        << "qt6-translations-l10n is not installed";
    ASSERT_TRUE(app::loadQtTranslation(*qApp));
    struct Case
    {
        // The text is kept as UTF-8 bytes and has to go through fromUtf8 before the comparison, or
        // the accented letters would not match. "OK" reads the same in English, so that row alone
        // would pass even without a translation.
        QDialogButtonBox::StandardButton button;
        const char* text;
    };
    const Case cases[] = {
        {QDialogButtonBox::Yes, "&Igen"},      {QDialogButtonBox::No, "&Nem"},
        {QDialogButtonBox::Cancel, "Mégse"},   {QDialogButtonBox::Save, "Mentés"},
        {QDialogButtonBox::Open, "Megnyitás"}, {QDialogButtonBox::Close, "Bezárás"},
        {QDialogButtonBox::Ok, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(buttonText(c.button), QString::fromUtf8(c.text));
    }

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Igen"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("&Nem"));

    QFileDialog dialog;
    // A native dialog would draw its own buttons, and findChildren below would have no QPushButton
    // to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.show();
    // No title is set here, so this text comes from Qt's own default for a dialog in save mode.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Mentés másként"));
    QStringList buttons;
    for (const QPushButton* b : dialog.findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Mégse"))) << buttons.join(u'|').toStdString();
    dialog.close();

    // A second load replaces the first instead of stacking another.
    ASSERT_TRUE(app::loadQtTranslation(*qApp));
    EXPECT_EQ(translators(), 1);
    // A failed load keeps the one that works.
    QTemporaryDir empty;
    // The folder exists but holds no file, so the load fails while the translator from the load
    // above is still installed.
    EXPECT_FALSE(app::loadQtTranslation(*qApp, empty.path()));
    EXPECT_EQ(translators(), 1);
    EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), QStringLiteral("Mégse"));
}

TEST_F(TranslationTest, MissingOrUnusableFileInstallsNothing)
{
    QTemporaryDir empty;
    QTemporaryDir broken;
    QFile garbage(broken.filePath(QStringLiteral("qtbase_hu.qm")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a translation");
    garbage.close();
    // Only the Hungarian file counts, not a shorter name Qt's search would fall back to.
    QTemporaryDir fallback;
    // The content is a valid Hungarian translation; only its name lacks the "_hu". QTranslator's
    // own search cuts a name back at such separators, from qtbase_hu to qtbase, so a plain load
    // would accept this copy and the buttons below would turn Hungarian.
    ASSERT_TRUE(QFile::copy(qtTranslations() + QStringLiteral("/qtbase_hu.qm"),
                            fallback.filePath(QStringLiteral("qtbase.qm"))));
    for (const QTemporaryDir* folder : {&empty, &broken, &fallback}) {
        SCOPED_TRACE(folder->path().toStdString());
        EXPECT_FALSE(app::loadQtTranslation(*qApp, folder->path()));
        // Nothing is cleaned up between the folders, so a translator left by one of them would
        // also fail the checks of those after it.
        EXPECT_EQ(translators(), 0);
        EXPECT_EQ(buttonText(QDialogButtonBox::Yes), QStringLiteral("&Yes"));
        EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), QStringLiteral("Cancel"));
    }
}

TEST_F(TranslationTest, ProgramFolderCopyComesBeforeQtsOwn)
{
    const QString system = qtTranslations() + QStringLiteral("/qtbase_hu.qm");
    QTemporaryDir withCopy;
    // QFile::copy does not create missing folders, so the subfolder has to be there first.
    ASSERT_TRUE(QDir(withCopy.path()).mkdir(QStringLiteral("translations")));
    ASSERT_TRUE(QFile::copy(system, withCopy.filePath(QStringLiteral("translations/qtbase_hu.qm"))));
    QTemporaryDir without;
    QTemporaryDir withBroken;
    ASSERT_TRUE(QDir(withBroken.path()).mkdir(QStringLiteral("translations")));
    QFile garbage(withBroken.filePath(QStringLiteral("translations/qtbase_hu.qm")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a translation");
    garbage.close();
    struct Case
    {
        const QTemporaryDir* folder;
        QString loadedFrom;
    };
    // The translations subfolder is tried first. A good copy there wins, while a missing one or
    // one that can't be loaded leads to Qt's own file, and the call still succeeds.
    const Case cases[] = {
        {&withCopy, withCopy.filePath(QStringLiteral("translations/qtbase_hu.qm"))},
        {&without, system},
        {&withBroken, system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder->path().toStdString());
        ASSERT_TRUE(app::loadProgramQtTranslation(*qApp, c.folder->path()));
        const auto installed = qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly);
        // The three loads run one after another without a cleanup, so a count of one also shows
        // that each load replaced the translator before it.
        ASSERT_EQ(installed.size(), 1);
        // Canonical paths make the comparison independent of symbolic links and of how the folder
        // was spelled.
        EXPECT_EQ(QFileInfo(installed.first()->filePath()).canonicalFilePath(),
                  QFileInfo(c.loadedFrom).canonicalFilePath());
        EXPECT_EQ(buttonText(QDialogButtonBox::Cancel), QStringLiteral("Mégse"));
    }
}

} // namespace
