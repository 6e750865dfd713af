/*
 * Shows the program's questions and notices as modal Qt boxes and file dialogs and turns their
 * results into an Answer or an optional path. Every dialog method first asks nobodyToAsk(): on the
 * offscreen platform no dialog is built, showBox answers for itself and the choosers return
 * std::nullopt. A cancelled chooser returns the same, so a caller has one case to handle for both.
 * The dialogs share only m_parent, which may be null.
 */
#include "platform/ui/qt/QtDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>

namespace ui {
namespace {

// Delphi-style filters ("gbk fájlok|*.gbk|Minden fájl|*.*") become Qt's ("gbk fájlok (*.gbk);;...").
QString qtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Steps over pairs of label and patterns, so a last label without patterns is dropped.
    // "Kép|*.png;*.jpg" gives "Kép (*.png *.jpg)", as Qt separates patterns by blanks; an empty
    // filter has one part, hence no pair and an empty result.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") +
                   QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

// Without a screen nobody could answer a box: an unattended run writes it to standard error
// and takes the answer that starts nothing.
bool nobodyToAsk()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

} // namespace

Answer QtDialogs::showBox(BoxKind kind, const QString& text, Buttons buttons)
{
    if (nobodyToAsk()) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    QMessageBox box(m_parent);
    box.setWindowTitle(QApplication::applicationName());
    box.setText(text);
    switch (kind) {
    case BoxKind::Message:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case BoxKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case BoxKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case BoxKind::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // The buttons exist only after setStandardButtons has made them, so the captions must come
        // after it.
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Igen"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Nem"));
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int r = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    // Whatever is not Yes counts as No, also when the box is closed with Escape.
    return r == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

std::optional<QString> QtDialogs::openFile(const QString& filter, const QString& startFolder)
{
    if (nobodyToAsk())
        return std::nullopt;
    const QString f = QFileDialog::getOpenFileName(m_parent, QString(), startFolder, qtFilter(filter));
    if (f.isEmpty())
        return std::nullopt;
    return f;
}

std::optional<QString> QtDialogs::saveFile(const QString& proposedName, const QString& defaultSuffix)
{
    if (nobodyToAsk())
        return std::nullopt;
    QFileDialog d(m_parent);
    d.setAcceptMode(QFileDialog::AcceptSave);
    // Qt adds this to a name typed without a suffix.
    d.setDefaultSuffix(defaultSuffix);
    d.selectFile(proposedName);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return std::nullopt;
    return d.selectedFiles().first();
}

std::optional<QString> QtDialogs::chooseFolder()
{
    if (nobodyToAsk())
        return std::nullopt;
    const QString f = QFileDialog::getExistingDirectory(m_parent);
    if (f.isEmpty())
        return std::nullopt;
    return f;
}

} // namespace ui
