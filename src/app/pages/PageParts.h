#pragma once

// The small builders every page of the main window uses: each makes a control with its
// object name (the name the system gives it) and its caption.

#include <QString>
#include <QStringList>
// The pages use the controls these make, so their whole classes come along.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace app::pages {

/// Gives a widget its object name and hands it back.
template <class W> W* named(W* w, const QString& name)
{
    w->setObjectName(name);
    return w;
}

QPushButton* button(const QString& name, const QString& caption, QWidget* parent);
QLabel* label(const QString& name, const QString& caption, QWidget* parent);
QPlainTextEdit* memo(const QString& name, QWidget* parent);
QProgressBar* progressBar(const QString& name, QWidget* parent);
QTableView* grid(const QString& name, QWidget* parent);
QListWidget* checkList(const QString& name, const QStringList& items, QWidget* parent);
QLineEdit* labelledEdit(const QString& name, const QString& caption, QWidget* parent, QVBoxLayout* into);

} // namespace app::pages
