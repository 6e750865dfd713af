/*
 * Builds a modal warning dialog that lets the user go on only after ticking an agreement box. The
 * box drives both bAgree and the enabled state of the Tovább button, so the two change together.
 * Tovább closes the dialog as accepted; Mégsem closes it as rejected and then asks the application
 * to terminate.
 */
#include "app/uformLicence.h"

#include "app/Termination.h"

#include "app/Resources.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TformLicence* formLicence = nullptr;

TformLicence::TformLicence(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("formLicence"));
    setFont(app::programFont());
    setWindowTitle(QStringLiteral("Figyelmeztetés"));
    setModal(true);
    app::placeCentred(this, 546, 220);
    app::paintWhite(this);

    m_memo1 = new QPlainTextEdit(this);
    m_memo1->setObjectName(QStringLiteral("Memo1"));
    m_memo1->setReadOnly(true);
    m_memo1->setMinimumSize(513, 125);
    m_memo1->setPlainText(warningLines().join(QLatin1Char('\n')));

    m_chbxAgree =
        new QCheckBox(QStringLiteral("Megértettem és elfogadom a felhasználási feltételeket "), this);
    m_chbxAgree->setObjectName(QStringLiteral("chbxAgree"));
    m_btnTovabb = new QPushButton(QStringLiteral("Tovább"), this);
    m_btnTovabb->setObjectName(QStringLiteral("btnTovabb"));
    m_btnTovabb->setEnabled(false);
    // Without autoDefault neither button becomes the dialog's default, so Enter pressed in the
    // memo or on the box triggers no button.
    m_btnTovabb->setAutoDefault(false);
    m_btnMegsem = new QPushButton(QStringLiteral("Mégsem"), this);
    m_btnMegsem->setObjectName(QStringLiteral("btnMegsem"));
    m_btnMegsem->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnTovabb);
    buttons->addWidget(m_btnMegsem);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->addWidget(m_memo1, 1);
    layout->addWidget(m_chbxAgree);
    layout->addLayout(buttons);

    // Any change of the box counts, by mouse, keyboard or program.
    connect(m_chbxAgree, &QCheckBox::toggled, this, &TformLicence::chbxAgreeClick);
    connect(m_btnTovabb, &QPushButton::clicked, this, &TformLicence::btnTovabbClick);
    connect(m_btnMegsem, &QPushButton::clicked, this, &TformLicence::btnMegsemClick);
    // The box starts unchecked and has sent no toggled signal yet, so bAgree gets its matching
    // false here.
    FormCreate();
}

QStringList TformLicence::warningLines()
{
    // Each entry is one memo line: adjacent literals merge into a single entry, and the empty
    // QString gives the blank line before the liability heading, seven lines in all.
    return {
        QStringLiteral("Figyelmeztetés!"),
        QStringLiteral("Ez a program olyan hozzáférést és funkciókat biztosít a Kovador adatbázisához, mely "
                       "szakszerűtlen "),
        QStringLiteral("használat esetén maradandó és visszafordíthatatlan károkozásra képes."),
        QString(),
        QStringLiteral("Felelősség kizárása"),
        QStringLiteral("A ") + QString::fromUtf8(kMakerCompany) +
            QStringLiteral(" kizár minden felelősségvállalást és elutasít minden kártérítési igényt, mely a "
                           "program "),
        QStringLiteral("használatából ered.")};
}

void TformLicence::FormCreate()
{
    bAgree = false;
}

void TformLicence::chbxAgreeClick()
{
    // toggled arrives after the state has changed, so isChecked already gives the new value;
    // unticking disables Tovább again.
    bAgree = m_chbxAgree->isChecked();
    m_btnTovabb->setEnabled(bAgree);
}

void TformLicence::btnTovabbClick()
{
    accept();
}

void TformLicence::btnMegsemClick()
{
    // bAgree is left as the box last set it, so after tick and Mégsem it is still true; the
    // Rejected result marks the refusal.
    reject();
    app::requestTermination();
}

void TformLicence::keyPressEvent(QKeyEvent* event)
{
    // Escape would slip past the decision: only the two buttons close the window.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
