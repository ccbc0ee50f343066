/*
 * Implements the clocks and the calendar arithmetic on top of std::chrono and the C time
 * functions. A date-time is a double counting days from 1899-12-30, with the time of day as the
 * fraction, so 25569.5 is 1970-01-01 12:00. NowUTC converts Unix milliseconds directly. Now and
 * GetLocalTime instead split one system_clock reading into local fields through localtime_r. Dates
 * convert through day counts since 1970-01-01, shifted by 25569.
 */
#include "platform/Clock.h"
#include "platform/Lock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace platform {

// Each thread draws the next number from a process-wide counter on its first call and then keeps
// it, so the first thread to ask gets 1 and no number is handed out twice.
uint32_t GetCurrentThreadId() {
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t id = next.fetch_add(1);
    return id;
}

// The 64-bit millisecond count is cut to its low 32 bits, so the value wraps to 0 every 2^32 ms,
// about 49.7 days.
uint32_t GetTickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t QueryPerformanceCounter() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t QueryPerformanceFrequency() { return 1000000000; }

static constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a day number

double NowUTC() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Unix milliseconds become days: 43200000 ms adds 0.5 to the epoch's day number.
    return kUnixEpochDays + static_cast<double>(ms) / 86400000.0;
}

int LocalUtcOffsetMinutes() {
    std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    // tm_gmtoff is seconds east of UTC, so 3600 gives 60 and -18000 gives -300.
    return static_cast<int>(lt.tm_gmtoff / 60);
}

double Now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm lt{};
    localtime_r(&t, &lt);
    // The milliseconds come from the same reading as t, so they belong to the second that
    // localtime_r split out.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(ms));
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TSystemTime GetLocalTime() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm lt{};
    localtime_r(&t, &lt);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return TSystemTime{static_cast<uint16_t>(lt.tm_year + 1900), static_cast<uint16_t>(lt.tm_mon + 1),
                       static_cast<uint16_t>(lt.tm_wday),        static_cast<uint16_t>(lt.tm_mday),
                       static_cast<uint16_t>(lt.tm_hour),        static_cast<uint16_t>(lt.tm_min),
                       static_cast<uint16_t>(lt.tm_sec),         static_cast<uint16_t>(ms)};
}

// Days from civil (proleptic Gregorian), after the well-known algorithm.
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day falls at a year's end. For example (1970,1,1)
    // becomes year 1969, era 4, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: z is days since 1970-01-01, and for negative z the era division rounds
// down so the date lands in the right era.
static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

bool IsValidDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps the Gregorian leap rule: 1900-02-29 fails (divisible by 100, not by 400), while
    // 2000-02-29 passes.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int dim = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= dim;
}

double EncodeDate(int year, int month, int day) {
    // 1899-12-30 is day 0; 1970-01-01 is day 25569.
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                             static_cast<unsigned>(day)) + 25569);
}

double EncodeTime(int hour, int minute, int second, int ms) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + ms) / 86400000.0;
}

void DecodeDate(double dt, int& year, int& month, int& day) {
    // Uses floor, not truncation, so -0.25 (1899-12-29 18:00) lands on day -1, the day before day
    // 0.
    CivilFromDays(static_cast<int64_t>(std::floor(dt)) - 25569, year, month, day);
}

void DecodeTime(double dt, int& hour, int& minute, int& second, int& ms) {
    double frac = dt - std::floor(dt);
    int64_t total = static_cast<int64_t>(std::llround(frac * 86400000.0));
    // A fraction just under 1 can round up to a full day; the cap makes it 23:59:59.999 instead of
    // hour 24.
    if (total >= 86400000) total = 86399999;
    ms = static_cast<int>(total % 1000);
    total /= 1000;
    second = static_cast<int>(total % 60);
    total /= 60;
    minute = static_cast<int>(total % 60);
    hour = static_cast<int>(total / 60);
}

}  // namespace platform
