// Spend, payee-check and account-check requests, their parsers and result
// lines, and the service's fee.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/HTTPThread.h"
#include "app/core/SpendRequests.h"
#include "app/core/Variables.h"

using namespace app;

namespace {

// Builds one hidden form input with CRLF. The spend tests assemble whole answer pages from these,
// one field per line.
std::string Hidden(const std::string& name, const std::string& value) {
    return "<input type=hidden name=" + name + " value=\"" + value + "\">\r\n";
}

// Puts the name in a size-3 font cell and the id in the cid of the Pay link. The status cell is
// added only when status is non-empty, which is where the account tests read the three fields.
std::string AccountPage(const std::string& id, const std::string& name, const std::string& status) {
    std::string s = "<html><table><tr><td><font size=\"3\">" + name + "</font></td></tr>" +
                    "<tr><td><a href=\"https://x/acct/spend.asp?cid=" + id + "\">Pay</a></td></tr>";
    if (!status.empty()) s += "<tr><td><font face=\"Arial\" color=\"#000000\"><br>" + status + "<br></font></td></tr>";
    return s + "</table></html>";
}

// SetUp saves the currency table, installs the request kinds and routes both views into member
// recorders. TearDown undoes each step and clears Recipient and SpendResult, so tests can change
// these without affecting each other.
class SpendRequests : public ::testing::Test {
protected:
    void SetUp() override {
        FCurrencies = Currencies;
        InstallSpendRequestKinds();
        TSpendView v;
        // Stores each finished spend's whole line list, so the size of FSpendLines counts spends
        // that reached the view.
        v.SpendDone = [this](const std::vector<std::string>& lines) { FSpendLines.push_back(lines); };
        v.PayeeChecked = [this] { ++FPayeeChecked; };
        // Rows outside FRows are dropped, so a test must size FRows before its account checks are
        // processed.
        v.AccountChecked = [this](int32_t i, const std::string& line) {
            if (i >= 0 && static_cast<size_t>(i) < FRows.size()) FRows[static_cast<size_t>(i)] = line;
        };
        SetSpendView(v);
        TRequestView rv;
        // Keeps only the text after "] - ": "x] - Spend done." is logged as "Spend done.".
        rv.LogLine = [this](const std::string& line) { FLog.push_back(line.substr(line.find("] - ") + 4)); };
        SetRequestView(rv);
    }
    void TearDown() override {
        SetSpendView(TSpendView{});
        SetRequestView(TRequestView{});
        for (int32_t k : {KindSpend, KindPayeeCheck, KindAccountCheck, KindMassPayment})
            SetRequestKind(k, TRequestKind{});
        Currencies = FCurrencies;
        Recipient = TRecipient{};
        ClearSpendResult(SpendResult);
    }
    // Fakes a completed fetch with one 200 result carrying the body, replacing any earlier
    // results, so ProcessResults runs with no network.
    static TThreadParams Answered(TThreadParams p, const std::string& body) {
        p.Results.assign(1, TUrlData{"HTTP/1.1 200 OK\r\n", body, true});
        return p;
    }
    // The pass phrase holds spaces and an ampersand and the memo a space, so the query test shows
    // their encoding ("gold+%26+silver", "rent+may").
    TSpendOrder Order() {
        TSpendOrder o;
        o.Sender = "7654321";
        o.PassPhrase = platform::TSecureBytes(std::string("gold & silver"));
        o.Payee = "1234567";
        o.Amount = "1.5";
        o.UnitId = 85;
        o.Metal = "Silver";
        o.Memo = "rent may";
        return o;
    }

    std::array<TCurrencyItem, 25> FCurrencies;
    std::vector<std::vector<std::string>> FSpendLines;
    std::vector<std::string> FLog;
    std::vector<std::string> FRows;
    int FPayeeChecked = 0;
};

TEST_F(SpendRequests, QueriesCarryThePaymentInTheServiceOrder) {
    const std::string start = "https://" + ServiceHost() +
                              "/acct/confirm.asp?AccountID=7654321&PassPhrase=gold+%26+silver&Payee_Account=1234567";
    TSpendOrder o = Order();
    o.Additional = true;
    TThreadParams p = SpendRequest(o);
    EXPECT_EQ(p.Kind, KindSpend);
    ASSERT_EQ(p.Urls.size(), 1u);
    // With Additional set, Memo follows IGNORE_RATE_CHANGE and an empty PAYMENT_ID still ends the
    // query.
    EXPECT_EQ(p.Urls[0], start + "&Amount=1.5&PAY_IN=85&WORTH_OF=Silver&IGNORE_RATE_CHANGE=1&Memo=rent+may&PAYMENT_ID=");
    EXPECT_EQ(p.Messages.Done, "Spend done.");

    o.Additional = false;
    // Without Additional, both Memo and PAYMENT_ID are left out even though Memo is set.
    EXPECT_EQ(SpendRequest(o).Urls[0], start + "&Amount=1.5&PAY_IN=85&WORTH_OF=Silver&IGNORE_RATE_CHANGE=1");

    o.PaymentId = "inv 7";
    // A mass payment puts Memo before IGNORE_RATE_CHANGE, always carries PAYMENT_ID, returns the
    // row index in Index and has no messages.
    TThreadParams m = MassPaymentRequest(o, 3);
    EXPECT_EQ(m.Kind, KindMassPayment);
    EXPECT_EQ(m.Index, 3);
    EXPECT_TRUE(m.Messages.Start.empty() && m.Messages.Done.empty() && m.Messages.Error.empty());
    EXPECT_EQ(m.Urls[0],
              start + "&Amount=1.5&PAY_IN=85&WORTH_OF=Silver&Memo=rent+may&IGNORE_RATE_CHANGE=1&PAYMENT_ID=inv+7");
}

// Only an all-digit account becomes a host label. Empty, spaced, dotted or lettered input yields
// no URL, so typed text cannot choose another host.
TEST_F(SpendRequests, AccountPageHostsAreBuiltFromTheAccountOnly) {
    struct {
        std::string Typed, Url;  // Url "" = nothing is requested
    } cases[] = {
        {"1234567", "https://1234567." + ServiceDomain()},
        {"", ""},
        {"12 34", ""},
        {"evil.example/x?", ""},
        {"123a", ""},
    };
    for (const auto& c : cases) {
        TThreadParams p = PayeeCheckRequest(c.Typed);
        EXPECT_EQ(p.Kind, KindPayeeCheck);
        EXPECT_EQ(p.Urls.empty() ? "" : p.Urls[0], c.Url) << c.Typed;
    }
    // The checker sends every line, encoded as a host label.
    TThreadParams a = AccountCheckRequest("12 34", 2);
    EXPECT_EQ(a.Kind, KindAccountCheck);
    EXPECT_EQ(a.Index, 2);
    ASSERT_EQ(a.Urls.size(), 1u);
    EXPECT_EQ(a.Urls[0], "https://12%2034." + ServiceDomain());
}

TEST_F(SpendRequests, SpendAnswerFieldsBecomeResultLines) {
    // Gives metal id 2 a name so that PAYMENT_METAL_ID "2" resolves to "Silver".
    Metals[1].Name = "Silver";
    const std::string page = Hidden("Payee_Account", "1234567") + Hidden("ACTUAL_PAYMENT_OUNCES", "0.250000") +
                             Hidden("payment_fee_ounces", "0.0012") + Hidden("PAYMENT_AMOUNT", "1.50") +
                             Hidden("PAYMENT_UNITS", "1") + Hidden("PAYMENT_METAL_ID", "2") +
                             Hidden("PAYER_ACCOUNT", "7654321") + Hidden("USD_PER_OUNCE", "8.83") +
                             Hidden("PAYMENT_BATCH_NUM", "1000") + Hidden("PAYMENT_ID", "a b") +
                             Hidden("UNKNOWN", "x");
    TSpendResult r;
    std::string fault;
    ASSERT_TRUE(ParseSpendResult(page, r, &fault));
    EXPECT_EQ(fault, "");
    // Field names match regardless of case (payment_fee_ounces). Numbers are re-formatted per
    // field: the fee gets six decimals, and "1.50" becomes "1.5". Units id 1 names a currency, and
    // UNKNOWN yields no line.
    EXPECT_EQ(SpendResultLines(r), (std::vector<std::string>{
                                       "Payee Account: 1234567", "Actual Payment Ounces: 0.250000",
                                       "Payment Fee Ounces: 0.001200", "Payment Amount: 1.5",
                                       "Payment Units: US Dollar", "Payment Metal ID: Silver",
                                       "Payer Account: 7654321", "USD Per Ounce: 8.83",
                                       "Payment Batch Number: 1000", "Payment ID: a b"}));

    // A page with no known field fails without a fault. A field whose number does not parse fails
    // with a fault: letters, an empty value, or a value beyond int32, while 2147483647 still
    // parses.
    struct {
        std::string Page;
        bool Ok;
        std::vector<std::string> Lines;
        bool Fault;
    } cases[] = {
        {Hidden("ERROR", "Insufficient funds.") + Hidden("PAYER_ACCOUNT", "7"), true,
         {"Error: Insufficient funds.", "Payer Account: 7"}, false},
        // A metal id without a metal is shown as it came.
        {Hidden("PAYMENT_METAL_ID", "7"), true, {"Payment Metal ID: 7"}, false},
        {Hidden("PAYMENT_METAL_ID", "2147483647"), true, {"Payment Metal ID: 2147483647"}, false},
        // A unit id of no entry names nothing.
        {Hidden("PAYMENT_UNITS", "999"), true, {"Payment Units: "}, false},
        // A later field overwrites an earlier one.
        {Hidden("ERROR", "a") + Hidden("error", "b"), true, {"Error: b"}, false},
        {"<html>Wrong pass phrase</html>", false, {}, false},
        {Hidden("PAYMENT_UNITS", "x1"), false, {}, true},
        {Hidden("PAYMENT_METAL_ID", ""), false, {}, true},
        {Hidden("PAYMENT_METAL_ID", "99999999999"), false, {}, true},
    };
    for (const auto& c : cases) {
        std::string f;
        // The same r is reused, and each Ok row shows only its own fields, so every parse starts
        // from an empty result.
        EXPECT_EQ(ParseSpendResult(c.Page, r, &f), c.Ok) << c.Page;
        EXPECT_EQ(!f.empty(), c.Fault) << c.Page;
        if (c.Ok) { EXPECT_EQ(SpendResultLines(r), c.Lines) << c.Page; }
    }
}

// Four outcomes: a service ERROR field, an unparsable field, a page with no fields, and a failed
// fetch. Each reaches SpendDone exactly once.
TEST_F(SpendRequests, SpendWaitEndsWithTheLinesOrTheFault) {
    TThreadParams refused = Answered(SpendRequest(Order()), Hidden("ERROR", "Invalid Amount."));
    ProcessResults(refused, AccountSession());
    TThreadParams bad = Answered(SpendRequest(Order()), Hidden("PAYMENT_UNITS", "one"));
    ProcessResults(bad, AccountSession());
    TThreadParams none = Answered(SpendRequest(Order()), "<html><b>Invalid</b> pass phrase</html>");
    ProcessResults(none, AccountSession());
    TThreadParams down = SpendRequest(Order());
    down.Results.assign(1, TUrlData{"", "", false});
    ProcessResults(down, AccountSession());
    ASSERT_EQ(FSpendLines.size(), 4u);
    EXPECT_EQ(FSpendLines[0], std::vector<std::string>{"Error: Invalid Amount."});
    ASSERT_EQ(FSpendLines[1].size(), 1u);
    // The fault quotes the field and its raw value.
    EXPECT_NE(FSpendLines[1][0].find("PAYMENT_UNITS = \"one\""), std::string::npos);
    // A failed spend says why, not only that it is waiting.
    EXPECT_EQ(FSpendLines[2], (std::vector<std::string>{"Error while making spend.",
                                                        "The service refused the request: Invalid pass phrase"}));
    EXPECT_EQ(FSpendLines[3], (std::vector<std::string>{"Error while making spend.",
                                                        "The service could not be reached."}));
    // Only the ERROR-field answer logs "Spend done.": the service answered in the expected form.
    // The parse fault, the fieldless page and the failed fetch log the error. The fieldless page's
    // tags are stripped in the line above ("Invalid pass phrase").
    EXPECT_EQ(FLog, (std::vector<std::string>{"Spend done.", "Error while making spend.",
                                              "Error while making spend.", "Error while making spend."}));
}

// ParseRecipient reports whether the body is one account page, but it overwrites all three "old"
// fields either way, so a failure gives "\t\t". Tags in the status are stripped. ParseLimitCheck
// accepts every body here and yields the same line.
TEST_F(SpendRequests, AccountPagesGiveNameIdAndStatus) {
    struct {
        std::string Body;
        bool IsPage;
        std::string Line;
    } cases[] = {
        {AccountPage("1234567", "John Doe", ""), true, "1234567\tJohn Doe\t"},
        {AccountPage("1234567", "John Doe", "Blocked"), true, "1234567\tJohn Doe\tBlocked"},
        {AccountPage("1234567", "John Doe", "<b>Blocked</b>"), true, "1234567\tJohn Doe\tBlocked"},
        {"<html>There is no account named 99.</html>", false, "\t\t"},
        // Two names: that field stays empty.
        {AccountPage("1", "A", "") + AccountPage("2", "B", ""), false, "\t\t"},
    };
    for (const auto& c : cases) {
        TRecipient r{"old", "old", "old"};
        EXPECT_EQ(ParseRecipient(c.Body, r), c.IsPage) << c.Body;
        EXPECT_EQ(AccountCheckLine(r), c.Line) << c.Body;
        TRecipient l;
        EXPECT_TRUE(ParseLimitCheck(c.Body, l));
        EXPECT_EQ(AccountCheckLine(l), c.Line);
    }

    // The text is shown only for the account that was checked ("123456" gives nothing). A status
    // is added in parentheses and marks the text red.
    const TRecipient checked{"1234567", "John Doe", "Blocked"};
    EXPECT_EQ(RecipientText("1234567", checked).Text, "John Doe (Blocked)");
    EXPECT_TRUE(RecipientText("1234567", checked).Red);
    EXPECT_EQ(RecipientText("123456", checked).Text, "");
    EXPECT_FALSE(RecipientText("123456", checked).Red);
    EXPECT_EQ(RecipientText("1", TRecipient{"1", "A", ""}).Text, "A");
    EXPECT_FALSE(RecipientText("1", TRecipient{"1", "A", ""}).Red);
}

// Each answer carries its row in Index, so processing in the order 2, 0, 1 still fills the right
// rows. The failed page leaves its row "", and account checks log nothing.
TEST_F(SpendRequests, AccountChecksFillTheirOwnRowsInAnyOrder) {
    FRows.assign(3, "pending");
    const std::vector<std::string> lines = {"1111111", "2222222", "3333333"};
    std::vector<TThreadParams> answers;
    for (int32_t i = 0; i < 3; ++i)
        answers.push_back(Answered(AccountCheckRequest(lines[static_cast<size_t>(i)], i),
                                   AccountPage(lines[static_cast<size_t>(i)], "Name " + std::to_string(i), "")));
    answers[1].Results[0].Body = "<html>down</html>";
    for (int i : {2, 0, 1}) ProcessResults(answers[static_cast<size_t>(i)], AccountSession());
    EXPECT_EQ(FRows, (std::vector<std::string>{"1111111\tName 0\t", "", "3333333\tName 2\t"}));
    EXPECT_TRUE(FLog.empty());

    TThreadParams payee = Answered(PayeeCheckRequest("1111111"), "<html>no page</html>");
    ProcessResults(payee, AccountSession());
    // A failed payee check still signals PayeeChecked once and logs the error.
    EXPECT_EQ(FPayeeChecked, 1);
    EXPECT_EQ(FLog, std::vector<std::string>{"Error while checking account."});
}

TEST_F(SpendRequests, FeeFollowsTheMetalsBands) {
    // Row 0 gets price 500 for metal 0 and 8 for metal 1, leaving 0 for metal 2.
    Currencies[0].Price = {500, 8, 0, 0};
    struct {
        int32_t Metal, Unit;
        // The fee is negative, meaning none, for an amount below the lowest band, a metal with
        // price 0, amount 0, metal -1 or unit 25, one past the table. In the last case, 0.1 g of
        // gold at 500 gives a fee of 0.005 g, or 0.005*500/31.1034768 ≈ 0.0804 in the same unit.
        long double Amount, Fee;  // Fee < 0: none known
    } cases[] = {
        {0, 0, 100, 0.8037686642L},
        {0, 0, 10, 0.1607537328L},
        {0, 0, 1, 0.0532150747L},
        {0, 0, 0.0001L, -1},
        {1, 0, 10, 0.1286029863L},
        {2, 0, 10, -1},  // no price yet
        {0, 0, 0, -1},
        {-1, 0, 10, -1},
        {0, 25, 10, -1},
        // exactly 0.1 g of gold is in the second band: 0.005 g
        {0, 0, 0.1L * 500 / 31.1034768L, 0.005L * 500 / 31.1034768L},
    };
    for (const auto& c : cases) {
        const long double fee = CalculateCommission(c.Metal, c.Unit, c.Amount);
        if (c.Fee < 0) EXPECT_LT(fee, 0) << c.Metal << " " << static_cast<double>(c.Amount);
        else EXPECT_NEAR(static_cast<double>(fee), static_cast<double>(c.Fee), 1e-9) << static_cast<double>(c.Amount);
    }
    // With dot separators, 0.8037... rounds to "0.80" and 0.0532... to "0.05".
    EXPECT_EQ(FormatFloat("0.00", CalculateCommission(0, 0, 100), DotFormatSettings), "0.80");
    EXPECT_EQ(FormatFloat("0.00", CalculateCommission(0, 0, 1), DotFormatSettings), "0.05");
}

}  // namespace
