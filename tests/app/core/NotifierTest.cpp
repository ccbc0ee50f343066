// The new-transaction notifier: its request, the comparison of answers and
// the announcement through a recorded balloon and sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HistoryTestSupport.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/HTTPThread.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Files.h"

using namespace app;

namespace {

// The pass phrase contains spaces, so the request must show them encoded as '+'.
TAccount Demo() { return TAccount{"1234567", "gold and silver", "John Doe"}; }

// The query covers the day before through the day after the given date, with two-digit months and
// days, and adds one parameter for each type switched on.
TEST(NotifyRequest, AsksFromYesterdayToTomorrowForTheChosenTypes) {
    TStringList s;
    // Starting from 1 January 2006, the day before falls in December 2005 and the day after is 2
    // January 2006.
    const double today = platform::EncodeDate(2006, 1, 1);
    const std::string head =
        "AccountID=1234567&PassPhrase=gold+and+silver&startmonth=12&startday=31&startyear=2005"
        "&endmonth=01&endday=02&endyear=2006";
    EXPECT_EQ(NotifyQueryText(Demo(), s, today), head) << "all types off: no type parameter";

    s.SetValue("NotifyPaymentsRecieved", "1");
    s.SetValue("NotifyFees", "1");
    // Only the value "1" switches a type on, so "yes" leaves bailments out.
    s.SetValue("NotifyBailments", "yes");  // only "1" is true
    EXPECT_EQ(NotifyQueryText(Demo(), s, today), head + "&paymentsreceived=1&fees=1");

    for (const auto& key : NotifyTypeKeys) s.SetValue(key, "1");
    // 2006-01-01 also has the type parameters appended in the fixed order shown, whatever order
    // the keys were set in. With 28 February 2004, 2004 is a leap year, so the day after is the
    // 29th, not 1 March.
    EXPECT_EQ(NotifyQueryText(Demo(), s, platform::EncodeDate(2004, 2, 28)),
              "AccountID=1234567&PassPhrase=gold+and+silver&startmonth=02&startday=27"
              "&startyear=2004&endmonth=02&endday=29&endyear=2004&paymentsmade=1"
              "&paymentsreceived=1&inexchanges=1&outexchanges=1&bailments=1&redemptions=1"
              "&fees=1&incentives=1");

    s.SetValue("UseProxy", "1");
    s.SetValue("ProxyHost", "px");
    // The request takes its proxy from the same settings, so UseProxy and ProxyHost are set first.
    const TThreadParams p = BuildNotifyRequest(Demo(), s, today);
    // The notifier's request kind is 8, and it always sends a single request with index 0.
    EXPECT_EQ(p.Kind, 8);
    EXPECT_EQ(p.Index, 0);
    ASSERT_EQ(p.Urls.size(), 1u);
    EXPECT_EQ(p.Urls[0], "https://" + ServiceHost() + "/acct/historycsv.asp?" +
                             NotifyQueryText(Demo(), s, today).str());
    // A single empty post body matches the single URL, so the query travels in the URL alone.
    ASSERT_EQ(p.PostData.size(), 1u);
    EXPECT_TRUE(p.PostData[0].empty());
    EXPECT_EQ(p.Proxy.Host, "px");
    EXPECT_EQ(p.Messages.Start, "");
    EXPECT_EQ(p.Messages.Done, "");
    // Start and Done stay empty so routine checks write nothing, but a failed check still leaves a
    // message.
    EXPECT_FALSE(p.Messages.Error.empty()) << "a failed check is logged";
}

// Fills in only the fields that the comparison and the announcement text use.
THistoryItem Item(const std::string& type, const std::string& batch, long double amount,
                  const std::string& currency, const std::string& number = "",
                  const std::string& name = "") {
    THistoryItem r;
    r.TRANS_TYPE = type;
    r.BATCH = batch;
    r.ENTERED_AMOUNT = amount;
    r.ENTERED_CURRENCY = currency;
    r.TO_FROM_NUMBER = number;
    r.TO_FROM_NAME = name;
    return r;
}

// A row is new unless a previous row has the same batch and type; amount, currency and
// counterparty do not count.
TEST(NotifyText, AnnouncesEachNewRowOnItsOwnLine) {
    const THistory prev = {Item("Spend", "1", 93, "USD", "2345678", "Jane Roe")};
    const struct {
        const char* Name;
        THistory Fresh;
        std::string Text;
    } cases[] = {
        {"nothing new", prev, ""},
        {"empty answer", {}, ""},
        {"payment with a named payer",
         {prev[0], Item("Receive", "2", 12.5L, "USD", "1234567", "Shop")},
         "12.50 USD. 1234567 (Shop) Receive"},
        {"counterparty without a name", {Item("Spend", "3", 93, "USD", "2345678")},
         "93.00 USD. 2345678 Spend"},
        {"weight unit, no counterparty", {Item("Incentive", "4", 0.5L, "OZ", "", "ignored")},
         "0.500000 OZ. Incentive"},
        {"same batch and type, other amount, is old", {Item("Spend", "1", 50, "EUR")}, ""},
        {"same batch, other type, is new", {Item("Fee", "1", 0.0015L, "OZ")},
         "0.001500 OZ. Fee"},
        {"several lines",
         {Item("Fee", "1", 0.0015L, "OZ"), prev[0], Item("Receive", "9", 1, "EUR", "7")},
         "0.001500 OZ. Fee\r\n1.00 EUR. 7 Receive"},
    };
    // The expected texts show how amounts are formatted: USD and EUR with two decimals, OZ with
    // six; a name in parentheses only follows a counterparty number; new rows are joined by CRLF
    // in the order they arrive.
    for (const auto& c : cases) EXPECT_EQ(NewTransactionsText(prev, c.Fresh), c.Text) << c.Name;
}

// Records the balloons and sounds instead of showing and playing them.
class Notifier : public ::testing::Test {
protected:
    // The global Settings and AppDir are saved here so TearDown can put them back.
    void SetUp() override {
        FSettings = Settings;
        FAppDir = AppDir;
        FDir = MakeTempDir("notify");
        // A stub ding.wav is placed in the app's sounds folder; its content only needs to exist.
        std::filesystem::create_directories(FDir / "app" / "sounds");
        std::ofstream(FDir / "app" / "sounds" / "ding.wav") << "RIFF";
        std::filesystem::create_directories(FDir / "elsewhere");
        AppDir = (FDir / "app").string() + "/";
        FOldCwd = std::filesystem::current_path();
        // The working folder is moved elsewhere, so a sound can only be found through AppDir, not
        // a relative path.
        std::filesystem::current_path(FDir / "elsewhere");
        Settings.SetValue("NotifySound", "ding.wav");
        Settings.SetValue("NotifyTooltip", "1");
        // The player and balloon hooks record their arguments instead of playing or showing
        // anything; the title and the text are joined with '|'.
        SetSoundPlayer([this](const std::string& file) { FSounds.push_back(file); });
        SetNotifyBalloon([this](const std::string& title, const std::string& text) {
            FBalloons.push_back(title + "|" + text);
        });
        // The notifier state is global: each test starts with no rows, expecting its first answer,
        // and as if a check were in flight.
        PrevNotify.clear();
        NewNotify.clear();
        FirstNotify = true;
        NotifyBusy = true;
    }
    void TearDown() override {
        SetSoundPlayer(nullptr);
        SetNotifyBalloon(nullptr);
        // The old working folder is restored before the temporary one is deleted, so the process
        // is not left in a removed folder.
        std::filesystem::current_path(FOldCwd);
        std::filesystem::remove_all(FDir);
        Settings = FSettings;
        AppDir = FAppDir;
        PrevNotify.clear();
        NewNotify.clear();
    }

    // Builds a kind-8 result with one body and a flag telling whether the connection succeeded.
    static TThreadParams Answer(const std::string& body, bool success = true) {
        TThreadParams p;
        p.Kind = 8;
        p.Results.resize(1);
        p.Results[0].Success = success;
        p.Results[0].Body = body;
        return p;
    }

    std::string SoundFile() const { return (FDir / "app" / "sounds" / "ding.wav").string(); }

    TStringList FSettings;
    std::string FAppDir;
    std::filesystem::path FDir, FOldCwd;
    std::vector<std::string> FSounds, FBalloons;
};

// The export starts with a header line; each row below has one value for each of its columns.
const std::string Header =
    "TIME,TRANS_TYPE,BATCH,E_METAL,WEIGHT,TO_FROM_NUMBER,TO_FROM_NAME,ENTERED_AMOUNT,"
    "ENTERED_CURRENCY,RATE,MEMO,PAYEE_NAME,PAYEE_ADDRESS,REDEMPTION_INFO,MERCHANT_REF_NUMBER\r\n";
const std::string Rows3 =
    "1/1/2006 10:00,Spend,101,Gold,0.1,2345678,Jane Roe,265.00,USD,2650,,,,,\r\n"
    "1/1/2006 10:00,Fee,101,Gold,0.0015,,,0.001500,OZ,2650,,,,,\r\n"
    "1/1/2006 11:00,Bailment,102,Gold,1,,,1.000000,OZ,2650,,,,,\r\n";
const std::string NewPayment =
    "1/1/2006 12:00,Receive,103,Silver,0.4,1234567,Shop,12.50,USD,31,,,,,\r\n";

TEST_F(Notifier, FirstAnswerIsSilentThenNewPaymentIsAnnouncedOnce) {
    // The first good answer only records its three rows: nothing is announced, and the busy flag
    // and the first-answer flag are both cleared.
    ASSERT_TRUE(ProcessNotifyResult(Answer(Header + Rows3)));
    EXPECT_FALSE(NotifyBusy);
    EXPECT_FALSE(FirstNotify);
    EXPECT_EQ(PrevNotify.size(), 3u);
    EXPECT_TRUE(FSounds.empty());
    EXPECT_TRUE(FBalloons.empty());

    // Busy is set again, as it would be for the next check in flight.
    NotifyBusy = true;
    ASSERT_TRUE(ProcessNotifyResult(Answer(Header + Rows3 + NewPayment)));
    EXPECT_FALSE(NotifyBusy);
    EXPECT_EQ(FBalloons, std::vector<std::string>{"Maravel|12.50 USD. 1234567 (Shop) Receive"});
    EXPECT_EQ(FSounds, std::vector<std::string>{SoundFile()});

    // The same rows in a different order give nothing new, so there is no second balloon or sound.
    ASSERT_TRUE(ProcessNotifyResult(Answer(Header + NewPayment + Rows3)));
    EXPECT_EQ(FBalloons.size(), 1u);
    EXPECT_EQ(FSounds.size(), 1u);
}

TEST_F(Notifier, APageThatIsNotTheExportKeepsThePreviousRows) {
    ASSERT_TRUE(ProcessNotifyResult(Answer(Header + Rows3)));
    // A page that is not the export returns false and clears busy, but keeps the three previous
    // rows for the next comparison.
    EXPECT_FALSE(ProcessNotifyResult(Answer("<html>Access denied</html>")));
    EXPECT_FALSE(NotifyBusy);
    EXPECT_EQ(PrevNotify.size(), 3u);
    ASSERT_TRUE(ProcessNotifyResult(Answer(Header + Rows3)));
    EXPECT_TRUE(FBalloons.empty()) << "old rows are never announced again";
    EXPECT_TRUE(FSounds.empty());
}

// A failed connection returns false, clears busy and changes nothing else.
TEST_F(Notifier, FailedConnectionChangesNothing) {
    EXPECT_FALSE(ProcessNotifyResult(Answer(Header + Rows3, false)));
    EXPECT_FALSE(NotifyBusy);
    EXPECT_TRUE(FirstNotify) << "the first good answer after login still only records";
    EXPECT_TRUE(PrevNotify.empty());
    // A result with no entries is also refused.
    EXPECT_FALSE(ProcessNotifyResult(TThreadParams{}));
    ASSERT_TRUE(ProcessNotifyResult(Answer(Header + Rows3)));
    EXPECT_TRUE(FBalloons.empty());
    NotifyBusy = true;
    // Even with a new payment in the body, a failed connection announces nothing and keeps the
    // previous rows.
    EXPECT_FALSE(ProcessNotifyResult(Answer(Header + Rows3 + NewPayment, false)));
    EXPECT_FALSE(NotifyBusy);
    EXPECT_EQ(PrevNotify.size(), 3u);
    EXPECT_TRUE(FBalloons.empty());
}

// An empty sound name or a missing file means no sound, and a tooltip value other than "1" means
// no balloon; each setting works on its own.
TEST_F(Notifier, SoundAndBalloonFollowTheirSettings) {
    const struct {
        const char* Sound;
        const char* Tooltip;
        size_t Sounds, Balloons;
    } cases[] = {
        {"ding.wav", "1", 1, 1}, {"ding.wav", "0", 1, 0}, {"", "1", 0, 1},
        {"gone.wav", "1", 0, 1}, {"", "0", 0, 0},
    };
    for (const auto& c : cases) {
        FSounds.clear();
        FBalloons.clear();
        Settings.SetValue("NotifySound", c.Sound);
        Settings.SetValue("NotifyTooltip", c.Tooltip);
        NotifyNewTransactions({}, {Item("Receive", "5", 1, "USD")});
        EXPECT_EQ(FSounds.size(), c.Sounds) << c.Sound << " " << c.Tooltip;
        EXPECT_EQ(FBalloons.size(), c.Balloons) << c.Sound << " " << c.Tooltip;
    }
    FSounds.clear();
    FBalloons.clear();
    Settings.SetValue("NotifySound", "ding.wav");
    // The same batch and type with another amount is not new, so no sound plays.
    NotifyNewTransactions({Item("Receive", "5", 1, "USD")}, {Item("Receive", "5", 2, "USD")});
    EXPECT_TRUE(FSounds.empty()) << "nothing new, nothing played";
}

// A chosen sound whose file is gone is worth a log line, not silence.
TEST_F(Notifier, MissingSoundFileIsLogged) {
    // Log lines are caught through the request view that the notifier writes to.
    std::vector<std::string> log;
    TRequestView view;
    view.LogLine = [&log](const std::string& line) { log.push_back(line); };
    SetRequestView(view);
    Settings.SetValue("NotifySound", "gone.wav");
    NotifyNewTransactions({}, {Item("Receive", "5", 1, "USD")});
    Settings.SetValue("NotifySound", "ding.wav");
    NotifyNewTransactions({}, {Item("Receive", "5", 1, "USD")});
    SetRequestView(TRequestView{});
    ASSERT_EQ(log.size(), 1u);
    const std::string want = "Notification sound not found: " + (FDir / "app" / "sounds" / "gone.wav").string();
    // The prefix up to "] - " is cut off; what follows must give the full path of the missing
    // sound under the app's sounds folder.
    EXPECT_EQ(log[0].substr(log[0].find("] - ") + 4), want);
    EXPECT_EQ(FSounds.size(), 1u);
}

// The sounds the notifier offers ship with the program: PCM WAV files that
// hold sound, not silence.
TEST(NotifySounds, ShippedSoundsArePlayableWaves) {
    // Every file in the shipped sounds folder is checked, so a file of another kind placed there
    // fails the test.
    const std::filesystem::path dir = std::filesystem::path(MARAVEL_SOURCE_DIR) / "data" / "sounds";
    const auto names = platform::ListFiles(dir.string());
    ASSERT_FALSE(names.empty()) << dir;
    for (const std::string& name : names) {
        std::ifstream in(dir / name, std::ios::binary);
        std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // More than the canonical 44-byte header is needed, so at least one sample byte follows
        // it.
        ASSERT_GT(wav.size(), 44u) << name;
        EXPECT_EQ(wav.substr(0, 4), "RIFF") << name;
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ") << name;
        // In the WAVE fmt chunk the format tag starts at byte 20, and 1 means PCM.
        EXPECT_EQ(wav[20], 1) << name << ": PCM";
        int peak = 0;
        // Samples are read as 16-bit little-endian pairs after the 44-byte header, and the largest
        // magnitude is kept.
        for (size_t i = 44; i + 1 < wav.size(); i += 2) {
            const int sample = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | (static_cast<uint8_t>(wav[i + 1]) << 8));
            peak = std::max(peak, std::abs(sample));
        }
        // A peak of 3000 or less is taken as silence.
        EXPECT_GT(peak, 3000) << name << " is silent";
    }
}

// Empty, non-numeric, zero, negative, hugely negative and trailing-garbage values all give 0
// (off); a leading '+' is accepted; anything above 35791394 gives MaxNotifyPeriod and sets the
// flag.
TEST(NotifyPeriod, MinutesOffOrClampedToWhatTheCounterHolds) {
    const struct {
        const char* Value;
        int32_t Minutes;
        bool Clamped;
    } cases[] = {
        {"", 0, false},          {"abc", 0, false},         {"0", 0, false},
        {"-5", 0, false},        {"5", 5, false},           {"+7", 7, false},
        {"35791394", 35791394, false},
        {"35791395", MaxNotifyPeriod, true},
        {"2147483647", MaxNotifyPeriod, true},
        {"99999999999999999999", MaxNotifyPeriod, true},
        {"-99999999999999999999", 0, false},
        {"9999999999x", 0, false},
    };
    for (const auto& k : cases) {
        TStringList s;
        s.SetValue("NotifyPeriod", k.Value);
        // The flag starts at the opposite of the expected value, so the check proves the function
        // writes it.
        bool clamped = !k.Clamped;
        EXPECT_EQ(NotifyPeriodMinutes(s, &clamped), k.Minutes) << k.Value;
        EXPECT_EQ(clamped, k.Clamped) << k.Value;
    }
    // The minutes are multiplied by 60 into a 32-bit value: 35791394 x 60 = 2147483640, and one
    // more tick still fits under INT32_MAX (2147483647).
    EXPECT_LE(int64_t{MaxNotifyPeriod} * 60 + 1, int64_t{INT32_MAX}) << "period x 60 and one more tick fit";
}

}  // namespace
