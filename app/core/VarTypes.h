#pragma once
// The records that requests, parsers and windows exchange. Plain values,
// copied by assignment. Texts are 8-bit (Windows-1252) byte strings.
#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RefCounted.h"
#include "platform/SecureBytes.h"

namespace app {

using TStringArray = std::vector<std::string>;
// Texts that may carry a pass phrase (request URLs and forms), wiped when released.
using TSecretArray = std::vector<platform::TSecureBytes>;

// One metal of the service (table Metals).
struct TMetal {
    std::string Code;         // short code
    int32_t Id = 0;           // the service's metal id, 1 to 4
    std::string Name;         // display name (replaced by the language file)
    long double Ounces = 0;   // balance in troy ounces of the logged-in account
    long double Grams = 0;    // balance in grams
    std::string RatePattern;  // part of the rates pattern for this metal's price
};

// The logged-in account (CurrentAccount).
struct TAccount {
    std::string Number;
    platform::TSecureBytes PassPhrase;  // wiped when replaced or released
    std::string Name;        // account name from the balance page
};

// A payee check or account-page check.
struct TRecipient {
    std::string Id;
    std::string Name;
    std::string Status;
};

// One currency or weight unit (table Currencies).
struct TCurrencyItem {
    std::string Code;                    // three-letter code, or "GR" / "OZ"
    int32_t Id = 0;                      // the service's unit id ("PAY_IN")
    std::string Format;                  // FormatFloat pattern for amounts in this unit
    int64_t Time = 0;                    // Unix seconds of the last rates; 0 never; -1 fixed
    std::array<long double, 4> Price{};  // price of one troy ounce, by metal index
    std::string Name;                    // display name (replaced by the language file)
};

// The result of one URL of a request.
struct TUrlData {
    std::string Header;    // header lines of every response of the redirect chain
    std::string Body;      // body of the last response
    bool Success = false;  // the HTTP client's result for the last response
    std::string Failure = {};  // why it failed, when the client could say
    std::string Reason = {};   // the same in one line for the status bar; "" = unreachable
};
using TUrlsData = std::vector<TUrlData>;

// A proxy; all empty = no proxy.
struct TProxy {
    std::string Host, Port, User;
    platform::TSecureBytes Pass;
};

// Log texts of a request: on start, success, failure (empty = not logged).
struct TThreadMessage {
    std::string Start, Done, Error;
};

// One request to the service.
struct TThreadParams {
    int32_t Kind = 0;                // request kind 0-11
    bool ShowResult = false;         // run the kind's display step after parsing
    bool VerifyCertificate = false;  // verify the server against ServiceCertificates
    std::string UserAgent;
    std::string Cookies;  // name=value lines, in and out
    TProxy Proxy;
    int32_t Index = 0;  // kind-specific index
    TThreadMessage Messages;
    TSecretArray Urls;      // requested in order with one HTTP client
    TSecretArray PostData;  // per URL: empty = GET, else the form body
    TUrlsData Results;      // per URL, filled by the worker
    // Milliseconds within which the whole request (every URL and hop) ends,
    // whatever the server does; then it fails and its kind is completed.
    int32_t TotalTimeout = 30000;
    // Largest answer body taken per URL, in bytes; a longer one fails.
    int64_t MaxBodySize = int64_t(64) << 20;
};

// Hidden fields of a spend answer, named after the service's fields.
struct TSpendResult {
    std::string ERROR;
    std::string Payee_Account;
    long double ACTUAL_PAYMENT_OUNCES = 0;
    long double PAYMENT_FEE_OUNCES = 0;
    long double PAYMENT_AMOUNT = 0;
    int32_t PAYMENT_UNITS = 0;
    int32_t PAYMENT_METAL_ID = 0;
    std::string PAYER_ACCOUNT;
    long double USD_PER_OUNCE = 0;
    std::string PAYMENT_BATCH_NUM;
    std::string PAYMENT_ID;
};

// A text of a history row: immutable, shared by reference count, so copying
// a row (the cache takes copies of the answer's rows, list rows carry their
// own) copies pointers only. Eight bytes; the empty text holds no block.
class THistoryText {
public:
    THistoryText() noexcept = default;
    THistoryText(std::string_view text) : FBlock(TBlock::Make(text)) {}
    THistoryText(const std::string& text) : THistoryText(std::string_view(text)) {}
    THistoryText(const char* text) : THistoryText(std::string_view(text)) {}

    const char* data() const noexcept { return FBlock ? FBlock->Data() : ""; }
    size_t size() const noexcept { return FBlock ? FBlock->Size : 0; }
    bool empty() const noexcept { return !FBlock; }
    std::string_view View() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return View(); }
    operator std::string() const { return std::string(View()); }
    // True when both hold the same block (a copy of one another).
    bool SharesWith(const THistoryText& other) const noexcept {
        return FBlock.Get() == other.FBlock.Get();
    }

    friend bool operator==(const THistoryText& a, const THistoryText& b) noexcept {
        return a.SharesWith(b) || a.View() == b.View();
    }
    friend bool operator==(const THistoryText& a, std::string_view b) noexcept {
        return a.View() == b;
    }
    friend bool operator==(const THistoryText& a, const std::string& b) noexcept {
        return a.View() == std::string_view(b);
    }
    friend bool operator==(const THistoryText& a, const char* b) noexcept {
        return a.View() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const THistoryText& a, std::string_view b) noexcept {
        return a.View() <=> b;
    }
    friend std::ostream& operator<<(std::ostream& os, const THistoryText& t) {
        return os << t.View();
    }

private:
    // Count, length and the bytes, in one allocation.
    struct TBlock {
        mutable std::atomic<int32_t> Count{0};
        uint32_t Size = 0;

        const char* Data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
        static TBlock* Make(std::string_view text) {
            if (text.empty()) return nullptr;
            if (text.size() > UINT32_MAX) throw std::length_error("text too long");
            void* p = ::operator new(sizeof(TBlock) + text.size());
            TBlock* b = new (p) TBlock;
            b->Size = static_cast<uint32_t>(text.size());
            std::memcpy(reinterpret_cast<char*>(b + 1), text.data(), text.size());
            return b;
        }
        void AddRef() const noexcept { Count.fetch_add(1, std::memory_order_relaxed); }
        void Release() const noexcept {
            if (Count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                this->~TBlock();
                ::operator delete(const_cast<TBlock*>(this));
            }
        }
    };
    platform::TRef<const TBlock> FBlock;
};

// An Extended kept in the bytes it really uses (ten for the 80-bit format
// instead of sixteen), read and written as a long double.
class TPackedExtended {
public:
    TPackedExtended(long double value = 0) noexcept { std::memcpy(FBytes, &value, Bytes); }
    operator long double() const noexcept {
        long double value = 0;
        std::memcpy(&value, FBytes, Bytes);
        return value;
    }

private:
    static constexpr size_t Bytes =
        std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);
    unsigned char FBytes[Bytes];
};

// One row of the service's history export. The numbers come after the
// texts so that the record has no padding inside.
struct THistoryItem {
    int64_t Time = 0;  // Unix seconds as the service wrote them, no zone applied
    THistoryText TRANS_TYPE;
    THistoryText BATCH;
    THistoryText E_METAL;
    THistoryText TO_FROM_NUMBER;
    THistoryText TO_FROM_NAME;
    THistoryText ENTERED_CURRENCY;
    THistoryText MEMO;
    THistoryText PAYEE_NAME;
    THistoryText PAYEE_ADDRESS;
    THistoryText REDEMPTION_INFO;
    THistoryText MERCHANT_REF_NUMBER;
    TPackedExtended WEIGHT;
    TPackedExtended ENTERED_AMOUNT;
    TPackedExtended RATE;
};
using THistory = std::vector<THistoryItem>;

}  // namespace app
