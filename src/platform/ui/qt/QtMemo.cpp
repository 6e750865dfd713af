#include "platform/ui/qt/QtMemo.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace ui {

void QtMemo::clear()
{
    m_edit->clear();
}

void QtMemo::append(const QString& line)
{
    m_edit->appendPlainText(line);
}

QStringList QtMemo::lines() const
{
    // The raw text: toPlainText() would turn a no-break space into a blank and split a line at
    // a line separator inside it.
    return m_edit->document()->toRawText().split(QChar::ParagraphSeparator);
}

} // namespace ui
