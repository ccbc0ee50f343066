/*
 * Pairs an event filter for typed keys with a validator for whole texts, and both consult the same
 * core filter. Both objects are children of the edit, so they are deleted along with it.
 */
#include "app/windows/KeyFilter.h"

#include <QKeyEvent>
#include <QObject>
#include <QValidator>

namespace app {

namespace {

class TKeyFilter : public QObject {
public:
    TKeyFilter(QLineEdit* edit, TKeyFilterFn filter) : QObject(edit), FEdit(edit), FFilter(filter) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != FEdit || event->type() != QEvent::KeyPress) return false;
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Control characters, DEL and multi-character key texts bypass the filter and go straight
        // on to the edit.
        if (text.size() != 1 || text[0].unicode() < 32 || text[0].unicode() == 127) return false;
        // Any character above ASCII reaches the filter as '\x7f', so the filter's answer for DEL
        // decides the fate of all of them.
        const char typed = text[0].unicode() < 127 ? static_cast<char>(text[0].unicode()) : '\x7f';
        const char c = FFilter(typed);
        if (c == 0) return true;
        // An unchanged key goes on to the edit as usual. If the filter returns a different
        // character, that character is inserted in its place and the original key is consumed.
        if (c == typed) return false;
        FEdit->insert(QString(QChar(c)));
        return true;
    }

private:
    QLineEdit* FEdit;
    TKeyFilterFn FFilter;
};

// Pasted or set text: every character must be one the filter keeps as it is.
class TFilterValidator : public QValidator {
public:
    TFilterValidator(QObject* parent, TKeyFilterFn filter) : QValidator(parent), FFilter(filter) {}
    State validate(QString& input, int&) const override {
        for (QChar ch : input) {
            const char16_t u = ch.unicode();
            // A character is valid only if it is printable ASCII and the filter returns it
            // unchanged; a single character the filter would drop or replace makes the whole input
            // Invalid.
            if (u < 32 || u >= 127 || FFilter(static_cast<char>(u)) != static_cast<char>(u)) return Invalid;
        }
        return Acceptable;
    }

private:
    TKeyFilterFn FFilter;
};

}  // namespace

void InstallKeyFilter(QLineEdit* edit, TKeyFilterFn filter) {
    edit->installEventFilter(new TKeyFilter(edit, filter));
    edit->setValidator(new TFilterValidator(edit, filter));
}

}  // namespace app
