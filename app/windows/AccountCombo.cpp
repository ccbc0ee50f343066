#include "app/windows/AccountCombo.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace app {

void WatchAccountCombo(QComboBox& combo, QObject& filter) {
    combo.installEventFilter(&filter);
    if (combo.lineEdit()) combo.lineEdit()->installEventFilter(&filter);
}

bool IsDeleteAccountKey(int key, Qt::KeyboardModifiers modifiers) {
    return key == Qt::Key_D && modifiers == Qt::ControlModifier;
}

bool AccountComboEvent(QComboBox& combo, QObject* watched, QEvent* event,
                       const std::function<bool(int, Qt::KeyboardModifiers)>& keyDown,
                       const std::function<char(char)>& keyPress) {
    if (watched != &combo && watched != combo.lineEdit()) return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim Ctrl+D so that it arrives as a key press, not as the edit's
        // own command or a menu shortcut.
        if (IsDeleteAccountKey(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
        return false;
    }
    // The keys that move on, confirm or cancel work as in every other
    // field; the account filter never sees them.
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return false;
    default:
        break;
    }
    if (keyDown && keyDown(key->key(), key->modifiers())) return true;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key->text();
    if (text.size() == 1 && text[0].unicode() < 0x100) {
        if (keyPress && keyPress(static_cast<char>(text[0].unicode())) == 0) return true;
    } else if (!text.isEmpty() && text[0].isPrint()) {
        return true;  // no account number holds other characters
    }
    return false;
}

}  // namespace app
