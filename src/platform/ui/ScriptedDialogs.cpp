/*
 * Replays scripted answers in the order they were set and records what was asked. A question that
 * finds its queue empty is counted and gets the refusing answer, so a test goes on instead of
 * blocking.
 */
#include "platform/ui/ScriptedDialogs.h"

namespace ui {

ScriptedDialogs::ScriptedDialogs()
{
    setDialogs(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    // A port installed later stays in place; only this one is removed.
    if (&dialogs() == this)
        setDialogs(nullptr);
}

QStringList ScriptedDialogs::texts() const
{
    QStringList out;
    for (const auto& b : m_boxes)
        out << b.text;
    return out;
}

Answer ScriptedDialogs::showBox(BoxKind kind, const QString& text, Buttons buttons)
{
    m_boxes.push_back({kind, text, buttons});
    // Runs before the answer is taken, so the callback can still script the answer to this very
    // box.
    if (m_onBox)
        m_onBox(m_boxes.back());
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    if (m_answers.empty()) {
        ++m_unanswered;
        return Answer::No;
    }
    const Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::next(std::deque<std::optional<QString>>& queue)
{
    if (queue.empty()) {
        ++m_unanswered;
        return std::nullopt;
    }
    // Copied before pop_front() destroys it. A scripted cancel is also empty but doesn't count as
    // unanswered.
    const std::optional<QString> answer = queue.front();
    queue.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::openFile(const QString& filter, const QString&)
{
    m_fileQuestions << QStringLiteral("open:") + filter;
    return next(m_files);
}

std::optional<QString> ScriptedDialogs::saveFile(const QString& proposedName, const QString&)
{
    m_fileQuestions << QStringLiteral("save:") + proposedName;
    return next(m_files);
}

std::optional<QString> ScriptedDialogs::chooseFolder()
{
    m_fileQuestions << QStringLiteral("folder");
    return next(m_folders);
}

} // namespace ui
