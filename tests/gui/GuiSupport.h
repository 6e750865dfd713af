#pragma once

// Helpers of the window tests: a program folder with its own kd.ini, and an answerer for the
// warning window that start-up shows modally.

#include "support/TestEnv.h"

#include <QString>

#include <functional>

class QWidget;
class TformDorvak100;
class TformLicence;

namespace guitest {

/// A program folder of a test: kd.ini written into a temporary folder.
class ProgramFolder final
{
public:
    void writeIni(const QString& body) const;
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.file(name); }

private:
    testenv::TempDir m_dir;
};

/// Section "database" of kd.ini for the test server, with the given places.
QString databaseIni(const QString& main, const QString& archive);

/// While it lives, every warning window that appears is handed to `act` as soon as it is
/// shown (at most once per window); `act` must close it. Counts the windows it saw.
class LicenceAnswerer final
{
public:
    explicit LicenceAnswerer(std::function<void(TformLicence&)> act);
    ~LicenceAnswerer();
    int seen() const { return m_seen; }

private:
    struct Impl;
    Impl* m_impl;
    int m_seen = 0;
};

/// Whether `w` is one of the page buttons that offer nothing and stay disabled for good (the
/// four service buttons of "KDService").
bool offersNothing(const QWidget* w);

/// The stop buttons, which work while the other buttons rest (and the other way round).
bool isStopButton(const QWidget* w);
/// The navigation and every push button of the window's pages are enabled (those that offer
/// nothing and the stop buttons aside), as after an operation.
bool pageButtonsEnabled(const TformDorvak100& form);
/// The navigation and every push button of the window's pages are disabled, as while an
/// operation runs.
bool pageButtonsDisabled(const TformDorvak100& form);

/// Ticks the box and presses "Tovább".
void acceptLicence(TformLicence& w);

/// Renders the main window and the warning window into `folder` (main.png, licence.png).
int writeScreenshots(const QString& folder);

} // namespace guitest
