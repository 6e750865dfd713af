#pragma once

#include "platform/ui/Dialogs.h"

#include <deque>
#include <functional>
#include <vector>

namespace ui {

/// A dialogs port for tests: answers come from a script set ahead, and every box shown is
/// recorded with its kind, text and buttons. Installs itself while it lives.
class ScriptedDialogs final : public Dialogs
{
public:
    struct Box
    {
        BoxKind kind;
        QString text;
        Buttons buttons;
        bool operator==(const Box&) const = default;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    /// The answer to the next box with Yes and No (boxes with only OK need none).
    void setNextAnswer(Answer answer) { m_answers.push_back(answer); }
    /// File questions (open, save) and folder questions each take their answers from a queue of
    /// their own, so an answer meant for one kind is never taken by the other.
    void setNextFileName(const QString& path) { m_files.push_back(path); }
    /// The next file question (open or save) is cancelled.
    void setNextCancel() { m_files.push_back(std::nullopt); }
    void setNextFolder(const QString& path) { m_folders.push_back(path); }
    /// The next folder question is cancelled.
    void setNextFolderCancel() { m_folders.push_back(std::nullopt); }
    /// Runs for every box as it is shown (for instance, to look at the state meanwhile).
    void setOnBox(std::function<void(const Box&)> f) { m_onBox = std::move(f); }

    const std::vector<Box>& boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }
    /// Questions asked for which no answer had been scripted (each answered No or cancelled).
    int unanswered() const { return m_unanswered; }
    /// Answers scripted but never used.
    size_t pendingAnswers() const { return m_answers.size() + m_files.size() + m_folders.size(); }
    /// The file and folder questions asked, with what was proposed.
    const QStringList& fileQuestions() const { return m_fileQuestions; }

    Answer showBox(BoxKind kind, const QString& text, Buttons buttons) override;
    std::optional<QString> openFile(const QString& filter, const QString& startFolder) override;
    std::optional<QString> saveFile(const QString& proposedName, const QString& defaultSuffix) override;
    std::optional<QString> chooseFolder() override;

private:
    std::optional<QString> next(std::deque<std::optional<QString>>& queue);

    std::deque<Answer> m_answers;
    std::deque<std::optional<QString>> m_files;
    std::deque<std::optional<QString>> m_folders;
    std::vector<Box> m_boxes;
    QStringList m_fileQuestions;
    std::function<void(const Box&)> m_onBox;
    int m_unanswered = 0;
};

} // namespace ui
