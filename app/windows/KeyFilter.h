#pragma once
// Typed keys of a number edit pass a filter of the core (FilterAccountKey,
// FilterAmountKey): a swallowed key does nothing, a replaced one types its
// replacement. Pasted text is held to the same characters by a validator.
#include <QLineEdit>

namespace app {

using TKeyFilterFn = char (*)(char key);

// Applies filter to every printable key typed into edit, and lets only
// text of those characters (at most the edit's length) be pasted.
void InstallKeyFilter(QLineEdit* edit, TKeyFilterFn filter);

}  // namespace app
