#pragma once
// A large set of pointers kept in 256 hashed buckets, and the same behind a
// re-entrant lock.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/Lock.h"

namespace crypto {

class THashList {
public:
    THashList() = default;
    virtual ~THashList() = default;

    // The bucket of a pointer: the XOR of the four low octets of its value.
    static int32_t BucketOf(const void* P);

    int32_t Add(void* P);
    // Add and Remove without the overall index (what a pool needs, in one
    // bucket's time); RemovePointer says whether P was there.
    void AddPointer(void* P);
    bool RemovePointer(const void* P);
    int32_t IndexOf(const void* P) const;
    int32_t Remove(const void* P);
    void* Get(int32_t Index) const;
    void* First() const { return Get(0); }
    int32_t Count() const;
    int32_t Capacity() const;
    void SetCapacity(int32_t N);
    virtual void Clear();
    // Capacity of one bucket (for checks).
    int32_t BucketCapacity(int32_t Bucket) const { return FBucketCapacity[Bucket]; }
    int32_t BucketCount(int32_t Bucket) const { return static_cast<int32_t>(FBuckets[Bucket].size()); }

private:
    int32_t Offset(int32_t Bucket) const;
    void Grow(int32_t Bucket);
    int32_t FCapacityCache = 0;
    std::array<std::vector<void*>, 256> FBuckets;
    // The capacity of each bucket as the class library's list would keep it.
    std::array<int32_t, 256> FBucketCapacity{};
};

class TThreadHashList {
public:
    TThreadHashList() = default;
    ~TThreadHashList();
    THashList& LockList();
    void UnlockList();
    platform::TCriticalSection& Lock() { return FLock; }

private:
    THashList FList;
    platform::TCriticalSection FLock;
};

}  // namespace crypto
