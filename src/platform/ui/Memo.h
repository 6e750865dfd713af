#pragma once

#include <QString>
#include <QStringList>

namespace ui {

/// A memo of the main window as the operations see it: lines to clear, add and read back.
/// The window gives its own memos; tests give a StringMemo.
class Memo
{
public:
    virtual ~Memo() = default;
    virtual void clear() = 0;
    /// Adds one line at the end.
    virtual void append(const QString& line) = 0;
    /// Every line, as the memo holds it now (also what the user typed into it).
    virtual QStringList lines() const = 0;
};

/// A memo kept in a string list.
class StringMemo final : public Memo
{
public:
    explicit StringMemo(QStringList lines = {}) : m_lines(std::move(lines)) {}
    void clear() override { m_lines.clear(); }
    void append(const QString& line) override { m_lines << line; }
    QStringList lines() const override { return m_lines; }

private:
    QStringList m_lines;
};

} // namespace ui
