/*
 * Puts a browse action at the end of a line edit; a click opens the file dialog behind a guard, so
 * an error ends in a message box.
 */
#include "app/FileNameEdit.h"

#include "app/ErrorGuard.h"

#include <QAction>
#include <QFileInfo>

FileNameEdit::FileNameEdit(QWidget* parent) : QLineEdit(parent)
{
    m_browse = addAction(QIcon(QStringLiteral(":/icons/browse.svg")), QLineEdit::TrailingPosition);
    m_browse->setObjectName(QStringLiteral("browse"));
    m_browse->setToolTip(QStringLiteral("Tallózás"));
    connect(m_browse, &QAction::triggered, this, [this] { app::guarded([this] { browse(); }); });
}

void FileNameEdit::browse()
{
    const QString start = text().isEmpty() ? QString() : QFileInfo(text()).absolutePath();
    // With no file chosen, the text stays as it was.
    if (const auto chosen = ui::dialogs().openFile(m_filter, start))
        setText(*chosen);
}
