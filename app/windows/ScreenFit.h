#pragma once
// Every window of the program opens wholly inside the available area of a
// screen, whatever position it was saved at or computed to (centred on a
// larger parent, a saved position of a screen that is gone), with the title
// bar and borders that the window manager puts around it.
#include <QMargins>
#include <QObject>
#include <functional>

class QWidget;

namespace app {

// The frame around window's client area (title bar and borders), as far as
// the window system knows it yet: nothing until the window manager has
// framed the window after its first showing.
QMargins FrameMargins(const QWidget& window);

// Replaces where FrameMargins takes the frame from (tests stand in for a
// window manager with it); an empty source restores the window system's.
using TFrameMarginsSource = std::function<QMargins(const QWidget& window)>;
void SetFrameMarginsSource(TFrameMarginsSource source);

// Moves window (and, when it is larger than the area, makes it smaller down
// to its minimum size) so that its frame lies inside the available area of
// the screen nearest to it, else the primary screen. A window already
// inside stays where it is.
void FitOnScreen(QWidget& window);

// Fits every top-level window of the application each time it is shown,
// and once more when the window manager has put its frame around it (the
// frame is not known yet when the window is shown), for as long as the
// returned object (a child of owner) lives.
QObject* InstallScreenFit(QObject* owner);

}  // namespace app
