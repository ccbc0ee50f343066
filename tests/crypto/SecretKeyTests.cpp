// Secret keys: construction forms, the positioned operations and their
// refusals, and the wipe of every buffer a key gives back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/Kdf.h"
#include "crypto/SecUtils.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Hex;
using cryptotest::ToHex;

// The array allocation functions of this executable are replaced so that a
// test can see what a released buffer held at the moment it was freed.
namespace {
// Buffer whose bytes are copied when it next reaches operator delete[]; it is reset on capture so
// only one release is recorded.
void* GWatched = nullptr;
size_t GWatchedSize = 0;
// Copy of GWatchedSize bytes taken just before the watched buffer is freed.
std::vector<uint8_t> GSeenAtRelease;
}  // namespace

// A request of zero is rounded up to one byte so each call gets a distinct non-null pointer;
// failure throws bad_alloc as operator new[] must.
void* operator new[](size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept {
    // The copy is taken before std::free, while the memory still holds whatever the key left in
    // it.
    if (p && p == GWatched) {
        const auto* b = static_cast<const uint8_t*>(p);
        GWatched = nullptr;
        GSeenAtRelease.assign(b, b + GWatchedSize);
    }
    std::free(p);
}
// The sized form forwards to the unsized one so sized deallocations are watched too.
void operator delete[](void* p, size_t) noexcept { operator delete[](p); }

namespace {

std::string KeyHex(const ISecretKey* k) { return ToHex(k->Key(), size_t(k->KeyLen())); }

// The explicit length keeps zero bytes inside the hex, which a length of -1 would cut off.
ISecretKeyRef KeyOf(const std::string& hex) {
    auto b = Hex(hex);
    return TSecretKey::CreateStr(b.data(), int32_t(b.size()));
}

}  // namespace

TEST(SecretKey, ConstructionFormsGiveTheirByteLayouts) {
    // A key made from only a name holds no bytes: length zero and a null pointer.
    ISecretKeyRef named(new TSecretKey("2.16.840.1.101.3.4.1.2"));
    EXPECT_EQ(named->AlgorithmName(), "2.16.840.1.101.3.4.1.2");
    EXPECT_EQ(named->KeyLen(), 0);
    EXPECT_EQ(named->Key(), nullptr);

    // Length -1 stops at the first zero byte, so "pass\0word" gives the four bytes 70 61 73 73; an
    // explicit 9 keeps the zero and "word".
    auto z = TSecretKey::CreateStr("pass\0word", -1);
    EXPECT_EQ(KeyHex(z.Get()), "70617373");
    EXPECT_EQ(z->AlgorithmName(), "");
    auto full = TSecretKey::CreateStr("pass\0word", 9);
    EXPECT_EQ(full->KeyLen(), 9);

    // The two-byte form stores each unit high byte first and adds a zero unit: "abc" gives 00 61
    // 00 62 00 63 00 00, and an empty string just 00 00.
    struct Case {
        const char16_t* Text;
        int32_t Len;
        const char* Want;
    } bmp[] = {
        {u"abc", 3, "0061006200630000"},
        {u"abc", -1, "0061006200630000"},
        {u"", -1, "0000"},
        {u"\u20ac\u00e9", -1, "20ac00e90000"},
    };
    for (const auto& c : bmp) EXPECT_EQ(KeyHex(TSecretKey::CreateBMPStr(c.Text, c.Len).Get()), c.Want);
}

TEST(SecretKey, SetKeyStrWritesPlainOrTwoByteForm) {
    ISecretKeyRef k(new TSecretKey());
    // Third argument 1 leaves a vector size of 1, so the checks after SetKeyStr show that it
    // resets it to 0.
    k->SetKey("0123456789abcdef0123456789abcdef", 32, 1);
    k->SetKeyStr("abc", true);
    EXPECT_EQ(KeyHex(k.Get()), "0061006200630000");
    EXPECT_EQ(k->VectorSize(), 0);
    k->SetKeyStr("abc", false);
    EXPECT_EQ(KeyHex(k.Get()), "616263");
    EXPECT_EQ(k->VectorSize(), 0);
}

TEST(SecretKey, ResizingDropsTheVectorSize) {
    ISecretKeyRef k(new TSecretKey());
    k->SetKey("0123456789abcdef0123456789abcdef", 32, 1);
    EXPECT_EQ(k->VectorSize(), 1);
    // Any length change resets the vector size; SetLength(0) releases the buffer, leaving a null
    // pointer, and a negative length becomes 0.
    k->SetLength(16);
    EXPECT_EQ(k->KeyLen(), 16);
    EXPECT_EQ(k->VectorSize(), 0);
    k->SetVectorSize(2);
    EXPECT_EQ(k->VectorSize(), 2);
    k->SetLength(0);
    EXPECT_EQ(k->Key(), nullptr);
    k->SetLength(-3);
    EXPECT_EQ(k->KeyLen(), 0);
}

TEST(SecretKey, SetKeyFromItsOwnBufferKeepsTheBytes) {
    auto k = KeyOf("00112233445566778899");
    // The source points into the key's own ten-byte buffer at offset 2, so it must be read before
    // that buffer is replaced; the result is the four bytes 22 33 44 55.
    k->SetKey(k->KeyBytes() + 2, 4, 0);
    EXPECT_EQ(KeyHex(k.Get()), "22334455");
}

TEST(SecretKey, PositionedOperationsWithinBounds) {
    auto k = KeyOf("0000ffff");
    k->AddTruncKeyAt(KeyOf("ffff").Get(), 2, 1);
    EXPECT_EQ(KeyHex(k.Get()), "0000ffff");

    auto a = KeyOf("00ff00ff");
    // Bytes 1 and 2 hold ff 00; adding 01 01 as a big-endian number gives 1 00 01, and keeping two
    // bytes leaves 00 01.
    a->AddTruncKeyAt(KeyOf("0101").Get(), 1, 0);
    EXPECT_EQ(KeyHex(a.Get()), "000001ff") << "the carry out of byte Pos is dropped, byte Pos-1 untouched";

    auto s = KeyOf("0000000000");
    // Position 3 of a five-byte key with a two-byte source fills the last two bytes exactly; then
    // aa^ff = 55 and bb^0f = b4.
    s->SetKeyAt(KeyOf("aabb").Get(), 3);
    EXPECT_EQ(KeyHex(s.Get()), "000000aabb");
    s->XORKeyAt(KeyOf("ff0f").Get(), 3);
    EXPECT_EQ(KeyHex(s.Get()), "00000055b4");
    // "xy" is written as 78 79 with no terminating zero, so byte 2 keeps its 00.
    s->SetKeyStrAt("xy", 0);
    EXPECT_EQ(KeyHex(s.Get()), "78790055b4");

    auto t = KeyOf("00000000");
    // Only the bytes that fit from the position are copied: three of the ten source bytes, 01 02
    // 03; position 4, position -1 and a null source change nothing and raise nothing.
    t->SetTruncKeyAt(KeyOf("01020304050607080910").Get(), 1);
    EXPECT_EQ(KeyHex(t.Get()), "00010203");
    t->SetTruncKeyAt(KeyOf("ff").Get(), 4);
    t->SetTruncKeyAt(KeyOf("ff").Get(), -1);
    t->SetTruncKeyAt(nullptr, 0);
    EXPECT_EQ(KeyHex(t.Get()), "00010203");
}

TEST(SecretKey, OutOfRangePositionsRaiseAccessViolationAndChangeNothing) {
    auto other = KeyOf("aabb");
    struct Case {
        const char* Message;
        std::function<void(ISecretKey*, int32_t)> Op;
    } cases[] = {
        {"TSecretKey.AddTruncKeyAt: Access Violation",
         [&](ISecretKey* k, int32_t p) { k->AddTruncKeyAt(other.Get(), p, 1); }},
        {"TSecretKey.SetKeyAt: Access Violation", [&](ISecretKey* k, int32_t p) { k->SetKeyAt(other.Get(), p); }},
        {"TSecretKey.XORKeyAt: Access Violation", [&](ISecretKey* k, int32_t p) { k->XORKeyAt(other.Get(), p); }},
        {"TSecretKey.SetKeyStrAt: Access Violation", [&](ISecretKey* k, int32_t p) { k->SetKeyStrAt("zz", p); }},
    };
    for (const auto& c : cases) {
        // With a two-byte source on a five-byte key, 4 and 5 run past the end, -1 is negative, and
        // 0x7FFFFFFF is the largest int32 position, where adding the length overflows a 32-bit
        // sum.
        for (int32_t pos : {4, 5, -1, 0x7FFFFFFF}) {
            auto k = KeyOf("0102030405");
            try {
                c.Op(k.Get(), pos);
                ADD_FAILURE() << c.Message << " not raised at " << pos;
            } catch (const platform::Exception& e) {
                EXPECT_STREQ(e.what(), c.Message);
            }
            EXPECT_EQ(KeyHex(k.Get()), "0102030405");
        }
        auto k = KeyOf("0102030405");
        // 3 + 2 = 5 ends exactly at the key's last byte.
        EXPECT_NO_THROW(c.Op(k.Get(), 5 - 2)) << "the last position that fits";
    }
    auto k = KeyOf("0102");
    // A null source is accepted even at a position past the end of a two-byte key.
    EXPECT_NO_THROW(k->SetKeyAt(nullptr, 7));
    EXPECT_NO_THROW(k->XORKeyAt(nullptr, 7));
    EXPECT_NO_THROW(k->AddTruncKeyAt(nullptr, 7, 1));
}

TEST(SecretKey, BufferIsWipedWhenReleasedAndWhenReplaced) {
    {
        auto k = KeyOf("5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
        // Shortening to 4 bytes must hand the 16-byte buffer back to the heap, already zeroed.
        GWatched = k->Key();
        GWatchedSize = 16;
        GSeenAtRelease.clear();
        k->SetLength(4);
        ASSERT_EQ(GSeenAtRelease.size(), 16u) << "the old buffer went back to the heap";
        EXPECT_EQ(ToHex(GSeenAtRelease), std::string(32, '0'));
        k->SetKeyStr("secret", false);  // replaces the 4-byte buffer too
        // The new six-byte buffer is watched next; leaving the block drops the last reference and
        // must wipe and free it.
        GWatched = k->Key();
        GWatchedSize = 6;
        GSeenAtRelease.clear();
    }  // last reference dropped
    ASSERT_EQ(GSeenAtRelease.size(), 6u);
    EXPECT_EQ(ToHex(GSeenAtRelease), std::string(12, '0'));
}

TEST(SecretKey, DerivationObjectsAreKeysWithDefaults) {
    // Derivation is replaced by filling KeyLen bytes with Iterations plus the password length, so
    // the count that arrives shows in the bytes: 7 + 2 = 9 gives 09 09 09.
    class TTestKdf : public TPBKDF {
    public:
        using TPBKDF::TPBKDF;
        void DeriveKeyIterated(const ISecretKey* Password, const ISecretKey*, int32_t Iterations,
                               int32_t KeyLen) override {
            SetLength(KeyLen);
            for (int32_t i = 0; i < KeyLen; ++i) KeyBytes()[i] = uint8_t(Iterations + Password->KeyLen());
        }
    };
    platform::TRef<TTestKdf> kdf(new TTestKdf("1.2.840.113549.1.12.1.3"));
    EXPECT_EQ(kdf->AlgorithmName(), "1.2.840.113549.1.12.1.3");
    // Defaults are the SHA-1 hash class and one iteration.
    EXPECT_EQ(kdf->GetHashClass(), TSHA1::ClassRef());
    EXPECT_EQ(kdf->Iterations(), 1);
    kdf->SetIterations(7);
    kdf->SetHashClass(TSHA256::ClassRef());
    EXPECT_EQ(kdf->GetHashClass(), TSHA256::ClassRef());
    auto pw = KeyOf("0102");
    kdf->DeriveKey(pw.Get(), nullptr, 3);
    EXPECT_EQ(KeyHex(kdf.Get()), "090909") << "DeriveKey hands the iteration count on";
    // A derivation object converts to ISecretKeyRef; its derived bytes are its key.
    ISecretKeyRef asKey = kdf;
    EXPECT_EQ(asKey->KeyLen(), 3);
}

TEST(SecretKey, LengthsBeyondA32BitCountAreRefusedNotWrapped) {
    struct Case {
        int64_t N;
        bool Fits;
    } cases[] = {{0, true}, {INT32_MAX, true}, {int64_t(INT32_MAX) + 1, false}, {-1, false}, {INT64_MIN, false}};
    for (const auto& c : cases) {
        if (c.Fits) {
            // Values from 0 to INT32_MAX come back unchanged; anything else raises "<name>: Length
            // out of range".
            EXPECT_EQ(CheckedCount(c.N, "Test"), c.N);
        } else {
            try {
                CheckedCount(c.N, "Test");
                ADD_FAILURE() << c.N << " accepted";
            } catch (const platform::Exception& e) {
                EXPECT_STREQ(e.what(), "Test: Length out of range");
            }
        }
    }
    // The two-byte form of 2^30 - 1 units and its terminating zero would be
    // 2^31 bytes: refused before a unit is read from the short buffer.
    const char16_t two[2] = {u'a', u'b'};
    try {
        TSecretKey::CreateBMPStr(two, 0x3FFFFFFF);
        ADD_FAILURE() << "2^30 - 1 units accepted";
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "TSecretKey.CreateBMPStr: Length out of range");
    }
    // With a count that matches the buffer, the same two units give 00 61 00 62 00 00.
    EXPECT_EQ(KeyHex(TSecretKey::CreateBMPStr(two, 2).Get()), "006100620000");
}
