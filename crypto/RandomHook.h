#pragma once
// The process-wide random hook: fills (BitCount + 7) div 8 bytes of Buf with
// random bits. The TLS code fills its hello randoms through it; the global
// random source stores RawRandom here at start-up. It lives in this library
// so that the libraries below TLS that set it never depend on TLS.
#include <cstdint>

namespace crypto {

using TRandomHook = void (*)(void* Buf, int32_t BitCount);
extern TRandomHook RandomHook;

}  // namespace crypto
