#pragma once

class QFont;
class QWidget;

namespace app {

/// Registers the program's pictures, icons and theme. The resources live in a static
/// library, so each executable must call this once before it builds a window.
void initResources();

/// The windows' font: "MS Sans Serif" at 11 pixels, or the nearest sans-serif here.
QFont programFont();

/// Gives a window its size, centred on its screen.
void placeCentred(QWidget* window, int width, int height);
/// Fills a window's background with white.
void paintWhite(QWidget* window);

} // namespace app
