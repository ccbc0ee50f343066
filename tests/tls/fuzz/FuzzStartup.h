// The start-up shared by the connection fuzz targets: the cipher, integer
// and ASN.1 modules (certificates are read as received), and a fixed random
// source restarted for every input (its bytes are never 0, so a premaster's
// padding always holds).
#pragma once
#include <cstdint>

#include "asn1/Asn1.h"
#include "crypto/RandomHook.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"

namespace tlsfuzz {

inline uint32_t State = 1;

inline void FixedRandom(void* Buf, int32_t Bits) {
    auto* P = static_cast<uint8_t*>(Buf);
    for (int32_t i = 0; i < (Bits + 7) / 8; ++i) {
        State = State * 1103515245u + 12345u;
        P[i] = uint8_t(State >> 16) | 1;
    }
}

inline void FixedMPRandom(void* Buf, uint32_t Bits) { FixedRandom(Buf, int32_t(Bits)); }

struct TStartup {
    platform::TStartupList List;
    TStartup() {
        platform::SetMainThread();
        crypto::RegisterStartup(List);
        mpint::RegisterStartup(List);
        asn1::RegisterStartup(List);
        List.Initialize();
        platform::PumpUntilSettled(30000);
        crypto::RandomHook = &FixedRandom;
        mpint::MPRandomSource = &FixedMPRandom;
    }
    ~TStartup() { List.Finalize(); }
};

}  // namespace tlsfuzz
