#pragma once
// Key handling of the editable account combos (the login dialog's and the
// main window's login panel). Keys reach the combo or its line edit
// depending on which holds the focus, and the edit takes Ctrl+D for itself
// (delete a character) before any key handler sees it; so both are
// watched, and Ctrl+D is claimed from the shortcut stage on.
#include <QComboBox>
#include <QEvent>
#include <functional>

namespace app {

// Installs filter on the combo and on its line edit.
void WatchAccountCombo(QComboBox& combo, QObject& filter);

// The filter's work for an event of the combo or its edit. keyDown gets
// every key press (true: taken, Ctrl+D deleting the account); keyPress the
// typed character, returning 0 to drop it. True when the event is used up.
bool AccountComboEvent(QComboBox& combo, QObject* watched, QEvent* event,
                       const std::function<bool(int key, Qt::KeyboardModifiers modifiers)>& keyDown,
                       const std::function<char(char key)>& keyPress);

// Ctrl+D: the D key with exactly the Ctrl modifier.
bool IsDeleteAccountKey(int key, Qt::KeyboardModifiers modifiers);

}  // namespace app
