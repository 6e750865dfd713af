/*
 * Equips the window tests with a kd.ini writer, a timer that answers the modal warning window, and
 * checks on the state of the page buttons. A test keeps a LicenceAnswerer alive across the main
 * window's show(), whose nested event loop lets the timer find the warning and pass it to the
 * callback. The two button checks recognise exempt buttons by object name, so renaming such a
 * widget changes what they accept.
 */
#include "GuiSupport.h"

#include "app/LookOutBar.h"
#include "app/uform100.h"
#include "app/uformLicence.h"

#include <QCheckBox>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace guitest {

void ProgramFolder::writeIni(const QString& body) const
{
    QFile f(file(QStringLiteral("kd.ini")));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("kd.ini cannot be written");
    f.write(body.toUtf8());
}

QString databaseIni(const QString& main, const QString& archive)
{
    // The several-argument form of arg() replaces all four places in one pass, so a "%1" inside a
    // password or a path is left as it is.
    return QStringLiteral("[database]\r\ndbtype=FB\r\nservername=127.0.0.1\r\nport=%1\r\nuser_name=SYSDBA\r\n"
                          "password=%2\r\ndatabaseplace=%3\r\narchive_databasePlace=%4\r\n")
        .arg(testenv::port(), testenv::password(), main, archive);
}

struct LicenceAnswerer::Impl
{
    QTimer timer;
    QPointer<TformLicence> last; // emptied when that window is destroyed
};

LicenceAnswerer::LicenceAnswerer(std::function<void(TformLicence&)> act) : m_impl(new Impl)
{
    // The window is shown modally from inside the main window's show: poll from its own loop.
    m_impl->timer.setInterval(5);
    QObject::connect(&m_impl->timer, &QTimer::timeout, [this, act] {
        if (formLicence && formLicence->isVisible() && m_impl->last != formLicence) {
            // Recorded before `act` runs, so a timer tick that comes while the window is still
            // closing finds it equal to `last` and skips it.
            m_impl->last = formLicence;
            ++m_seen;
            act(*formLicence);
        }
    });
    m_impl->timer.start();
}

LicenceAnswerer::~LicenceAnswerer()
{
    delete m_impl;
}

bool offersNothing(const QWidget* w)
{
    static const QStringList names{QStringLiteral("BitBtn10"), QStringLiteral("BitBtn11"),
                                   QStringLiteral("BitBtn12"), QStringLiteral("BitBtn13")};
    return names.contains(w->objectName());
}

bool isStopButton(const QWidget* w)
{
    return w->objectName().startsWith(QStringLiteral("btnMegszakitas"));
}

bool pageButtonsEnabled(const TformDorvak100& form)
{
    bool all = form.JvLookOut1->isEnabled();
    for (QPushButton* b : form.Notebook1->findChildren<QPushButton*>())
        all = all && (b->isEnabled() || offersNothing(b) || isStopButton(b));
    return all;
}

bool pageButtonsDisabled(const TformDorvak100& form)
{
    bool none = !form.JvLookOut1->isEnabled();
    // The four service buttons need no exemption here: being disabled for good, they already
    // satisfy the check.
    for (QPushButton* b : form.Notebook1->findChildren<QPushButton*>())
        none = none && (!b->isEnabled() || isStopButton(b));
    return none;
}

void acceptLicence(TformLicence& w)
{
    QTest::mouseClick(w.findChild<QCheckBox*>(QStringLiteral("chbxAgree")), Qt::LeftButton);
    QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("btnTovabb")), Qt::LeftButton);
}

} // namespace guitest
