#pragma once
// Plain helpers shared by the socket classes and the HTTP client: tick
// arithmetic, two-byte numbers, address-text tests, token splitting, the URL
// splitter, the line-break finder, and the byte streams the library reads
// into and writes from. Texts are 8-bit byte strings; positions are 1-based.
#include <cstdint>
#include <string>

namespace net {

// ---- Streams ---------------------------------------------------------------

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position. Reads and writes move the position.
class TStream {
public:
    virtual ~TStream() = default;
    // Copies at most Count bytes from the position into Buffer; the count read.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Writes Count bytes at the position; the count written.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // Moves the position; the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int64_t Size();
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
};

// A stream held in memory. Writing past the end grows it.
class TMemoryStream : public TStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    // Grows (with zero bytes) or cuts the stream; the position stays within it.
    void SetSize(int64_t NewSize);
    // Empties the stream and moves the position to 0.
    void Clear();
    // The whole contents, whatever the position.
    const std::string& DataString() const { return FData; }
    // Replaces the contents; the position goes to 0.
    void SetDataString(std::string Data);
    // Makes Count bytes of room at the position (growing the stream when they
    // reach past its end), moves the position past them, and returns where
    // they start, for the caller to fill at once.
    char* ReservePiece(int32_t Count);
    // Room for at least Capacity bytes without moving them later.
    void Reserve(int64_t Capacity);

private:
    std::string FData;
    int64_t FPosition = 0;
};

// Writes the bytes of Text at the stream's position; an empty text writes
// nothing.
void WriteTextToStream(TStream& Stream, const std::string& Text);

// ---- Ticks and pointers ------------------------------------------------------

uint32_t GetTick();
// Milliseconds from Old to New across a wrap of the counter.
uint32_t TickDifference(uint32_t Old, uint32_t New);
inline const void* OffsetPointer(const void* P, intptr_t N) { return static_cast<const char*>(P) + N; }
inline void* OffsetPointer(void* P, intptr_t N) { return static_cast<char*>(P) + N; }

// ---- Two-byte numbers ---------------------------------------------------------

std::string EncodeUInt16BE(uint16_t Value);
// Text[Pos] * 256 + Text[Pos+1] (1-based); 0 when fewer than two bytes remain.
uint16_t DecodeUInt16BE(const std::string& Text, int32_t Pos);

// ---- Address texts --------------------------------------------------------------

bool IsByteText(const std::string& Text);
bool IsIPv4Text(const std::string& Text);
bool IsIPv6Text(const std::string& Text);
std::string IPv4TextToBytes(const std::string& Text);

// ---- Splitting -------------------------------------------------------------------

std::string SplitBefore(const std::string& Text, const std::string& Separator);
std::string SplitAfter(const std::string& Text, const std::string& Separator);
std::string FetchTokenRaw(std::string& Text, const std::string& Separator);
std::string FetchToken(std::string& Text, const std::string& Separator);
std::string TrimSpacesLeft(const std::string& Text);
std::string TrimSpacesRight(const std::string& Text);
std::string TrimSpaces(const std::string& Text);

// Splits URL into its parts; returns the request target ("/" + path [+ "?" +
// query]).
std::string ParseUrl(const std::string& URL, std::string& Protocol, std::string& User, std::string& Password,
                     std::string& Host, std::string& Port, std::string& Path, std::string& Query);

// 1-based position of the first line break (CR LF, LF CR, CR or LF) with Break
// set to it; 0 and an empty Break when there is none.
int32_t FindLineBreak(const std::string& Text, std::string& Break);

}  // namespace net
