// The resource file component: a named file copied in at design time, the
// bytes carried through the form's "Image" property at run time, the load
// notifications and the component's loading sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "x509/ResourceFile.h"

using namespace asn1test;
using namespace x509;

namespace {

// Appends Name to a shared log on each notification, so tests can check which listeners were
// called and in what order.
struct TListener {
    std::vector<std::string>* Log;
    std::string Name;
    // Data is the TListener passed as the second member of Method()'s pair.
    static void Called(void* Data, TResourceFile*) {
        auto* self = static_cast<TListener*>(Data);
        self->Log->push_back(self->Name);
    }
    TNotifyMethod Method() { return {&TListener::Called, this}; }
};

// Sets *Gone when destroyed, which shows when the resource file drops its cached object.
struct TCached : TCachedObject {
    bool* Gone;
    explicit TCached(bool* G) : Gone(G) {}
    ~TCached() override { *Gone = true; }
};

class ResourceFile : public ::testing::Test {
protected:
    TTempDir Dir;
    // Writing an existing name again replaces that file's contents.
    std::string File(const std::string& Name, const std::string& Bytes) {
        std::string p = (Dir.Path / Name).string();
        WriteFile(p, Bytes);
        return p;
    }
    // "(none)" separates the case with no stream from an empty stream.
    static std::string Contents(TResourceFile& R) {
        platform::TMemoryStream* d = R.GetData();
        return d ? d->DataString() : std::string("(none)");
    }
};

TEST_F(ResourceFile, DesignTimeFileIsCopiedInAndAnnounced) {
    // The explicit length of 14 keeps the bytes after the embedded NUL.
    std::string path = File("a.bin", std::string("key ring\0bytes", 14));
    TResourceFile r;
    EXPECT_EQ(r.GetData(), nullptr);
    EXPECT_FALSE(r.ImageStored());
    std::vector<std::string> log;
    TListener first{&log, "first"}, second{&log, "second"};
    r.AddLoadNotify(&first, first.Method());
    r.AddLoadNotify(&second, second.Method());
    bool gone = false;
    r.SetCachedObject(std::make_unique<TCached>(&gone));
    r.SetDesigning(true);
    double before = platform::Now();
    r.SetFileName(path);
    EXPECT_EQ(r.GetFileName(), path);
    EXPECT_EQ(Contents(r), std::string("key ring\0bytes", 14));
    EXPECT_EQ(r.GetData()->Position(), 0);
    EXPECT_TRUE(gone);
    EXPECT_EQ(r.CachedObject(), nullptr);
    EXPECT_GE(r.GetLoadTime(), before);
    // Listeners run last-added first.
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
}

TEST_F(ResourceFile, NamesThatReferToNoFileAreCleared) {
    std::string path = File("b.bin", "bytes");
    struct {
        bool Designing;
        std::string Name;
    } cases[] = {{false, path}, {true, (Dir.Path / "missing").string()}};
    for (const auto& c : cases) {
        TResourceFile r;
        r.SetDesigning(c.Designing);
        std::vector<std::string> log;
        TListener l{&log, "l"};
        r.AddLoadNotify(&l, l.Method());
        r.SetFileName(c.Name);
        EXPECT_EQ(r.GetFileName(), "") << c.Name;
        EXPECT_EQ(Contents(r), "") << c.Name;  // the stream exists, empty
        EXPECT_TRUE(log.empty());
        // The load time stays 0 when nothing was loaded.
        EXPECT_EQ(r.GetLoadTime(), 0);
    }
}

TEST_F(ResourceFile, ImageTravelsWithTheForm) {
    std::string path = File("c.bin", "certificate store");
    TResourceFile designed;
    designed.SetDesigning(true);
    designed.SetFileName(path);
    platform::TMemoryStream form;
    form.WriteString("header:");
    ASSERT_TRUE(designed.ImageStored());
    // The image is appended after "header:", at the stream's current position.
    designed.WriteImage(form);
    EXPECT_EQ(form.DataString(), "header:certificate store");

    // At run time the bytes after the reader's position become the data.
    TResourceFile loaded;
    bool gone = false;
    loaded.SetCachedObject(std::make_unique<TCached>(&gone));
    loaded.BeginLoading();
    // Seven is the length of "header:", so reading starts at the image bytes.
    form.SetPosition(7);
    loaded.ReadImage(form);
    loaded.SetFileName(path);
    loaded.SetLoadTime(1234.5);
    loaded.Loaded();
    EXPECT_EQ(Contents(loaded), "certificate store");
    EXPECT_TRUE(gone);
    // At run time the name set during loading is not kept.
    EXPECT_EQ(loaded.GetFileName(), "");
    EXPECT_EQ(loaded.GetLoadTime(), 1234.5);
    // Once loaded, the stored time cannot be written.
    loaded.SetLoadTime(99);
    EXPECT_EQ(loaded.GetLoadTime(), 1234.5);

    // In the designer a named file wins over the form's copy.
    TResourceFile inDesigner;
    inDesigner.SetDesigning(true);
    inDesigner.BeginLoading();
    inDesigner.SetFileName(path);
    // The file is rewritten after the name is set but before Loaded(), and the check below shows
    // that the newer bytes are the ones read.
    File("c.bin", "newer contents");
    form.SetPosition(7);
    inDesigner.ReadImage(form);
    // In the designer ReadImage leaves the data empty until Loaded().
    EXPECT_EQ(Contents(inDesigner), "");
    inDesigner.Loaded();
    EXPECT_EQ(inDesigner.GetFileName(), path);
    EXPECT_EQ(Contents(inDesigner), "newer contents");
}

TEST_F(ResourceFile, RemoveLoadNotifyTakesTheLatestMatchingEntry) {
    TResourceFile r;
    std::vector<std::string> log;
    TListener a{&log, "a"}, b{&log, "b"};
    int ownerA = 0, ownerB = 0;
    // The four entries are (A,a), (B,a), (A,b), (A,a); removing (A,a) drops index 3 and leaves
    // three entries, with (A,b) last.
    r.AddLoadNotify(&ownerA, a.Method());
    r.AddLoadNotify(&ownerB, a.Method());
    r.AddLoadNotify(&ownerA, b.Method());
    r.AddLoadNotify(&ownerA, a.Method());
    r.RemoveLoadNotify(&ownerA, a.Method());
    ASSERT_EQ(r.LoadNotifyList().size(), 3u);
    EXPECT_EQ(r.LoadNotifyList()[2].Owner, &ownerA);
    EXPECT_EQ(r.LoadNotifyList()[2].Method, b.Method());
    r.RemoveLoadNotify(&ownerB, b.Method());  // no such entry
    EXPECT_EQ(r.LoadNotifyList().size(), 3u);
    r.NotifyLoad();
    // Notification runs from last to first: b, then a for owner B, then a for owner A.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "a"}));
}

}  // namespace
