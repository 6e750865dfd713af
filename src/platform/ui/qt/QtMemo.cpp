#include "platform/ui/qt/QtMemo.h"

#include <QPlainTextEdit>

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
    return m_edit->toPlainText().split(QLatin1Char('\n'));
}

} // namespace ui
