#pragma once
// Which window stands above which: the windows a user must answer come
// above the tool windows that stay on top, and a command that shows a
// window brings it back from the taskbar.
#include <QObject>

class QWidget;

namespace app {

// Shows window, takes it out of its minimized state back to the state it
// had before (a maximized window stays maximized), raises it and gives it
// the focus.
void BringToFront(QWidget& window);

// For as long as the returned object (a child of owner) lives: a modal
// window, a message box or a file dialog shown while a window of the
// program stays on top (the mass-payment window, the fee calculator, the
// account checker) belongs, for that showing, to such a window, so the
// window manager places it above them and it is never hidden under them.
// The tool windows stay above the main window and the other windows that
// are not modal.
QObject* InstallModalAboveStayOnTop(QObject* owner);

}  // namespace app
