/*
 * Holds the pointer to the installed dialogs port and falls back to a silent one while it is null.
 * The pointer isn't owned, so a port must be uninstalled before it is destroyed.
 */
#include "platform/ui/Dialogs.h"

#include <cstdio>

namespace ui {
namespace {

class SilentDialogs final : public Dialogs
{
public:
    Answer showBox(BoxKind, const QString& text, Buttons buttons) override
    {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // No makes confirm() and askInformation() return false.
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    std::optional<QString> openFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> saveFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> chooseFolder() override { return std::nullopt; }
};

SilentDialogs g_silent;
Dialogs* g_port = nullptr;

} // namespace

Dialogs& dialogs()
{
    return g_port ? *g_port : g_silent;
}

void setDialogs(Dialogs* port)
{
    g_port = port;
}

} // namespace ui
