#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ui {

/// The four kinds of modal boxes the program shows.
enum class BoxKind { Message, Information, Error, Confirmation };

/// Which buttons a box offers.
enum class Buttons { Ok, YesNo };

/// The button that closed a box.
enum class Answer { Ok, Yes, No };

/// The dialogs port: every question and message of the operations goes through it, so the
/// logic never touches a widget and tests can answer ahead (ScriptedDialogs).
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    virtual Answer showBox(BoxKind kind, const QString& text, Buttons buttons) = 0;
    /// An existing file to open; nothing when cancelled.
    virtual std::optional<QString> openFile(const QString& filter, const QString& startFolder) = 0;
    /// A file name to save under, proposing `proposedName`; nothing when cancelled.
    virtual std::optional<QString> saveFile(const QString& proposedName, const QString& defaultSuffix) = 0;
    /// A folder; nothing when cancelled.
    virtual std::optional<QString> chooseFolder() = 0;

    // Shorthands for the boxes of the conventions.
    void message(const QString& text) { showBox(BoxKind::Message, text, Buttons::Ok); }
    void information(const QString& text) { showBox(BoxKind::Information, text, Buttons::Ok); }
    void error(const QString& text) { showBox(BoxKind::Error, text, Buttons::Ok); }
    /// A confirmation box; true only for Yes.
    bool confirm(const QString& text)
    {
        return showBox(BoxKind::Confirmation, text, Buttons::YesNo) == Answer::Yes;
    }
    /// An information box with Yes and No; true only for Yes.
    bool askInformation(const QString& text)
    {
        return showBox(BoxKind::Information, text, Buttons::YesNo) == Answer::Yes;
    }
};

/// The program-wide port. Until one is installed, a port that answers No and cancels
/// everything (and prints each box to standard error) is used, so nothing runs unasked.
Dialogs& dialogs();
/// Installs `port` (not owned); nullptr brings back the silent default.
void setDialogs(Dialogs* port);

} // namespace ui
