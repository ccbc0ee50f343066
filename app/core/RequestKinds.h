#pragma once
// Which parser, follow-up, display step and release each request kind has.
// The core's parts are installed here; a window that owns a kind's display
// step or release adds it with SetRequestKind (keeping Parse from
// RequestKind(kind)).
namespace app {

// Kinds 0, 1 and 5 (balance and rates), 3 (history: parser and cache
// merge) and 8 (notification).
void InstallRequestKinds();

}  // namespace app
