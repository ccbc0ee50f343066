// Mass payments: the list file (reading, writing, round trip, failures),
// row validity, what a row sends and how its answer marks it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/core/HTTPThread.h"
#include "app/core/MassPayment.h"
#include "app/core/SpendRequests.h"
#include "app/core/Variables.h"
#include "platform/Files.h"

using namespace app;

namespace {

// Each test gets its own temporary folder, and the files it writes and reads live there.
class MassList : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so parallel runs and separate tests
    // never share a folder.
    void SetUp() override {
        Dir = std::filesystem::temp_directory_path() /
              ("maravel-mass-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
    }
    // The error_code overload keeps a folder that cannot be removed from throwing during teardown.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string File(const char* name) const { return (Dir / name).string(); }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Builds a row with only the four fields that decide validity and sending; the other six stay
    // at their defaults.
    static TMassRow Row(std::string recipient, std::string amount, std::string unit, std::string metal) {
        TMassRow r;
        r.Recipient = std::move(recipient);
        r.Amount = std::move(amount);
        r.Unit = std::move(unit);
        r.Metal = std::move(metal);
        return r;
    }
    std::filesystem::path Dir;
};

// Each line is split at TABs into ten fields in the order checked below; the eighth field is the
// state, "2" reading as failed and "1" as successful.
TEST_F(MassList, LinesBecomeRowsOfTenFields) {
    TMassList rows;
    ReadMassList("1234567\t1.5\tEUR\tSilver\trent may\tP-1\tsaid no\t2\t7654321\tpass word\r\n"
                 "2345678\r\n"                             // only a recipient: nine empty fields
                 "\n"                                      // an empty line is an empty row
                 "3\t4\tGR\tGold\t\t\t\t1\t\t\textra\tmore\r"  // CR alone; fields after the tenth ignored
                 "4\t\t\t\t\t\t\tx\n"                      // LF alone; a state that is not 1 or 2 is 0
                 "5\t6",                                   // the last line without a line end
                 rows);
    // Six lines give six rows: CRLF, lone CR and lone LF each end one line, and a last line with
    // no line end still makes a row.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].Recipient, "1234567");
    EXPECT_EQ(rows[0].Amount, "1.5");
    EXPECT_EQ(rows[0].Unit, "EUR");
    EXPECT_EQ(rows[0].Metal, "Silver");
    EXPECT_EQ(rows[0].Memo, "rent may");
    EXPECT_EQ(rows[0].PaymentId, "P-1");
    EXPECT_EQ(rows[0].Error, "said no");
    EXPECT_EQ(rows[0].State, MassStateFailed);
    EXPECT_EQ(rows[0].SenderAccount, "7654321");
    EXPECT_EQ(rows[0].SenderPassPhrase, "pass word");
    EXPECT_EQ(rows[1], Row("2345678", "", "", ""));
    EXPECT_EQ(rows[2], TMassRow{});
    TMassRow third = Row("3", "4", "GR", "Gold");
    third.State = MassStateSuccessful;
    EXPECT_EQ(rows[3], third);
    EXPECT_EQ(rows[4], Row("4", "", "", ""));
    EXPECT_EQ(rows[5], Row("5", "6", "", ""));

    // Lines are counted before rows are made: too many are refused whole.
    TMassList many;
    // Exactly MaxMassListRows line ends make MaxMassListRows empty rows, which is still accepted.
    EXPECT_NO_THROW(ReadMassList(std::string(MaxMassListRows, '\n'), many));
    EXPECT_EQ(many.size(), MaxMassListRows);
    many.clear();
    // One more character after the same line ends makes one line past the limit, and the whole
    // text is refused.
    EXPECT_THROW(ReadMassList(std::string(MaxMassListRows, '\n') + "x", many), EMassListError);
    // Lone CRs count as line ends just as LFs do, so this mixed text is refused in the same way as
    // the one above.
    EXPECT_THROW(ReadMassList(std::string(MaxMassListRows / 2 + 1, '\n') + std::string(MaxMassListRows / 2, '\r'), many),
                 EMassListError);
    // A refused text adds no rows at all, not even the ones before the limit.
    EXPECT_TRUE(many.empty());

    // Reading appends; a final line end makes no row; nothing gives nothing.
    ReadMassList("9\r\n", rows);
    EXPECT_EQ(rows.size(), 7u);
    ReadMassList("", rows);
    EXPECT_EQ(rows.size(), 7u);
}

// Four varied rows and one empty row go through save and load, and must come back equal field by
// field.
TEST_F(MassList, SavedAndReopenedListKeepsEveryField) {
    TMassList rows;
    for (int i = 0; i < 4; ++i) {
        TMassRow r = Row(std::to_string(1000000 + i), "1." + std::to_string(i), i % 2 ? "OZ" : "XAF", "Palladium");
        // Byte 0xE9 is stored as it is, with no conversion to UTF-8, so it must read back
        // unchanged.
        r.Memo = "memo \xe9" + std::to_string(i);  // Windows-1252 bytes as they are
        r.PaymentId = i ? "id-" + std::to_string(i) : "";
        r.Error = i == 2 ? "Insufficient funds." : "";
        // i % 3 gives states 0, 1, 2 and 0, so every state the file holds is written and read
        // back.
        r.State = i % 3;
        r.SenderAccount = i == 3 ? "7654321" : "";
        // The pass phrase holds a space, ';', '=' and '"'; these must come back unquoted and
        // unescaped.
        r.SenderPassPhrase = platform::TSecureBytes(i == 3 ? std::string("a b;c=d\"") : std::string());
        rows.push_back(r);
    }
    // A row with every field empty must still come back as a row of its own.
    rows.push_back(TMassRow{});  // an empty row stays one
    const std::string path = File("list.csv");
    SaveMassListFile(path, rows);
    TMassList back;
    LoadMassListFile(path, back);
    EXPECT_EQ(back, rows);
    // The file holds pass phrases: a new one is for its owner only.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 077 masks the group and other permission bits; both must be clear on the new file.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // rfind at position 0 checks that the file starts with the first row: ten TAB-separated
    // fields, the state as the digit 0, empty fields kept, and CRLF at the end.
    EXPECT_EQ(platform::ReadFileBytes(path)->rfind("1000000\t1.0\tXAF\tPalladium\tmemo \xe9" "0\t\t\t0\t\t\r\n", 0), 0u);

    // An empty list writes an empty file.
    SaveMassListFile(path, {});
    // Saving an empty list must leave a file of zero bytes.
    EXPECT_EQ(platform::ReadFileBytes(path), std::string());
}

// TAB, CR and LF inside a field (an error text of the service, a pasted
// memo) would split the line or shift its columns: each is a blank.
TEST_F(MassList, LineBreaksAndTabsInsideFieldsNeverShiftColumns) {
    // The control characters are spread over six fields, including the pass phrase, so every field
    // that can carry them is checked.
    TMassRow r = Row("1\t2", "3\r\n", "EUR", "Gold");
    r.Memo = "a\tb\rc\nd";
    r.Error = "Line one\r\nLine two\tend";
    r.State = MassStateFailed;
    r.SenderAccount = "7\n";
    r.SenderPassPhrase = platform::TSecureBytes(std::string("p\tq"));
    const TMassList rows = {r, Row("2345678", "1", "USD", "Gold")};
    const std::string text = std::string(WriteMassList(rows).view());
    // Each TAB, CR or LF becomes one space, so "\r\n" turns into two spaces; the state 2 still
    // lands in the eighth column, and the second row writes its state as 0.
    EXPECT_EQ(text,
              "1 2\t3  \tEUR\tGold\ta b c d\t\tLine one  Line two end\t2\t7 \tp q\r\n"
              "2345678\t1\tUSD\tGold\t\t\t\t0\t\t\r\n");
    TMassList back;
    ReadMassList(text, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Error, "Line one  Line two end");
    EXPECT_EQ(back[0].State, MassStateFailed);
    EXPECT_EQ(back[1], rows[1]);
    // MassFieldText is the per-field replacement: three control characters become three spaces.
    EXPECT_EQ(MassFieldText("x\ty\rz\n"), "x y z ");
}

// Every failing load throws EMassListError and leaves the list it was given as it was.
TEST_F(MassList, UnreadableFilesAreReportedAndChangeNothing) {
    TMassList rows = {Row("1", "1", "USD", "Gold")};
    const std::string binary = File("binary.csv");
    // The literal holds a NUL byte, so its length of 9 is given explicitly; without it the string
    // would end at the NUL.
    Write(binary, std::string("1\t2\0\t3\r\n", 9));
    const std::string folder = File("folder.csv");
    std::filesystem::create_directories(folder);
    // A missing file, a file containing a NUL byte and a folder are each refused; rows keeps its
    // single row every time.
    for (const std::string& path : {File("missing.csv"), binary, folder}) {
        EXPECT_THROW(LoadMassListFile(path, rows), EMassListError) << path;
        EXPECT_EQ(rows.size(), 1u) << path;
    }
    // A write that cannot be made says so and leaves what was there.
    EXPECT_THROW(SaveMassListFile(File("no/such/folder/list.csv"), rows), EMassListError);
    // kept.csv itself stays writable; only its folder is locked below, and the save is still
    // expected to fail and leave "old\r\n" in place.
    const std::string kept = File("kept.csv");
    Write(kept, "old\r\n");
    // The folder keeps read and search rights only, so its entries can be read but no entry can be
    // added or removed.
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root ignores permission bits, so the failure is only expected when running as another user.
    if (::geteuid() != 0) {
        EXPECT_THROW(SaveMassListFile(kept, rows), EMassListError);
    }
    // Write rights are restored before the file is read and before TearDown removes the folder.
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all);
    EXPECT_EQ(platform::ReadFileBytes(kept), std::string("old\r\n"));
}

// The recipient must parse as a signed 32-bit integer, the amount as a positive number with a dot,
// and the unit and metal must match a known name exactly, case included.
TEST(MassRows, ValidRowsHaveAnIntegerPayeeAPositiveAmountAKnownUnitAndMetal) {
    struct {
        const char *Recipient, *Amount, *Unit, *Metal;
        bool Valid;
    } cases[] = {
        {"1234567", "1.5", "USD", "Gold", true},
        {"1234567", "0.0001", "GR", "Palladium", true},
        {"-12", "2", "OZ", "Silver", true},          // an integer, if not an account
        {"", "1", "USD", "Gold", false},
        {"12a", "1", "USD", "Gold", false},
        {"99999999999", "1", "USD", "Gold", false},  // beyond 32 bits
        {"1234567", "0", "USD", "Gold", false},
        {"1234567", "-1", "USD", "Gold", false},
        {"1234567", "1,5", "USD", "Gold", false},
        {"1234567", "", "USD", "Gold", false},
        {"1234567", "1", "usd", "Gold", false},      // codes are exact
        {"1234567", "1", "XYZ", "Gold", false},
        {"1234567", "1", "USD", "gold", false},      // metal names are exact
        {"1234567", "1", "USD", "", false},
    };
    for (const auto& c : cases) {
        TMassRow r;
        r.Recipient = c.Recipient;
        r.Amount = c.Amount;
        r.Unit = c.Unit;
        r.Metal = c.Metal;
        EXPECT_EQ(MassRowValid(r), c.Valid) << c.Recipient << " " << c.Amount << " " << c.Unit << " " << c.Metal;
    }
}

// An unknown unit must be refused before an order is built, and the refusal must quote the unit
// exactly as written.
TEST(MassRows, RowWithAnUnknownUnitIsNeverSent) {
    TAccount me;
    me.Number = "1111111";
    me.PassPhrase = platform::TSecureBytes(std::string("mine"));
    TMassRow r;
    r.Recipient = "2345678";
    r.Amount = "10";
    r.Metal = "Gold";
    r.Memo = "m";
    TSpendOrder o;
    std::string refusal;
    // Empty text, a lowercase code, an unknown code and a code with a trailing space are each
    // refused.
    for (const char* unit : {"", "usd", "XYZ", "EUR "}) {
        r.Unit = unit;
        EXPECT_FALSE(MassRowOrder(r, me, o, refusal)) << unit;
        EXPECT_NE(refusal.find("\"" + std::string(unit) + "\""), std::string::npos) << refusal;
    }
    r.Unit = "EUR";
    // A row with no sender of its own is paid from the given account with that account's pass
    // phrase; "EUR" resolves to the Id of Currencies[1].
    ASSERT_TRUE(MassRowOrder(r, me, o, refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(o.UnitId, Currencies[1].Id);
    EXPECT_EQ(o.Sender, "1111111");
    EXPECT_EQ(o.PassPhrase, "mine");
    EXPECT_EQ(o.Memo, "m");
    r.Unit = "GR";
    // A row that names its own sender and pass phrase uses those instead of the given account; the
    // order o is reused and overwritten by each call.
    r.SenderAccount = "2222222";
    r.SenderPassPhrase = platform::TSecureBytes(std::string("theirs"));
    ASSERT_TRUE(MassRowOrder(r, me, o, refusal));
    EXPECT_EQ(o.UnitId, Currencies[23].Id);
    EXPECT_EQ(o.Sender, "2222222");
    EXPECT_EQ(o.PassPhrase, "theirs");
}

// No default sender (it logged out, or nobody was logged in when the window
// was shown): a row without its own sender is refused, never paid from an
// empty or another account; a row with its own sender is paid as before.
TEST(MassRows, RowWithoutASenderNeedsADefaultSender) {
    // A valid row with no sender of its own.
    TMassRow r;
    r.Recipient = "2345678";
    r.Amount = "10";
    r.Unit = "USD";
    r.Metal = "Gold";
    // This account has a pass phrase but no number, so it does not count as a default sender.
    TAccount none;
    none.PassPhrase = platform::TSecureBytes(std::string("a login on its way"));
    TSpendOrder o;
    std::string refusal;
    EXPECT_FALSE(MassRowOrder(r, none, o, refusal));
    EXPECT_EQ(refusal, "Not sent: its sender logged out. Show this window again to pay from the account now logged in.");
    // Nothing from the refused call reaches the order, the pass phrase included.
    EXPECT_TRUE(o.PassPhrase.empty());
    r.SenderAccount = "2222222";
    r.SenderPassPhrase = platform::TSecureBytes(std::string("theirs"));
    // With its own sender, the row does not depend on the default account, even a
    // default-constructed one.
    ASSERT_TRUE(MassRowOrder(r, TAccount{}, o, refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(o.Sender, "2222222");
    EXPECT_EQ(o.PassPhrase, "theirs");
}

// A row becomes successful only when the answer was read, carries no ERROR and has a batch number;
// any other answer marks it failed with a reason.
TEST(MassRows, RowSucceedsOnlyOnAReadAnswerWithoutErrorAndWithABatchNumber) {
    // Builds an answer from the four values that ApplyMassAnswer reads.
    auto answer = [](bool parsed, const char* error, const char* batch, const char* failure) {
        TMassPaymentAnswer a;
        a.Parsed = parsed;
        a.Result.ERROR = error;
        a.Result.PAYMENT_BATCH_NUM = batch;
        a.Failure = failure;
        return a;
    };
    struct {
        TMassPaymentAnswer Answer;
        int32_t State;
        std::string Error;
    } cases[] = {
        {answer(true, "", "48210007", ""), MassStateSuccessful, ""},
        {answer(true, "Insufficient funds.", "", ""), MassStateFailed, "Insufficient funds."},
        {answer(true, "Refused", "48210007", ""), MassStateFailed, "Refused"},
        {answer(true, "", "", ""), MassStateFailed,
         "The answer carries no batch number; the payment is not confirmed."},
        {answer(false, "", "", "The service could not be reached."), MassStateFailed,
         "The service could not be reached."},
        {answer(false, "", "48210007", ""), MassStateFailed, "Error while making spend."},
        {answer(true, "two\r\nlines", "", ""), MassStateFailed, "two  lines"},
    };
    // Every row starts as failed with an old error, so a success must clear both the state and the
    // error text.
    for (const auto& c : cases) {
        TMassRow r;
        // Without a Failure text, an unread answer gives the generic "Error while making spend."
        // even when a batch number is present.
        r.State = MassStateFailed;
        r.Error = "earlier";
        ApplyMassAnswer(r, c.Answer);
        EXPECT_EQ(r.State, c.State) << c.Error;
        EXPECT_EQ(r.Error, c.Error);
    }
}

// The run hears of every row it sent through the dispatcher: a read
// answer, a refusal, an error page and a connection failure alike.
TEST(MassRows, EveryAnswerReachesTheRunWhateverBecameOfIt) {
    // Registers the spend request kinds so that ProcessResults can send a mass payment answer to
    // the view set below.
    InstallSpendRequestKinds();
    std::vector<std::pair<int32_t, TMassPaymentAnswer>> heard;
    TSpendView v;
    // The callback records each row index together with its answer, in the order the answers
    // arrive.
    v.MassPaymentDone = [&heard](int32_t i, const TMassPaymentAnswer& a) { heard.emplace_back(i, a); };
    SetSpendView(v);
    // Builds a mass payment request for one row index, holding one canned result: a status line, a
    // body and whether the service was reached.
    auto answered = [](int32_t index, const std::string& body, bool reached) {
        TThreadParams p = MassPaymentRequest(TSpendOrder{}, index);
        p.Results.assign(1, TUrlData{"HTTP/1.1 200 OK\r\n", body, reached});
        return p;
    };
    const std::string paid = "<input type=hidden name=PAYMENT_BATCH_NUM value=\"48210009\">";
    const std::string refused = "<input type=hidden name=ERROR value=\"Invalid Amount.\">";
    const std::string badField = "<input type=hidden name=PAYMENT_UNITS value=\"x\">";
    // The five requests cover a paid answer, a refusal, a page without fields, an unreached
    // service and a field whose value does not read.
    for (TThreadParams p : {answered(4, paid, true), answered(5, refused, true), answered(6, "<p>Access denied</p>", true),
                            answered(7, "", false), answered(8, badField, true)})
        ProcessResults(p, AccountSession());
    // The view and the request kinds are global; they are reset so that other tests do not inherit
    // these handlers.
    SetSpendView(TSpendView{});
    for (int32_t k : {KindSpend, KindPayeeCheck, KindAccountCheck, KindMassPayment}) SetRequestKind(k, TRequestKind{});

    // One answer is heard for each of the five requests, and each keeps the row index it was sent
    // with.
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(heard[0].first, 4);
    EXPECT_TRUE(heard[0].second.Parsed);
    EXPECT_EQ(heard[0].second.Result.PAYMENT_BATCH_NUM, "48210009");
    EXPECT_TRUE(heard[1].second.Parsed);
    EXPECT_EQ(heard[1].second.Result.ERROR, "Invalid Amount.");
    // A page without the expected fields is not read, and its text appears in the failure.
    EXPECT_FALSE(heard[2].second.Parsed);
    EXPECT_NE(heard[2].second.Failure.find("Access denied"), std::string::npos) << heard[2].second.Failure;
    EXPECT_FALSE(heard[3].second.Parsed);
    EXPECT_EQ(heard[3].second.Failure, "The service could not be reached.");
    // An unreadable field value makes the whole answer unread, and the failure names the field.
    EXPECT_FALSE(heard[4].second.Parsed);
    EXPECT_NE(heard[4].second.Failure.find("PAYMENT_UNITS"), std::string::npos);
}

}  // namespace
