#pragma once
// The records that requests, parsers and windows exchange. Plain values,
// copied by assignment. Texts are 8-bit (Windows-1252) byte strings.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

using TStringArray = std::vector<std::string>;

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
    std::string PassPhrase;  // plain text in memory while logged in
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
};
using TUrlsData = std::vector<TUrlData>;

// A proxy; all empty = no proxy.
struct TProxy {
    std::string Host, Port, User, Pass;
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
    TStringArray Urls;      // requested in order with one HTTP client
    TStringArray PostData;  // per URL: empty = GET, else the form body
    TUrlsData Results;      // per URL, filled by the worker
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

// One row of the service's history export.
struct THistoryItem {
    int64_t Time = 0;  // Unix seconds as the service wrote them, no zone applied
    std::string TRANS_TYPE;
    std::string BATCH;
    std::string E_METAL;
    long double WEIGHT = 0;
    std::string TO_FROM_NUMBER;
    std::string TO_FROM_NAME;
    long double ENTERED_AMOUNT = 0;
    std::string ENTERED_CURRENCY;
    long double RATE = 0;
    std::string MEMO;
    std::string PAYEE_NAME;
    std::string PAYEE_ADDRESS;
    std::string REDEMPTION_INFO;
    std::string MERCHANT_REF_NUMBER;
};
using THistory = std::vector<THistoryItem>;

}  // namespace app
