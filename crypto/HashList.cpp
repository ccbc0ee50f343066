/*
 * Each pointer lives in one of 256 vectors chosen from its address, and its overall index is the
 * count of all lower buckets plus its place in its own, so any change to a lower bucket shifts it.
 * FBucketCapacity keeps an emulated capacity apart from the vectors' own storage, and
 * FCapacityCache holds the total set by SetCapacity until the next add. The threaded list hands
 * out the list only while its lock is held.
 */
#include "crypto/HashList.h"

#include <algorithm>

namespace crypto {

// Only the low 32 address bits count: 0x12345678 gives 0x78 ^ 0x56 ^ 0x34 ^ 0x12 = 0x08.
int32_t THashList::BucketOf(const void* P) {
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(P));
    return static_cast<int32_t>((v ^ (v >> 8) ^ (v >> 16) ^ (v >> 24)) & 255);
}

int32_t THashList::Offset(int32_t Bucket) const {
    int32_t n = 0;
    for (int32_t b = 0; b < Bucket; ++b) n += static_cast<int32_t>(FBuckets[b].size());
    return n;
}

void THashList::Grow(int32_t Bucket) {
    // The list's own growth steps: by a quarter above 64, by 16 above 8, else 4.
    int32_t& cap = FBucketCapacity[Bucket];
    // From 0 the steps go 4, 8, 12, then 28, 44, 60, 76, then 95 as quarters begin above 64.
    int32_t delta = cap > 64 ? cap / 4 : (cap > 8 ? 16 : 4);
    cap += delta;
    FBuckets[Bucket].reserve(static_cast<size_t>(cap));
}

int32_t THashList::Add(void* P) {
    int32_t b = BucketOf(P);
    auto& list = FBuckets[b];
    if (static_cast<int32_t>(list.size()) >= FBucketCapacity[b]) Grow(b);
    list.push_back(P);
    FCapacityCache = 0;
    return Offset(b) + static_cast<int32_t>(list.size()) - 1;
}

void THashList::AddPointer(void* P) {
    int32_t b = BucketOf(P);
    auto& list = FBuckets[b];
    if (static_cast<int32_t>(list.size()) >= FBucketCapacity[b]) Grow(b);
    list.push_back(P);
    FCapacityCache = 0;
}

// Removes only the first match; Add does not reject duplicates.
bool THashList::RemovePointer(const void* P) {
    auto& list = FBuckets[BucketOf(P)];
    auto it = std::find(list.begin(), list.end(), P);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

int32_t THashList::IndexOf(const void* P) const {
    int32_t b = BucketOf(P);
    const auto& list = FBuckets[b];
    auto it = std::find(list.begin(), list.end(), P);
    if (it == list.end()) return -1;
    return Offset(b) + static_cast<int32_t>(it - list.begin());
}

int32_t THashList::Remove(const void* P) {
    int32_t b = BucketOf(P);
    auto& list = FBuckets[b];
    auto it = std::find(list.begin(), list.end(), P);
    if (it == list.end()) return -1;
    int32_t result = Offset(b) + static_cast<int32_t>(it - list.begin());
    list.erase(it);
    return result;
}

void* THashList::Get(int32_t Index) const {
    if (Index < 0) return nullptr;
    for (const auto& list : FBuckets) {
        if (Index < static_cast<int32_t>(list.size())) return list[static_cast<size_t>(Index)];
        Index -= static_cast<int32_t>(list.size());
    }
    return nullptr;
}

int32_t THashList::Count() const { return Offset(256); }

int32_t THashList::Capacity() const {
    if (FCapacityCache != 0) return FCapacityCache;
    int32_t n = 0;
    for (int32_t c : FBucketCapacity) n += c;
    return n;
}

// Shrinking gives per = N / 256 only to buckets holding at most per items; growing spreads (N - c)
// / 256 over every bucket and drops the remainder, so N = 1000 from 0 totals 768.
void THashList::SetCapacity(int32_t N) {
    int32_t c = Capacity();
    if (c >= N) {
        int32_t per = N / 256;
        for (int32_t b = 0; b < 256; ++b)
            if (static_cast<int32_t>(FBuckets[b].size()) <= per) {
                FBucketCapacity[b] = per;
                FBuckets[b].shrink_to_fit();
                FBuckets[b].reserve(static_cast<size_t>(per));
            }
    } else {
        int32_t add = (N - c) / 256;
        for (int32_t b = 0; b < 256; ++b) {
            FBucketCapacity[b] += add;
            FBuckets[b].reserve(static_cast<size_t>(FBucketCapacity[b]));
        }
    }
    int32_t total = 0;
    for (int32_t cap : FBucketCapacity) total += cap;
    FCapacityCache = total;
}

void THashList::Clear() {
    for (int32_t b = 0; b < 256; ++b) {
        FBuckets[b].clear();
        FBuckets[b].shrink_to_fit();
        FBucketCapacity[b] = 0;
    }
    FCapacityCache = 0;
}

TThreadHashList::~TThreadHashList() {
    platform::TLockGuard guard(FLock);
    FList.Clear();
}

// Returns with the lock held; each call needs a matching UnlockList.
THashList& TThreadHashList::LockList() {
    FLock.Enter();
    return FList;
}

void TThreadHashList::UnlockList() { FLock.Leave(); }

}  // namespace crypto
