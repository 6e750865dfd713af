#pragma once

#include "platform/ui/Dialogs.h"

class QWidget;

namespace ui {

/// The dialogs port on real Qt boxes and file dialogs, parented to the main window.
class QtDialogs final : public Dialogs
{
public:
    void setParent(QWidget* parent) { m_parent = parent; }

    Answer showBox(BoxKind kind, const QString& text, Buttons buttons) override;
    std::optional<QString> openFile(const QString& filter, const QString& startFolder) override;
    std::optional<QString> saveFile(const QString& proposedName, const QString& defaultSuffix) override;
    std::optional<QString> chooseFolder() override;

private:
    QWidget* m_parent = nullptr;
};

} // namespace ui
