#pragma once
// Every window of the program opens wholly inside the available area of a
// screen, whatever position it was saved at or computed to (centred on a
// larger parent, a saved position of a screen that is gone).
#include <QObject>

class QWidget;

namespace app {

// Moves window (and, when it is larger than the area, makes it smaller down
// to its minimum size) so that its frame lies inside the available area of
// the screen nearest to it, else the primary screen. A window already
// inside stays where it is.
void FitOnScreen(QWidget& window);

// Fits every top-level window of the application each time it is shown,
// for as long as the returned object (a child of owner) lives.
QObject* InstallScreenFit(QObject* owner);

}  // namespace app
