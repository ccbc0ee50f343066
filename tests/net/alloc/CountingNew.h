#pragma once
// The allocation functions of the executable that links CountingNew.cpp
// count what the calling thread allocates while it has the count armed.

namespace nettest {

struct TAllocationCount {
    long long Bytes = 0;
    long long Calls = 0;
};

// Zeroes the calling thread's count and arms it.
void StartAllocationCount();
// Disarms the calling thread's count and returns it.
TAllocationCount StopAllocationCount();

}  // namespace nettest
