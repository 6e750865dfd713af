#include "app/pages/PageParts.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace app::pages {

QPushButton* button(const QString& name, const QString& caption, QWidget* parent)
{
    return named(new QPushButton(caption, parent), name);
}

QLabel* label(const QString& name, const QString& caption, QWidget* parent)
{
    return named(new QLabel(caption, parent), name);
}

QPlainTextEdit* memo(const QString& name, QWidget* parent)
{
    auto* m = named(new QPlainTextEdit(parent), name);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

/// The bar of a job's progress under a memo: hidden until a job runs.
QProgressBar* progressBar(const QString& name, QWidget* parent)
{
    auto* bar = named(new QProgressBar(parent), name);
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->hide();
    return bar;
}

QTableView* grid(const QString& name, QWidget* parent)
{
    auto* g = named(new QTableView(parent), name);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->verticalHeader()->setDefaultSectionSize(18);
    return g;
}

/// A check list box: items with their own check boxes, all unchecked.
QListWidget* checkList(const QString& name, const QStringList& items, QWidget* parent)
{
    auto* list = named(new QListWidget(parent), name);
    for (const QString& text : items) {
        auto* item = new QListWidgetItem(text, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    return list;
}

/// A line edit with its caption above it; the caption is named after the edit.
QLineEdit* labelledEdit(const QString& name, const QString& caption, QWidget* parent, QVBoxLayout* into)
{
    auto* l = label(name + QStringLiteral("Label"), caption, parent);
    auto* e = named(new QLineEdit(parent), name);
    l->setBuddy(e);
    into->addWidget(l);
    into->addWidget(e);
    return e;
}

} // namespace app::pages
