// The registry kept in files: keys opened and made level by level, values
// kept in order with any byte in names and data, and a damaged values file
// read for what it still holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

namespace fs = std::filesystem;
using platform::TRegistry;

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test's name, so concurrent test processes
        // and separate tests never share registry files.
        FDir = (fs::temp_directory_path() / ("maravel-reg-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        // Clearing first keeps keys left by an interrupted earlier run with the same process id
        // out of this test.
        fs::remove_all(FDir);
        platform::SetRegistryFolder(FDir);
    }
    void TearDown() override {
        // The registry is pointed away before its folder is deleted, so nothing afterwards refers
        // to the removed directory.
        platform::SetRegistryFolder("");
        fs::remove_all(FDir);
    }
    std::string FDir;
};

TEST_F(Registry, KeysOpenLevelByLevelAndOnlyWhereAllowed) {
    TRegistry r;
    // Opening a missing key with creation off fails and leaves no key open at all.
    EXPECT_FALSE(r.OpenKey("SOFTWARE\\Corvex", false));  // missing, not made
    EXPECT_FALSE(r.HasCurrentKey());
    ASSERT_TRUE(r.OpenKey("SOFTWARE", true));
    // A path without a leading backslash is taken below the open key; with creation on, each
    // missing level is made.
    ASSERT_TRUE(r.OpenKey("Corvex\\CorvexII", true));  // below the open key
    EXPECT_EQ(r.CurrentPath(), "SOFTWARE\\Corvex\\CorvexII");
    // A leading backslash starts from the root, and names match in any case while the reported
    // path keeps the case they were made with.
    ASSERT_TRUE(r.OpenKey("\\software\\CORVEX", false));  // from the root, any letter case
    EXPECT_EQ(r.CurrentPath(), "SOFTWARE\\Corvex");
    // Slashes, names with a leading dot, and a level spelled like the values file are refused even
    // when creation is allowed.
    for (const char* bad : {"a/b", ".hidden", "..", "x\\.values"}) {
        EXPECT_FALSE(r.OpenKey(bad, true)) << bad;
        EXPECT_EQ(r.CurrentPath(), "SOFTWARE\\Corvex") << bad;  // left as it was
    }
    // The refused "a/b" left no directory behind.
    EXPECT_FALSE(platform::DirectoryExists(FDir + "/SOFTWARE/Corvex/a"));
}

TEST_F(Registry, ValuesKeepTheirOrderTheirBytesAndTheirPlace) {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("K", true));
    // The explicit length 22 keeps the embedded NUL and the "end" after it; the plain literal
    // constructor would stop at the NUL.
    const std::string odd("tab\there\nnew\\line\r\0end", 22);
    r.WriteString("first", "/a/");
    r.WriteString("odd\tname", odd);
    r.WriteString("last", "");
    // Names match regardless of case, so this overwrites "first": the list keeps its position and
    // spelling, only the data becomes "/b/".
    r.WriteString("FIRST", "/b/");  // same value, its place kept
    // A second object reads the same files, showing the values were written out and not only held
    // by r.
    TRegistry again;
    ASSERT_TRUE(again.OpenKey("k", false));
    EXPECT_EQ(again.GetValueNames(), (std::vector<std::string>{"first", "odd\tname", "last"}));
    EXPECT_EQ(again.ReadString("First"), "/b/");
    EXPECT_EQ(again.ReadString("odd\tname"), odd);
    EXPECT_EQ(again.ReadString("last"), "");
    EXPECT_EQ(again.GetDataType("last"), platform::TRegDataType::rdString);
    EXPECT_THROW(again.ReadString("missing"), platform::ERegistryException);
    EXPECT_TRUE(again.DeleteValue("odd\tname"));
    EXPECT_FALSE(again.DeleteValue("odd\tname"));
    EXPECT_EQ(again.GetValueNames(), (std::vector<std::string>{"first", "last"}));
    // The values file is not readable by other users.
    EXPECT_FALSE(platform::ReadableByOthers(FDir + "/K/.values"));
    TRegistry closed;
    // Writing with no key open throws.
    EXPECT_THROW(closed.WriteString("x", "y"), platform::ERegistryException);
}

TEST_F(Registry, DamagedValuesFileGivesWhatStillReads) {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("K", true));
    {
        std::ofstream f(FDir + "/K/.values", std::ios::binary);
        f << "sz\tgood\t/p/\n"
          << "no tabs at all\n"
          << "sz\tbad escape\t\\q\n"
          << "sz\ttrailing\\\t/x/\n"
          << "dword\tcount\t7\n"
          << "sz\tGOOD\trepeated\n"
          << "sz\tlast\tno newline";
    }
    // Kept: the good line, the dword, and the last line without a newline; dropped: the line with
    // no tabs, the unknown escape, the trailing backslash, and "GOOD", which repeats "good" in
    // another case, so the first one wins.
    EXPECT_EQ(r.GetValueNames(), (std::vector<std::string>{"good", "count", "last"}));
    EXPECT_EQ(r.ReadString("good"), "/p/");
    EXPECT_EQ(r.ReadString("last"), "no newline");
    EXPECT_EQ(r.GetDataType("count"), platform::TRegDataType::rdInteger);
    // A dword value cannot be read as a string.
    EXPECT_THROW(r.ReadString("count"), platform::ERegistryException);
}

}  // namespace
