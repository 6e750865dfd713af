// The window with kd.ini set to an SQL Server database: the operations that need Firebird's
// service manager or its database files stop at once with one information box, and touch no
// file, no memo and no setting.

#include "GuiSupport.h"

#include "app/FileNameEdit.h"
#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "data/FirebirdOnly.h"
#include "data/udmDorvak.h"
#include "platform/ui/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>

#include <memory>

using ui::BoxKind;
using ui::Buttons;
using Box = ui::ScriptedDialogs::Box;

namespace {

const QString kSecret = QStringLiteral("Titok;42}");

class MsSqlModeTest : public ::testing::Test
{
protected:
    void create(const QString& dbtype)
    {
        m_main = m_files.file(QStringLiteral("posta.fdb"));
        m_archive = m_files.file(QStringLiteral("archiv.fdb"));
        m_backup = m_files.file(QStringLiteral("mentes.fbk"));
        for (const QString& f : {m_main, m_archive, m_backup}) {
            QFile file(f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not touched");
        }
        // The places are files here, so that an operation that went on would find something
        // to back up, rename or restore.
        m_folder.writeIni(
            QStringLiteral("[database]\r\ndbtype=%1\r\nservername=127.0.0.1,1\r\nuser_name=kovador\r\n"
                           "password=%2\r\ndatabaseplace=%3\r\narchive_databasePlace=%4\r\n")
                .arg(dbtype, kSecret, m_main, m_archive));
        m_dm = std::make_unique<TdmDorvak>(m_folder.path());
        dmDorvak = m_dm.get();
        m_form = std::make_unique<TformDorvak100>();
    }
    void TearDown() override
    {
        m_form.reset();
        m_dm.reset();
        dmDorvak = nullptr;
    }
    /// Every file of both folders with its size, time and content.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& root : {m_folder.path(), m_files.path()}) {
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile f(path);
                const QFileInfo info(path);
                QByteArray entry = QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' ';
                if (info.isFile() && f.open(QIODevice::ReadOnly))
                    entry += f.readAll();
                files.insert(path, entry);
            }
        }
        return files;
    }
    void press(const QString& name)
    {
        if (auto* b = m_form->findChild<LookOutButton*>(name)) {
            m_form->JvLookOut1->setActiveGroup(m_form->JvLookOut1->groupOf(b));
            ASSERT_TRUE(b->isEnabled()) << name.toStdString();
            b->click();
            return;
        }
        auto* b = m_form->findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        ASSERT_TRUE(b->isEnabled()) << name.toStdString();
        b->click();
    }

    guitest::ProgramFolder m_folder;
    testenv::TempDir m_files;
    QString m_main, m_archive, m_backup;
    ui::ScriptedDialogs m_dialogs;
    std::unique_ptr<TdmDorvak> m_dm;
    std::unique_ptr<TformDorvak100> m_form;
};

TEST_F(MsSqlModeTest, FirebirdOnlyOperationsStopWithOneBoxAndTouchNothing)
{
    struct Case
    {
        const char* button;
        int page; // the page shown before the press (the navigation shows its own)
    };
    const Case cases[] = {
        {"LookOutButton2", TformDorvak100::pgStatisztika},  // backup and restore of both databases
        {"LookOutButton6", TformDorvak100::pgStatisztika},  // separation
        {"LookOutButton15", TformDorvak100::pgStatisztika}, // the Firebird 3.0 conversion
        {"Button5", TformDorvak100::pgBackup},              // backup
        {"Button4", TformDorvak100::pgBackup},              // restore
        {"BitBtn15", TformDorvak100::pgAthelyezes},         // relocation
    };
    // MSSQL mode in any letter case.
    for (const QString& dbtype : {QStringLiteral("MSSQL"), QStringLiteral("mssql")}) {
        SCOPED_TRACE(dbtype.toStdString());
        create(dbtype);
        ASSERT_TRUE(isMsSqlMode(*m_dm));
        // Start-up cannot reach an SQL Server: both creations show the general error box, and the
        // password appears in none of them.
        EXPECT_FALSE(m_form->bConnection);
        ASSERT_FALSE(m_dialogs.boxes().empty());
        for (const Box& b : m_dialogs.boxes()) {
            EXPECT_EQ(b.kind, BoxKind::Error) << b.text.toStdString();
            EXPECT_FALSE(b.text.contains(kSecret)) << b.text.toStdString();
        }
        m_dialogs.clear();

        m_form->editDatabasename->setText(m_backup);
        m_form->database->setText(m_main);
        m_form->archive_database->setText(m_archive);
        const QMap<QString, QByteArray> before = snapshot();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.button);
            m_dialogs.clear();
            // Were any question asked, it would be answered Yes and the operation would go on.
            for (int i = 0; i < 8; ++i)
                m_dialogs.setNextAnswer(ui::Answer::Yes);
            m_form->showPage(c.page);
            press(QString::fromLatin1(c.button));
            EXPECT_EQ(m_dialogs.boxes(),
                      (std::vector<Box>{{BoxKind::Information, kFirebirdOnlyText, Buttons::Ok}}))
                << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(m_form->Memo1->toPlainText().isEmpty()) << m_form->Memo1->toPlainText().toStdString();
            EXPECT_TRUE(m_form->memoAthelyezes->toPlainText().isEmpty());
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(m_form->editDatabasename->text(), m_backup);
            EXPECT_EQ(m_dm->databaseplace, m_main);
            EXPECT_EQ(m_dm->archive_databasePlace, m_archive);
            // The controls come back for the next operation.
            EXPECT_TRUE(m_form->JvLookOut1->isEnabled());
        }
        // The navigation's own page stays what the button shows.
        m_dialogs.clear();
        m_form->showPage(TformDorvak100::pgStatisztika);
        press(QStringLiteral("LookOutButton2"));
        EXPECT_EQ(m_form->currentPage(), TformDorvak100::pgBackup);
        TearDown();
        m_dialogs.clear();
    }
}

TEST_F(MsSqlModeTest, PackagePointScriptJoinsCharactersInSqlServersForm)
{
    create(QStringLiteral("MSSQL"));
    m_dialogs.clear();
    const QString xml = m_files.file(QStringLiteral("pontok.xml"));
    {
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<postInfo><post isPostPoint=\"1\"><ID>S1</ID><name>O'Neil&#10;Kft.</name>"
                "<city>Szeged&#9;&#13;</city></post></postInfo>");
    }
    const QString line = QStringLiteral(
        "insert into csomagpont (csomagpont_isPostPoint, csomagpont_id, csomagpont_zipcode, csomagpont_name, "
        "csomagpont_city, csomagpont_streetname, csomagpont_street_type, csomagpont_housenumber, "
        "csomagpont_servicepointType) values ('1', 'S1', '', 'O''Neil' + CHAR(10) + 'Kft.', "
        "'Szeged\t' + CHAR(13) + '', '', '', '', '');");
    m_dialogs.setNextFileName(xml);
    press(QStringLiteral("LookOutButton14"));
    EXPECT_TRUE(m_dialogs.boxes().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_form->memoPostapont->document()->toRawText(), line);

    // The saved script holds the same line, as an SQL Server client runs it.
    m_dialogs.clear();
    m_dialogs.setNextFolder(m_files.path());
    press(QStringLiteral("Button3"));
    EXPECT_EQ(m_dialogs.texts(), QStringList{QStringLiteral("A mentés megtörtént")});
    QFile script(m_files.file(QStringLiteral("csomagpont.sql")));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_EQ(script.readAll(), line.toLatin1() + "\r\n");
}

} // namespace
