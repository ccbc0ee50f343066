// TLS options: the ordered suite list derived from the preferences, its
// names, the change notification and copying between option sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "tls/TlsOptions.h"

using namespace tls;

namespace {

using TOptionSetup = std::function<void(TTLSOptions&)>;

// The options of the application's client connection.
void ClientOptions(TTLSOptions& o) {
    // Sets six preferences and leaves every other one at its constructor value; the result is the
    // 19-suite list the tests below expect.
    o.SetBulkCipherAES128(prPrefer);
    o.SetBulkCipherAES256(prAllowed);
    o.SetKeyAgreementECDHE(prAllowed);
    o.SetSignatureECDSA(prAllowed);
    o.SetExport40Bit(prAllowed);
    o.SetExport56Bit(prAllowed);
}

// Suite codes as (Hi, Lo) pairs in list order, so comparing two results checks the order as well
// as which suites are present.
std::vector<std::pair<int, int>> Codes(const TTLSOptions& o) {
    std::vector<std::pair<int, int>> r;
    for (const TCipherSuite& s : o.CipherSuites()) r.emplace_back(s.Hi, s.Lo);
    return r;
}

// Pairs in the standard range, whose first byte is 0, taken in the order given.
std::vector<std::pair<int, int>> Standard(std::initializer_list<int> Lo) {
    std::vector<std::pair<int, int>> r;
    for (int l : Lo) r.emplace_back(0, l);
    return r;
}

// Each case applies one setup to a fresh TTLSOptions and expects the exact ordered codes, with one
// name for each suite.
TEST(TlsOptionsSuiteList, EachOptionSetGivesItsOrderedList) {
    struct Case {
        const char* Name;
        TOptionSetup Apply;
        std::vector<std::pair<int, int>> Expected;
    } Cases[] = {
        {"constructor values after a change that only rebuilds",
         [](TTLSOptions& o) { o.SetEphemeralDHKeySize(2048); },
         Standard({0x05, 0x16, 0x66, 0x0A, 0x10, 0x13, 0x0D})},
        {"the application's client connection", ClientOptions,
         Standard({0x33, 0x05, 0x16, 0x2F, 0x31, 0x32, 0x39, 0x66, 0x0A, 0x10, 0x13, 0x30, 0x35, 0x37, 0x38, 0x64,
                   0x0D, 0x36, 0x65})},
        {"MD5 allowed brings the RC4 MD5 suite in below its SHA twin",
         [](TTLSOptions& o) { o.SetHashAlgorithmMD5(prAllowed); },
         Standard({0x05, 0x16, 0x66, 0x04, 0x0A, 0x10, 0x13, 0x0D})},
        {"export DES needs both the export and the DES preference",
         [](TTLSOptions& o) {
             // Refusing DH, DHE and DSS leaves only RSA key agreement, so just the RSA suites
             // remain; export 40 is preferred and DES allowed.
             o.SetExport40Bit(prPrefer);
             o.SetBulkCipherDES(prAllowed);
             o.SetKeyAgreementDH(prNotAllowed);
             o.SetKeyAgreementDHE(prNotAllowed);
             o.SetSignatureDSS(prNotAllowed);
         },
         // RC4 7; the DES40 export takes the lower of DES and export, and of RSA and export: 6.
         Standard({0x05, 0x08, 0x09, 0x0A})},
        {"every signature refused gives nothing",
         [](TTLSOptions& o) {
             // With neither RSA nor DSS allowed no suite has a usable signature, so the list is
             // empty although nothing else changed.
             o.SetSignatureRSA(prNotAllowed);
             o.SetSignatureDSS(prNotAllowed);
         },
         {}},
        {"every key agreement refused gives nothing",
         [](TTLSOptions& o) {
             // ClientOptions runs first, so ECDHE is enabled as well before all four key
             // agreements are refused.
             ClientOptions(o);
             for (auto Id : {TTLSOptions::poKeyAgreementRSA, TTLSOptions::poKeyAgreementDH,
                             TTLSOptions::poKeyAgreementDHE, TTLSOptions::poKeyAgreementECDHE})
                 o.SetPreference(Id, prNotAllowed);
         },
         {}},
        {"Helix ignores the hashes and counts its own preference twice",
         [](TTLSOptions& o) {
             // Private suites appear only once the standard-only rule is lifted. Refusing SHA-1
             // removes every standard suite here, and only the two Helix suites remain.
             o.SetOnlyStandardCipherSuites(false);
             o.SetHashAlgorithmSHA1(prNotAllowed);
             o.SetBulkCipherHelix(prPrefer);
         },
         {{0xFF, 0xFC}, {0xFF, 0xFD}}},
        {"Helix allowed weighs two less than Helix preferred",
         [](TTLSOptions& o) {
             // With ARC4 refused, the Helix suites are placed among the standard ones by weight.
             o.SetOnlyStandardCipherSuites(false);
             o.SetBulkCipherARC4(prNotAllowed);
             o.SetBulkCipherHelix(prAllowed);
         },
         // Private suites lead each weight.
         {{0, 0x16}, {0xFF, 0xFC}, {0, 0x0A}, {0, 0x10}, {0, 0x13}, {0xFF, 0xFD}, {0, 0x0D}}},
    };
    // A fresh object per case, so no case inherits another's preferences.
    for (const Case& c : Cases) {
        TTLSOptions o;
        c.Apply(o);
        EXPECT_EQ(Codes(o), c.Expected) << c.Name;
        EXPECT_EQ(o.CipherSuiteNames().size(), c.Expected.size()) << c.Name;
    }
}

// The constructor leaves the list empty, and setters given the value an option already holds do
// not build it.
TEST(TlsOptionsSuiteList, ConstructorBuildsNoList) {
    TTLSOptions o;
    EXPECT_TRUE(o.CipherSuites().empty());
    EXPECT_TRUE(o.CipherSuiteNames().empty());
    // Setting a value it already has does not build one either.
    o.SetBulkCipherARC4(prPrefer);
    o.SetOnlyStandardCipherSuites(true);
    o.SetEphemeralRSAKeySize(512);
    EXPECT_TRUE(o.CipherSuites().empty());
}

// A name is the suite name followed by its codes in lowercase hex without leading zeros, such as
// (0,2f); private suites carry an X_ prefix and ff as the first byte.
TEST(TlsOptionsSuiteList, NamesFollowTheList) {
    TTLSOptions o;
    ClientOptions(o);
    const auto& n = o.CipherSuiteNames();
    ASSERT_EQ(n.size(), 19u);
    EXPECT_EQ(n[0], "TLS_DHE_RSA_WITH_AES_128_CBC_SHA (0,33)");
    EXPECT_EQ(n[1], "TLS_RSA_WITH_RC4_128_SHA (0,5)");
    EXPECT_EQ(n[3], "TLS_RSA_WITH_AES_128_CBC_SHA (0,2f)");
    EXPECT_EQ(n[7], "TLS_DHE_DSS_WITH_RC4_128_SHA (0,66)");
    EXPECT_EQ(n[8], "TLS_RSA_WITH_3DES_EDE_CBC_SHA (0,a)");
    EXPECT_EQ(n[15], "TLS_RSA_EXPORT1024_WITH_RC4_56_SHA (0,64)");
    EXPECT_EQ(n[18], "TLS_DHE_DSS_EXPORT1024_WITH_RC4_56_SHA (0,65)");

    // Lifting the standard-only rule and preferring Helix puts a private suite at the head of the
    // list.
    o.SetOnlyStandardCipherSuites(false);
    o.SetBulkCipherHelix(prPrefer);
    const auto& p = o.CipherSuiteNames();
    EXPECT_EQ(p[0], "X_TLS_DHE_RSA_WITH_AES_128_CBC_SHA (ff,0)");
    EXPECT_NE(std::find(p.begin(), p.end(), "X_TLS_DHE_RSA_WITH_HELIX_128 (ff,fc)"), p.end());
}

// Standard 0x33 is DHE_RSA AES-128 SHA; private 0x33 is ECDHE_DSS AES-256 SHA-512.
void BothRangesAt0x33(TTLSOptions& o) {
    // The batch makes the eight changes without a notification for each setter.
    o.BeginUpdate();
    for (auto Id : {TTLSOptions::poBulkCipherAES128, TTLSOptions::poBulkCipherAES256, TTLSOptions::poKeyAgreementDHE,
                    TTLSOptions::poKeyAgreementECDHE, TTLSOptions::poSignatureRSA, TTLSOptions::poSignatureDSS,
                    TTLSOptions::poHashAlgorithmSHA1, TTLSOptions::poHashAlgorithmSHA512})
        o.SetPreference(Id, prPrefer);
    o.EndUpdate();
}

// True when the built list holds the suite with exactly these Hi and Lo bytes.
bool Has(const TTLSOptions& o, int Hi, int Lo) {
    for (const TCipherSuite& s : o.CipherSuites())
        if (s.Hi == Hi && s.Lo == Lo) return true;
    return false;
}

// Standard and private suites can share a second byte, but the list never holds two suites with
// the same Lo; weight decides which one stays, and at equal weight the private suite wins.
TEST(TlsOptionsSuiteList, PrivateAndStandardRangesShareTheSecondByte) {
    TTLSOptions o;
    BothRangesAt0x33(o);
    ASSERT_TRUE(Has(o, 0, 0x33));
    EXPECT_FALSE(Has(o, 0xFF, 0x33));

    // At equal weight the private suite comes first and shuts out its standard twin.
    o.SetOnlyStandardCipherSuites(false);
    EXPECT_TRUE(Has(o, 0xFF, 0x33));
    EXPECT_FALSE(Has(o, 0, 0x33));
    EXPECT_EQ(o.CipherSuites().front().Hi, 0xFF);
    std::set<int> Seen;
    // Every Lo occurs once across the whole list, whichever range it came from.
    for (const TCipherSuite& s : o.CipherSuites()) EXPECT_TRUE(Seen.insert(s.Lo).second) << int(s.Lo);
    bool Named = false;
    for (const std::string& n : o.CipherSuiteNames())
        Named |= n == "X_TLS_ECDHE_DSS_WITH_AES_256_CBC_SHA512 (ff,33)";
    EXPECT_TRUE(Named);

    // A standard suite of higher weight keeps its byte from the private one.
    o.SetHashAlgorithmSHA512(prAllowed);
    EXPECT_TRUE(Has(o, 0, 0x33));
    EXPECT_FALSE(Has(o, 0xFF, 0x33));
}

// Reports loading while Loading is true, so options with this owner put off building their list.
class TLoadingOwner : public TTLSOptionsOwner {
public:
    bool Loading = true;
    bool IsLoading() const override { return Loading; }
};

// OnChange fires only on a real change, and once for each outermost BeginUpdate and EndUpdate
// pair; inner pairs and an extra EndUpdate fire nothing.
TEST(TlsOptionsChange, OnChangeFiresOncePerRealChangeOrBatch) {
    TTLSOptions o;
    int Fired = 0;
    o.OnChange = [&](TTLSOptions* Sender) {
        EXPECT_EQ(Sender, &o);
        ++Fired;
    };
    o.SetBulkCipherAES128(prAllowed);
    EXPECT_EQ(Fired, 1);
    // None of these three calls fires OnChange, while the name-check set still takes the value
    // given.
    o.SetBulkCipherAES128(prAllowed);
    o.SetVerifyServerName({vsnDNS});
    o.SetAllowDualSockets(true);
    EXPECT_EQ(Fired, 1);
    EXPECT_TRUE(o.VerifyServerName().Contains(vsnDNS));
    EXPECT_FALSE(o.VerifyServerName().Contains(vsnIP));

    // Nested batch: only the outer EndUpdate notifies, once for all six changes ClientOptions
    // makes.
    o.BeginUpdate();
    o.BeginUpdate();
    ClientOptions(o);
    o.EndUpdate();
    EXPECT_EQ(Fired, 1);
    o.EndUpdate();
    EXPECT_EQ(Fired, 2);
    EXPECT_EQ(o.CipherSuites().size(), 19u);

    o.BeginUpdate();
    // A batch holding no real change ends without a notification.
    o.SetBulkCipherAES128(prPrefer);  // already so
    o.EndUpdate();
    o.EndUpdate();  // unbalanced: ignored
    EXPECT_EQ(Fired, 2);
    // A real change outside any batch notifies at once.
    o.SetRequireClientCertificate(false);
    EXPECT_EQ(Fired, 3);
}

// While the owner reports loading, setters store values but neither build the list nor fire
// OnChange; Rebuild after loading does both, once.
TEST(TlsOptionsChange, NothingIsBuiltWhileTheOwnerLoads) {
    TLoadingOwner Owner;
    TTLSOptions o(&Owner);
    int Fired = 0;
    o.OnChange = [&](TTLSOptions*) { ++Fired; };
    ClientOptions(o);
    EXPECT_TRUE(o.CipherSuites().empty());
    EXPECT_EQ(Fired, 0);
    EXPECT_EQ(o.BulkCipherAES128(), prPrefer);
    Owner.Loading = false;
    o.Rebuild();
    EXPECT_EQ(o.CipherSuites().size(), 19u);
    EXPECT_EQ(Fired, 1);
}

// Out-of-range preference, id and EC size values throw EConvertError before anything is stored, so
// the values, the count and the unbuilt list stay as the constructor left them.
TEST(TlsOptionsChange, BadValuesAreRefusedAndChangeNothing) {
    TTLSOptions o;
    int Fired = 0;
    o.OnChange = [&](TTLSOptions*) { ++Fired; };
    EXPECT_THROW(o.SetSignatureRSA(TPreference(3)), platform::EConvertError);
    EXPECT_THROW(o.SetPreference(TTLSOptions::poCount, prAllowed), platform::EConvertError);
    EXPECT_THROW(o.SetEphemeralECDHKeySize(TECKeySize(6)), platform::EConvertError);
    EXPECT_EQ(o.SignatureRSA(), prPrefer);
    EXPECT_EQ(o.EphemeralECDHKeySize(), ecsAuto);
    EXPECT_EQ(Fired, 0);
    EXPECT_TRUE(o.CipherSuites().empty());
}

// Assign copies the preferences and the other settings in one batch, so OnChange fires once. The
// ephemeral ECDH size and AllowDualSockets are not copied and keep Dst's constructor values.
TEST(TlsOptionsAssign, CopiesEverythingButEcdhSizeAndDualSocketsInOneBatch) {
    TTLSOptions Src;
    ClientOptions(Src);
    Src.SetOnlyStandardCipherSuites(false);
    Src.SetBulkCipherHelix(prPrefer);
    Src.SetHashAlgorithmMD5(prAllowed);
    Src.SetEphemeralDHKeySize(2048);
    Src.SetEphemeralDHQSize(224);
    Src.SetEphemeralRSAKeySize(1024);
    Src.SetEphemeralECDHKeySize(ecs384);
    Src.SetRequestClientCertificate(false);
    Src.SetRequireClientCertificate(false);
    Src.SetVerifyServerName({vsnURI});
    Src.SetAllowDualSockets(true);

    TTLSOptions Dst;
    int Fired = 0;
    Dst.OnChange = [&](TTLSOptions*) { ++Fired; };
    Dst.Assign(&Src);
    EXPECT_EQ(Fired, 1);
    // Compares every id below poCount, including preferences the setters above did not touch.
    for (int Id = 0; Id < TTLSOptions::poCount; ++Id)
        EXPECT_EQ(Dst.Preference(TTLSOptions::TPreferenceId(Id)), Src.Preference(TTLSOptions::TPreferenceId(Id)))
            << Id;
    EXPECT_EQ(Codes(Dst), Codes(Src));
    EXPECT_EQ(Dst.CipherSuiteNames(), Src.CipherSuiteNames());
    EXPECT_EQ(Dst.EphemeralDHKeySize(), 2048);
    EXPECT_EQ(Dst.EphemeralDHQSize(), 224);
    EXPECT_EQ(Dst.EphemeralRSAKeySize(), 1024);
    EXPECT_FALSE(Dst.RequestClientCertificate());
    EXPECT_FALSE(Dst.RequireClientCertificate());
    EXPECT_FALSE(Dst.OnlyStandardCipherSuites());
    EXPECT_TRUE(Dst.VerifyServerName() == TVerifyServerName({vsnURI}));
    EXPECT_EQ(Dst.EphemeralECDHKeySize(), ecsAuto);
    EXPECT_FALSE(Dst.AllowDualSockets());
}

// Assign raises EConvertError for an unrelated TPersistent class in either direction.
TEST(TlsOptionsAssign, OtherClassesAreRefused) {
    class TOther : public platform::TPersistent {};
    TTLSOptions o;
    TOther Other;
    EXPECT_THROW(o.Assign(&Other), platform::EConvertError);
    EXPECT_THROW(Other.Assign(&o), platform::EConvertError);
}

}  // namespace
