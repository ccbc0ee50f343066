/*
 * One generator behind an atomic pointer feeds every random routine; CreateGlobalYarrow installs
 * it and the two hooks. Output waits for the first completed reseed, which Notify records before
 * relaying each reseed to every registered TMPYarrow and then to the generator's own events.
 * TMPYarrow objects register on construction, unregister on destruction, and forward each setting
 * to the current generator.
 */
#include "crypto/MpYarrow.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/RandomHook.h"

namespace crypto {

TRandomHook RandomHook = nullptr;

namespace {

std::atomic<TGlobalYarrow*> GGlobal{nullptr};
// Set once by a completed reseed and never reset, even when the generator is freed or replaced.
std::atomic<bool> GReseeded{false};

void MPSource(void* Buf, uint32_t Bits) { RawRandom(Buf, int32_t(Bits)); }

// The checks that come before any output.
TGlobalYarrow& CheckedGlobal(int32_t Bits) {
    // The reseed check comes first, so before any reseed that is the error raised, whatever Bits
    // is.
    if (!GReseeded.load()) throw platform::Exception("Yarrow has not reseeded yet");
    if (Bits == 0) throw platform::Exception("HighBit must be non-zero.");
    TGlobalYarrow* g = GGlobal.load();
    if (!g) throw platform::Exception("Must call CreateGlobalYarrow.");
    return *g;
}

}  // namespace

// ---------------------------------------------------------------------------
// TGlobalYarrow

TGlobalYarrow::TGlobalYarrow(bool Blocking) : TYarrow(Blocking) {
    Entropy().OnReseeding = [this](const void*, bool Slow) { Notify(false, Slow); };
    Entropy().OnReseeded = [this](const void*, bool Slow) { Notify(true, Slow); };
}

TGlobalYarrow::~TGlobalYarrow() = default;

void TGlobalYarrow::Notify(bool Reseeded, bool Slow) {
    // Set before handlers run, so a handler of the reseeded event can already draw output.
    if (Reseeded) GReseeded = true;
    std::unique_lock<std::mutex> lock(ListenersLock);
    // The copy lets handlers create or destroy TMPYarrow objects without taking ListenersLock
    // again while iterating.
    const std::vector<TMPYarrow*> listeners = Listeners;
    lock.unlock();
    for (TMPYarrow* l : listeners) {
        const TReseedEvent& e = Reseeded ? l->OnReseeded : l->OnReseeding;
        if (e) e(l, Slow);
    }
    const TReseedEvent& own = Reseeded ? OnReseeded : OnReseeding;
    if (own) own(this, Slow);
}

void CreateGlobalYarrow(bool Blocking) {
    TGlobalYarrow* g = new TGlobalYarrow(Blocking);
    delete GGlobal.exchange(g);
    RandomHook = &RawRandom;
    mpint::MPRandomSource = &MPSource;
}

void FreeGlobalYarrow() { delete GGlobal.exchange(nullptr); }

TGlobalYarrow* GlobalYarrow() noexcept { return GGlobal.load(); }

bool GlobalYarrowReseeded() noexcept { return GReseeded.load(); }

// ---------------------------------------------------------------------------
// Random values

void RawRandom(void* Buf, int32_t Bits) {
    TGlobalYarrow& g = CheckedGlobal(Bits);
    if (Bits < 0) throw platform::Exception("HighBit must be non-zero.");
    // Bits = 12 gives 2 bytes with the first masked to 0x0F; Bits = 16 masks nothing. The 64-bit
    // sum avoids overflow near the int32 limit.
    const int32_t n = int32_t((int64_t(Bits) + 7) / 8);
    g.Generator().Generate(Buf, n);
    if (Bits % 8) static_cast<uint8_t*>(Buf)[0] &= uint8_t((1u << (Bits % 8)) - 1);
}

void RandomMPInt(mpint::PMPInteger& X, int32_t Bits) {
    TGlobalYarrow& g = CheckedGlobal(Bits);
    if (Bits < 0) throw platform::Exception("HighBit must be non-zero.");
    // Bits = 40 gives 2 limbs, 8 bytes, with Limbs[0] kept to its low 8 bits.
    const uint32_t limbs = uint32_t((int64_t(Bits) + 31) / 32);
    mpint::MPRealloc(X, limbs);
    g.Generator().Generate(X->Limbs, int32_t(limbs * 4));
    X->Sign = 1;
    if (Bits % 32) X->Limbs[0] &= (1u << (Bits % 32)) - 1;
}

void RandomSecretKey(ISecretKeyRef& Key, int32_t Bits) {
    if (!Key) Key = ISecretKeyRef(new TSecretKey());
    // Negative Bits give length 0; RawRandom then raises for 0 or negative Bits after the length
    // is set.
    Key->SetLength(int32_t((int64_t(std::max(Bits, 0)) + 7) / 8));
    RawRandom(Key->Key(), Bits);
}

// ---------------------------------------------------------------------------
// TMPYarrow

TMPYarrow::TMPYarrow() {
    TGlobalYarrow* g = GGlobal.load();
    if (!g) throw platform::Exception("Must call CreateGlobalYarrow.");
    std::lock_guard<std::mutex> lock(g->ListenersLock);
    g->Listeners.push_back(this);
}

TMPYarrow::~TMPYarrow() {
    // Only the current generator's list is searched, and nothing happens when none exists.
    if (TGlobalYarrow* g = GGlobal.load()) {
        std::lock_guard<std::mutex> lock(g->ListenersLock);
        auto& l = g->Listeners;
        l.erase(std::remove(l.begin(), l.end(), this), l.end());
    }
}

TGlobalYarrow& TMPYarrow::Global() const {
    TGlobalYarrow* g = GGlobal.load();
    if (!g) throw platform::Exception("Must call CreateGlobalYarrow.");
    return *g;
}

uint32_t TMPYarrow::FastReseedTime() const { return Global().Entropy().FastReseedTime(); }
void TMPYarrow::SetFastReseedTime(uint32_t Value) { Global().Entropy().SetFastReseedTime(Value); }
uint32_t TMPYarrow::GateThreshold() const { return Global().Generator().GateThreshold(); }
void TMPYarrow::SetGateThreshold(uint32_t Value) { Global().Generator().SetGateThreshold(Value); }
std::string TMPYarrow::SeedFilePath() const { return Global().SeedFilePath(); }
void TMPYarrow::SetSeedFilePath(const std::string& Value) { Global().SetSeedFilePath(Value); }
uint32_t TMPYarrow::SlowReseedTime() const { return Global().Entropy().SlowReseedTime(); }
void TMPYarrow::SetSlowReseedTime(uint32_t Value) { Global().Entropy().SetSlowReseedTime(Value); }
uint32_t TMPYarrow::SourceCount() const { return Global().Entropy().SourceCount(); }
void TMPYarrow::SetSourceCount(uint32_t Value) { Global().Entropy().SetSourceCount(Value); }

void TMPYarrow::SlowReseed(const void* Data, int32_t Count, uint32_t Budget) {
    Global().Entropy().SlowReseed(Data, Count, Budget);
}

// ---------------------------------------------------------------------------
// Start-up

void RegisterRandomStartup(platform::TStartupList& List) {
    mpint::RegisterStartup(List);
    List.Add(
        "MpYarrow",
        [] {
            CreateGlobalYarrow(false);
            GGlobal.load()->Entropy().SlowReseed(nullptr, 0, 1000);
        },
        FreeGlobalYarrow);
}

}  // namespace crypto
