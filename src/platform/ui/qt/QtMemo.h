#pragma once

#include "platform/ui/Memo.h"

class QPlainTextEdit;

namespace ui {

/// A memo port over a QPlainTextEdit of the main window.
class QtMemo final : public Memo
{
public:
    explicit QtMemo(QPlainTextEdit* edit) : m_edit(edit) {}
    void clear() override;
    void append(const QString& line) override;
    QStringList lines() const override;

private:
    QPlainTextEdit* m_edit;
};

} // namespace ui
