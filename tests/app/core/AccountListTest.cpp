// The account list with remembered pass phrases: protection, logging in,
// the accounts file across a restart, damaged lines, deleting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/ProtectionFunctions.h"
#include "app/core/Variables.h"
#include "platform/Files.h"

using namespace app;

namespace {

// A folder that stands in for the executable's, with the accounts file of
// the program "maravel" in it; each test starts the globals afresh there.
class AccountFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "accXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        platform::SetExeDirOverride(FDir);
        Restart();
        SetLoginRequests([this](const std::string& n, const platform::TSecureBytes& p) { FRequests.push_back({n, p.str()}); });
    }
    void TearDown() override {
        SetLoginRequests({});
        platform::SetExeDirOverride("");
        InitializeGlobals();
        std::filesystem::remove_all(FDir);
    }
    void Restart() {
        FinalizeGlobals();
        InitializeGlobals();
    }
    void WriteAccounts(const std::string& text) {
        std::ofstream(AccFileName, std::ios::binary) << text;
        Restart();
    }
    std::string AccountsOnDisk() const {
        std::ifstream f(AccFileName, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    std::string FDir;
    std::vector<std::pair<std::string, std::string>> FRequests;
};

}  // namespace

TEST(Protection, PassPhrasesAndProfileValuesRoundTripWithFreshPadding) {
    for (const std::string& plain : {std::string(), std::string("a"), std::string("Gold&Silver 2006"),
                                    std::string("with\0zero", 9), std::string(40, '\xE9')}) {
        const std::string a = EncryptPassPhrase(plain), b = EncryptPassPhrase(plain);
        EXPECT_NE(a, b);
        EXPECT_EQ(a.find_first_of("\r\n;"), std::string::npos);
        EXPECT_EQ(DecryptPassPhrase(a), plain);
        EXPECT_EQ(DecryptPassPhrase(b), plain);
        EXPECT_EQ(DecryptProfileValue(EncryptProfileValue(plain)), plain);
    }
    // The two key sets are different: one's text does not read under the other.
    const std::string profile = "41m/0VFLalM6K+iuZE3SnX0zg4kEuzubHed+yrhd+D9PC88wO6Im1sT0fqI7nmI9";
    std::string read;
    try {
        read = DecryptPassPhrase(profile);
    } catch (const platform::Exception&) {
        read = "refused";
    }
    EXPECT_NE(read, "Main Street 1");
}

TEST(Protection, ReadsValuesWrittenByEarlierRuns) {
    // Written by an independent model of the block format under the
    // program's keys: a change of keys or layout breaks these.
    EXPECT_EQ(DecryptPassPhrase("6pGG/4sixidVJ7PBMxsoLWX/O1Nn1a12byCR1yK+rEDRyHH/Vxghrj9O4G+dBu8gJKRy0I82LxNpidKo9AHZBA=="),
              "Gold&Silver 2006");
    EXPECT_EQ(DecryptProfileValue("41m/0VFLalM6K+iuZE3SnX0zg4kEuzubHed+yrhd+D9PC88wO6Im1sT0fqI7nmI9"),
              "Main Street 1");
}

TEST_F(AccountFiles, RememberedLoginSurvivesARestart) {
    bool added = false;
    EXPECT_TRUE(LoginWith("1234567", true, "secret words", added));
    EXPECT_TRUE(added);
    EXPECT_EQ(CurrentAccount.Number, "");
    EXPECT_EQ(CurrentAccount.PassPhrase, "secret words");
    ASSERT_EQ(FRequests.size(), 1u);
    EXPECT_EQ(FRequests[0].first, "1234567");
    ASSERT_TRUE(SaveAccounts());
    const std::string disk = AccountsOnDisk();
    EXPECT_EQ(disk.rfind("1234567;", 0), 0u);
    EXPECT_EQ(disk.substr(disk.size() - 2), "\r\n");

    Restart();
    ASSERT_EQ(AccountNumbers(), TStringArray{"1234567"});
    EXPECT_TRUE(HasStoredPassPhrase("1234567"));
    EXPECT_FALSE(LoginWith("1234567", false, StoredPassPhraseMarker, added));
    EXPECT_FALSE(added);
    EXPECT_EQ(CurrentAccount.PassPhrase, "secret words");
    EXPECT_EQ(FRequests.back().second, "secret words");
    EXPECT_EQ(Accounts.Count(), 1);
}

TEST_F(AccountFiles, LoginWithoutRememberListsTheAccountOnlyInMemory) {
    bool added = false;
    EXPECT_FALSE(LoginWith("7654321", false, "typed", added));
    EXPECT_TRUE(added);
    EXPECT_EQ(Accounts.Text(), "7654321;\r\n");
    EXPECT_FALSE(platform::FileExists(AccFileName));
    // Logging in again, or with the number in other letters, adds no second line.
    LoginWith("7654321", false, "typed", added);
    EXPECT_FALSE(added);
    EXPECT_EQ(Accounts.Count(), 1);
    // Typing over the marker: the typed text is the pass phrase.
    LoginWith("7654321", false, StoredPassPhraseMarker + "x", added);
    EXPECT_EQ(CurrentAccount.PassPhrase, StoredPassPhraseMarker + "x");
}

TEST_F(AccountFiles, DamagedLinesAskAgainAndEveryOtherLineIsKept) {
    const std::string good = EncryptPassPhrase("good one");
    const std::string text = "1111111;" + good + "\r\n" +
                             "2222222;not*base64\r\n" +
                             "3333333;41m/0VFLalM6K+iuZE3SnX0zg4kEuzubHed+yrhd+D9PC88wO6Im1sT0fqI7nmI9\r\n" +
                             "4444444\r\n" +
                             "5555555;AAAAAAAAAAAAAAAAAAAAAA==\r\n";
    WriteAccounts(text);
    EXPECT_EQ(AccountNumbers(), (TStringArray{"1111111", "2222222", "3333333", "4444444", "5555555"}));
    EXPECT_TRUE(HasStoredPassPhrase("1111111"));
    for (const char* damaged : {"2222222", "3333333", "4444444", "5555555"})
        EXPECT_FALSE(HasStoredPassPhrase(damaged)) << damaged;

    // A damaged value refused at login leaves the account as it was.
    bool added = false;
    CurrentAccount.PassPhrase = "before";
    EXPECT_THROW(LoginWith("2222222", false, StoredPassPhraseMarker, added), platform::Exception);
    EXPECT_EQ(CurrentAccount.PassPhrase, "before");

    // Remembering a fresh pass phrase replaces only that line, in place.
    EXPECT_TRUE(LoginWith("4444444", true, "new words", added));
    EXPECT_FALSE(added);
    ASSERT_TRUE(SaveAccounts());
    Restart();
    EXPECT_EQ(Accounts.Count(), 5);
    EXPECT_EQ(Accounts[0], "1111111;" + good);
    EXPECT_EQ(Accounts[1], "2222222;not*base64");
    EXPECT_EQ(Accounts[3].rfind("4444444;", 0), 0u);
    EXPECT_EQ(DecryptPassPhrase(StoredPassPhraseValue("4444444")), "new words");
}

TEST_F(AccountFiles, DeletingAnAccountWritesTheFile) {
    bool added = false;
    LoginWith("1000001", true, "one", added);
    LoginWith("1000002", true, "two", added);
    ASSERT_TRUE(SaveAccounts());
    EXPECT_FALSE(DeleteAccountLine("9999999"));
    EXPECT_TRUE(DeleteAccountLine("1000001"));
    Restart();
    EXPECT_EQ(AccountNumbers(), TStringArray{"1000002"});
    EXPECT_TRUE(HasStoredPassPhrase("1000002"));
}
