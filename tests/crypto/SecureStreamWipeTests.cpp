// A secure memory stream wipes the whole capacity of every block it lets
// go (a shrunk stream still holds its old tail there), not only its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/ReadStrm.h"

namespace {

// Records, for each freed block, whether every octet was zero.
class TWatchedStream : public crypto::TSecureMemoryStream {
public:
    ~TWatchedStream() override { Clear(); }
    std::vector<std::pair<int64_t, bool>> Freed;

protected:
    void FreeBlock(char* Block, int64_t Capacity) noexcept override {
        bool zero = true;
        for (int64_t i = 0; i < Capacity; ++i) zero = zero && Block[i] == 0;
        Freed.emplace_back(Capacity, zero);
        crypto::TSecureMemoryStream::FreeBlock(Block, Capacity);
    }
};

}  // namespace

TEST(SecureMemoryStreamWipe, ShrunkGrownAndClearedBlocksAreWipedInFull) {
    struct Case {
        const char* Name;
        void (*Run)(TWatchedStream&);
    };
    const Case cases[] = {
        {"shrink then clear",
         [](TWatchedStream& s) {
             const std::string secret(5000, 's');
             s.WriteBuffer(secret.data(), int32_t(secret.size()));
             s.SetSize(10);
             s.Clear();
         }},
        {"grow past the block",
         [](TWatchedStream& s) {
             const std::string secret(8192, 'g');
             s.WriteBuffer(secret.data(), int32_t(secret.size()));
             s.SetSize(100);
             s.SetSize(8193);
         }},
        {"capacity lowered",
         [](TWatchedStream& s) {
             const std::string secret(20000, 'c');
             s.WriteBuffer(secret.data(), int32_t(secret.size()));
             s.SetSize(3);
             s.SetCapacity(3);
         }},
    };
    for (const Case& c : cases) {
        TWatchedStream s;
        c.Run(s);
        ASSERT_FALSE(s.Freed.empty()) << c.Name;
        for (const auto& [capacity, zero] : s.Freed) {
            EXPECT_EQ(capacity % 8192, 0) << c.Name;
            EXPECT_TRUE(zero) << c.Name << ": a block of " << capacity << " octets was freed unwiped";
        }
    }
}
