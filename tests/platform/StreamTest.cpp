// The memory stream against a plain string model: writes anywhere, seeks past
// either end, size changes and reads, and the receive pattern of reserving a
// piece and cutting it off when it arrives short.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/Stream.h"

using platform::TMemoryStream;
using platform::TSeekOrigin;

namespace {

// Each step is checked against a std::string plus a separate position; the fixed seed makes any
// failure repeat, and the messages give the seed, round and step to replay it.
TEST(MemoryStream, RandomOperationsMatchAStringModel) {
    const unsigned start = 9001;
    std::mt19937 rng(start);
    for (int round = 0; round < 30; ++round) {
        TMemoryStream s;
        std::string model;
        int64_t pos = 0;
        for (int op = 0; op < 60; ++op) {
            switch (rng() % 5) {
                case 0: {  // write at the position; a gap before it reads as zeros
                    std::string data(rng() % 300, '\0');
                    for (char& c : data) c = static_cast<char>('a' + rng() % 26);
                    ASSERT_EQ(s.Write(data.data(), static_cast<int32_t>(data.size())), int32_t(data.size()));
                    // An empty write changes nothing, even with the position past the end: the
                    // stream does not grow to the position.
                    if (!data.empty()) {
                        // Bytes between the old end and the position become zeros, as the stream
                        // fills them.
                        if (model.size() < size_t(pos) + data.size()) model.resize(size_t(pos) + data.size(), '\0');
                        model.replace(size_t(pos), data.size(), data);
                        pos += int64_t(data.size());
                    }
                    break;
                }
                case 1: {  // seek anywhere, below 0 and past the end included
                    // Offsets run from -300 to 599; for example soCurrent at position 100 with
                    // -300 gives -200, which the seek clamps to 0, while positions past the end
                    // are kept without growing the stream.
                    const int64_t offset = int64_t(rng() % 900) - 300;
                    const auto origin = static_cast<TSeekOrigin>(rng() % 3);
                    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                         : origin == TSeekOrigin::soCurrent ? pos
                                                                            : int64_t(model.size());
                    pos = std::max<int64_t>(0, base + offset);
                    ASSERT_EQ(s.Seek(offset, origin), pos);
                    break;
                }
                case 2: {  // grow with zeros or cut
                    // Sizes run from -50 to 649; a negative size is taken as zero, and a position
                    // past the new end is pulled back to it.
                    const int64_t size = int64_t(rng() % 700) - 50;
                    s.SetSize(size);
                    model.resize(size_t(std::max<int64_t>(size, 0)), '\0');
                    pos = std::min<int64_t>(pos, int64_t(model.size()));
                    break;
                }
                case 3: {  // read from the position
                    char buf[256];
                    const int32_t want = static_cast<int32_t>(rng() % sizeof buf);
                    const int32_t got = s.Read(buf, want);
                    // With the position past the end nothing is available and the read returns
                    // zero bytes.
                    const int64_t avail = std::max<int64_t>(0, int64_t(model.size()) - pos);
                    ASSERT_EQ(got, std::min<int64_t>(want, avail));
                    // The start is clamped because the position may lie beyond the model's end,
                    // where substr would throw.
                    ASSERT_EQ(std::string(buf, size_t(got)), model.substr(std::min(size_t(pos), model.size()), size_t(got)));
                    pos += got;
                    break;
                }
                case 4: {  // a piece filled in place
                    const int32_t n = static_cast<int32_t>(rng() % 200);
                    // The piece covers n bytes at the position, zero-filling any gap before it,
                    // and the position moves past it as a write would.
                    char* p = s.ReservePiece(n);
                    // The fill is skipped for n of zero, where the returned pointer need not point
                    // at usable memory.
                    if (n) std::memset(p, 'P', size_t(n));
                    if (model.size() < size_t(pos) + size_t(n)) model.resize(size_t(pos) + size_t(n), '\0');
                    model.replace(size_t(pos), size_t(n), size_t(n), 'P');
                    pos += n;
                    break;
                }
            }
            ASSERT_EQ(s.Size(), int64_t(model.size())) << "start " << start << " round " << round << " op " << op;
            ASSERT_EQ(s.Position(), pos) << "start " << start << " round " << round << " op " << op;
            ASSERT_EQ(s.DataString(), model) << "start " << start << " round " << round << " op " << op;
            // Capacity never falls below size after any operation.
            ASSERT_LE(s.Size(), s.Capacity());
        }
    }
}

TEST(MemoryStream, ShortPieceIsCutOffAndTheStreamKeepsWhatCameBefore) {
    TMemoryStream s;
    s.SetDataString("head:");
    EXPECT_EQ(s.Position(), 0);
    s.Seek(0, TSeekOrigin::soEnd);
    // At is 5, the length of "head:".
    const int64_t at = s.Position();
    char* p = s.ReservePiece(10);
    std::memcpy(p, "abc", 3);  // only three of ten octets arrived
    // Cutting back to the piece's start drops all ten reserved bytes, the three that arrived
    // included, and pulls the position back from 15 to 5.
    s.SetSize(at);
    EXPECT_EQ(s.DataString(), "head:");
    EXPECT_EQ(s.Position(), at);
}

TEST(MemoryStream, ReservedRoomIsFilledWithoutMovingTheBlock) {
    TMemoryStream s;
    s.WriteString("xy");
    // After this, 99 writes of 1000 bytes reach 2 + 99000 = 99002, within the reserved capacity,
    // so the block is not reallocated.
    s.Reserve(100000);
    EXPECT_GE(s.Capacity(), 100000);
    const char* block = s.Memory();
    std::string piece(1000, 'z');
    for (int i = 0; i < 99; ++i) s.WriteBuffer(piece.data(), 1000);
    EXPECT_EQ(s.Memory(), block);
    EXPECT_EQ(s.Size(), 99002);
    EXPECT_EQ(s.View().substr(0, 3), "xyz");
    // Clear releases the block, not just the contents, so Memory returns null.
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, ShortReadsAndWritesRaiseTheStreamErrors) {
    TMemoryStream s;
    s.WriteString("abc");
    s.SetPosition(1);
    char buf[8];
    try {
        // From position 1 only two of the five asked bytes remain, so ReadBuffer throws instead of
        // returning a short count.
        s.ReadBuffer(buf, 5);
        FAIL() << "short read accepted";
    } catch (const platform::EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    TMemoryStream copy;
    EXPECT_THROW(copy.CopyFrom(s, 10), platform::EReadError);
    // A count of zero copies the whole source, all three bytes, regardless of where its position
    // was left.
    EXPECT_EQ(copy.CopyFrom(s, 0), 3);
    EXPECT_EQ(copy.DataString(), "abc");
}

}  // namespace
