#pragma once
// Plain helpers shared by the socket classes and the HTTP client: tick
// arithmetic, two-byte numbers, address-text tests, token splitting, the URL
// splitter, the line-break finder, and the byte streams the library reads
// into and writes from. Texts are 8-bit byte strings; positions are 1-based.
#include <cstdint>
#include <string>

#include "platform/Stream.h"

namespace net {

// ---- Streams ---------------------------------------------------------------

// The byte streams are the platform's: a stream base with a position, and a
// memory stream that grows when written past its end.
using platform::TMemoryStream;
using platform::TSeekOrigin;
using platform::TStream;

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
