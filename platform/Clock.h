#pragma once
// Tick counts and clocks. Date-times are days since 1899-12-30 as doubles.
#include <cstdint>

namespace platform {

// Milliseconds from an arbitrary start, wrapping at 2^32 as the Windows one.
uint32_t GetTickCount();
// High-resolution counter and its frequency (counts per second).
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
// Local and universal time now, as day numbers.
double Now();
double NowUTC();
// Offset of local time from UTC in minutes at this moment (east positive).
int LocalUtcOffsetMinutes();
void Sleep(uint32_t milliseconds);

struct TSystemTime {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
TSystemTime GetLocalTime();

// Calendar conversion of day numbers (days since 1899-12-30).
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int ms);
void DecodeDate(double dt, int& year, int& month, int& day);
void DecodeTime(double dt, int& hour, int& minute, int& second, int& ms);
bool IsValidDate(int year, int month, int day);

}  // namespace platform
