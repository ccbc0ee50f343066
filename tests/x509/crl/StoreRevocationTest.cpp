// Revocation in the trusted store: verdicts on revoked leaves and CAs beside
// `openssl verify -crl_check(_all)`, the order in which full and delta lists
// replace one another, indirect lists, and lists the store issues itself
// that openssl accepts and uses.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Clock.h"
#include "tests/x509/crl/CrlTestUtil.h"
#include "x509/TrustedCertificates.h"

using namespace asn1;
using namespace x509;
using namespace crltest;

namespace x509 {
inline void PrintTo(TCertStatusCode c, std::ostream* os) { *os << CertStatusCodeName(c); }
}  // namespace x509

namespace {

struct TNode : TNodeHolder {
    explicit TNode(const std::string& Der) : TNodeHolder(Untyped(Der)) {}
};

// Puts Value as the extension OID's value into the list (added when missing).
void SetExtensionValue(TASN1Struct* CRL, const char* OID, const std::string& Value) {
    TASN1Struct* tbs = CRL->Item(0);
    TASN1Struct* list = tbs->Item(tbs->ItemCount() - 1)->Item(0);
    TASN1Struct* ext = nullptr;
    for (int32_t i = 0; i < list->ItemCount(); ++i)
        if (list->Item(i)->Item(0)->ContentAsOID() == OID) ext = list->Item(i);
    if (!ext) {
        ext = *ASN1AddNewItem(list, clsUniversal, true, 16);
        (*ASN1AddNewItem(ext, clsUniversal, false, 6))->SetContents(DottedToOID(OID));
        ASN1AddNewItem(ext, clsUniversal, false, 4);
    }
    ext->Item(ext->ItemCount() - 1)->SetContents(Value);
    CRL->CalculateLength();
}

double Today() { return std::floor(platform::NowUTC() * 86400) / 86400; }

class StoreRevocation : public TFixture {
protected:
    // A store that trusts the CA of the files.
    void Trust(TX509TrustedCertificates& Store, const std::string& Name) {
        TNode ca(Files().Get(Name + ".der"));
        TCertStatusCode status;
        ASSERT_GE(Store.AddCertificate(ca.Node, true, false, status), 0) << Name << " " << CertStatusCodeName(status);
        ASSERT_EQ(status, crcOK);
    }
    // A list of the CA of the files, signed with the files' key: numbers,
    // scope and entries (serials) chosen.
    std::string List(int64_t Base, int64_t Number, const TX509issuingDistributionPoint& IDP = {},
                     const std::vector<std::string>& Serials = {}, const std::string& Issuer = "ca",
                     const std::vector<TX509Extension>& EntryExtensions = {}) {
        TNode ca(Files().Get(Issuer + ".der"));
        TX509RevokedCertificates entries;
        for (const std::string& s : Serials) {
            TX509RevokedCertificate& e = entries.Add();
            e.UserCertificate = Bin(s);
            e.RevocationDate = Today() - 1;
            for (const TX509Extension& x : EntryExtensions) e.AddExtension(x);
        }
        TNodeHolder crl;
        ComposeCRL(crl.Node, ca.Node, entries, IDP, std::min(Base, Number), Number, Today() + 7, Today() - 1);
        // A base above the number cannot be composed: it is written afterwards.
        if (Base > Number) SetExtensionValue(crl.Node, "2.5.29.27", Bin("0201") + std::string(1, char(Base)));
        return SignList(crl.Node, Files().Key.Get(), ca.Node);
    }
    int32_t Add(TX509TrustedCertificates& Store, const std::string& Der, TCertStatusCode& Status) {
        TNode crl(Der);
        return Store.AddCRL(crl.Node, Status);
    }
    TCertStatusCode Verdict(TX509TrustedCertificates& Store, const std::string& Cert) {
        TNode c(Files().Get(Cert + ".der"));
        TCertStatusCode status = crcOK;
        Store.VerifyCertificate(c.Node, false, false, status);
        return status;
    }
    bool OpenSSLVerifies(const std::string& Options, const std::string& Crls, const std::string& Leaf) {
        bool ok = false;
        Files().Run("cat " + Crls + " > D/crls.pem; openssl verify -auth_level 0 " + Options +
                        " -CAfile D/r.pem -untrusted D/i.pem -CRLfile D/crls.pem D/" + Leaf + ".pem",
                    &ok);
        return ok;
    }
};

// The two-level PKI of openssl's keys: a revoked leaf, a revoked
// intermediate, both judged by the store and by openssl.
TEST_F(StoreRevocation, RevokedLeafAndCAAgreeWithOpenSSLVerify) {
    struct TRow {
        const char* Title;
        std::vector<std::string> Lists;  // added in order
        const char* Leaf;
        const char* Options;
        TCertStatusCode Expected;
    } rows[] = {
        {"leaf listed by its issuer", {"crl_i"}, "m1", "-crl_check", crcRevoked},
        {"other leaf of the same issuer", {"crl_i"}, "m2", "-crl_check", crcOK},
        {"intermediate listed by the root", {"crl_i", "crl_r"}, "m2", "-crl_check_all", crcCAExpiredOrRevoked},
        {"root's list without the intermediate", {"crl_i", "crl_r_empty"}, "m2", "-crl_check_all", crcOK},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Title);
        TX509TrustedCertificates store;
        Trust(store, "r");
        TNode inter(Files().Get("i.der"));
        TCertStatusCode status;
        ASSERT_GE(store.AddCertificate(inter.Node, false, false, status), 0);
        std::string files;
        for (const std::string& l : row.Lists) {
            EXPECT_GE(Add(store, Files().Get(l + ".der"), status), 0);
            EXPECT_EQ(status, crcOK) << l;
            files += " D/" + l + ".pem";
        }
        EXPECT_EQ(Verdict(store, row.Leaf), row.Expected);
        EXPECT_EQ(OpenSSLVerifies(row.Options, files, row.Leaf), row.Expected == crcOK);
    }
}

TEST_F(StoreRevocation, ListsOfUnknownIssuersOrForgedAreRefused) {
    TX509TrustedCertificates store;
    TCertStatusCode status;
    EXPECT_EQ(Add(store, Files().Get("full.der"), status), -1);
    EXPECT_EQ(status, crcCANotTrusted);
    EXPECT_EQ(store.CRLCount(), 0);
    Trust(store, "ca");
    std::string forged = Files().Get("full.der");
    forged[forged.size() - 5] ^= 0x10;
    EXPECT_EQ(Add(store, forged, status), -1);
    EXPECT_EQ(status, crcInvalidSignature);
    EXPECT_EQ(store.CRLCount(), 0);
    EXPECT_EQ(Add(store, Files().Get("full.der"), status), 0);
    EXPECT_EQ(status, crcOK);
    // The same list again: found where it is.
    EXPECT_EQ(Add(store, Files().Get("full.der"), status), 0);
    EXPECT_EQ(status, crcOK);
    EXPECT_EQ(store.CRLCount(), 1);
    EXPECT_TRUE(store.Modified());

    // A list of a CA that a stored list revokes.
    TX509TrustedCertificates two;
    Trust(two, "r");
    TNode inter(Files().Get("i.der"));
    ASSERT_GE(two.AddCertificate(inter.Node, false, false, status), 0);
    EXPECT_EQ(Add(two, Files().Get("crl_r.der"), status), 0);
    EXPECT_EQ(status, crcOK);
    EXPECT_EQ(Add(two, Files().Get("crl_i.der"), status), -1);
    EXPECT_EQ(status, crcRevoked);
    EXPECT_EQ(two.CRLCount(), 1);
}

// Full and delta lists of one CA and scope, added in sequence: the status,
// the position and the count after each step.
TEST_F(StoreRevocation, FullAndDeltaListsReplaceInOrder) {
    TX509issuingDistributionPoint keyOnly;
    keyOnly.onlySomeReasons = 0x40;
    struct TStep {
        const char* Title;
        int64_t Base, Number;
        TX509issuingDistributionPoint IDP;
        TCertStatusCode Status;
        int32_t Result;
        int32_t Count;
        int64_t NumberAt0;  // cRLNumber of the first stored list afterwards
    } steps[] = {
        {"full 5", 5, 5, {}, crcOK, 0, 1, 5},
        {"full 4: older", 4, 4, {}, crcSuperseeded, 0, 1, 5},
        {"delta 7 on base 6, which is not stored", 6, 7, {}, crcBaseNotFound, -1, 1, 5},
        {"full 6 replaces full 5", 6, 6, {}, crcOK, 0, 1, 6},
        {"delta 7 on base 6", 6, 7, {}, crcOK, 1, 2, 6},
        {"delta 8 on base 6 replaces delta 7", 6, 8, {}, crcOK, 1, 2, 6},
        {"delta 7 after delta 8", 6, 7, {}, crcSuperseeded, 1, 2, 6},
        {"numbers the wrong way round", 9, 2, {}, crcSyntax, 2, 2, 6},
        {"full 9 of a narrower scope does not replace the wider one", 9, 9, keyOnly, crcOK, 2, 3, 6},
        {"full 10 of the wider scope replaces full 6", 10, 10, {}, crcOK, 0, 3, 10},
    };
    TX509TrustedCertificates store;
    Trust(store, "ca");
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.Title);
        std::string der = List(s.Base, s.Number, s.IDP);
        ASSERT_FALSE(der.empty());
        TCertStatusCode status;
        EXPECT_EQ(Add(store, der, status), s.Result);
        EXPECT_EQ(status, s.Status);
        EXPECT_EQ(store.CRLCount(), s.Count);
        EXPECT_EQ(ExtractCRLNumber(store.CRLs(0)), s.NumberAt0);
    }
    TNode ca(Files().Get("ca.der"));
    TASN1NodeRef collected;
    EXPECT_EQ(store.CollectCRLs(ca.Node, collected), store.CRLCount());
    ASSERT_TRUE(collected);
    EXPECT_EQ(collected->ItemCount(), store.CRLCount());
    TNode other(Files().Get("r.der"));
    EXPECT_EQ(store.CollectCRLs(other.Node, collected), 0);
}

// Lists of one CA for differently named distribution points hold different
// entries: whichever number each carries and whichever comes first, both are
// kept and the leaf listed in its own point's list is revoked.
TEST_F(StoreRevocation, ListsOfOtherDistributionPointsAreKeptBeside) {
    auto point = [](const std::string& Uri) {
        TX509issuingDistributionPoint p;
        p.distributionPoint.kind = 0;
        p.distributionPoint.fullName.resize(1);
        p.distributionPoint.fullName[0].kind = gnURI;
        p.distributionPoint.fullName[0].uniformResourceIdentifier = Uri;
        return p;
    };
    const TX509issuingDistributionPoint own = point(kDistPoint), other = point("http://crl.maravel.test/other.crl");
    struct TList {
        int64_t Number;
        const TX509issuingDistributionPoint& IDP;
        std::vector<std::string> Serials;
    };
    struct TRow {
        const char* Title;
        TList First, Second;
    } rows[] = {
        {"the other point's list numbered higher comes first", {5, other, {}}, {3, own, {"8F"}}},
        {"the own point's list comes first, the other's numbered higher", {3, own, {"8F"}}, {5, other, {}}},
        {"both numbered alike", {4, other, {}}, {4, own, {"8F"}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Title);
        TX509TrustedCertificates store;
        Trust(store, "ca");
        std::string files;
        int n = 0;
        for (const TList* l : {&row.First, &row.Second}) {
            std::string der = List(l->Number, l->Number, l->IDP, l->Serials);
            ASSERT_FALSE(der.empty());
            TCertStatusCode status;
            EXPECT_EQ(Add(store, der, status), n);
            EXPECT_EQ(status, crcOK);
            std::string name = "scope" + std::to_string(n++);
            Files().WritePem(name, der);
            files += " D/" + name + ".pem";
        }
        EXPECT_EQ(store.CRLCount(), 2);
        EXPECT_EQ(Verdict(store, "leaf1"), crcRevoked);
        EXPECT_EQ(Verdict(store, "leaf2"), crcOK);
        for (const char* leaf : {"leaf1", "leaf2"}) {
            bool ok = false;
            Files().Run("cat" + files + " > D/crls.pem; openssl verify -auth_level 0 -crl_check -CAfile D/ca.pem "
                        "-CRLfile D/crls.pem D/" + leaf + ".pem", &ok);
            EXPECT_EQ(ok, leaf == std::string("leaf2")) << "openssl, " << leaf;
        }
    }
}

// An entry with the reason removeFromCRL says that a certificate left the
// list: it revokes nothing, in a delta list as in a full one (openssl reads
// the full one alike; it takes no delta list without a freshest-list pointer).
TEST_F(StoreRevocation, RemoveFromListEntriesRevokeNothing) {
    TX509RevokedCertificate removal, compromise;
    removal.SetReason(8);
    compromise.SetReason(1);
    const TX509Extension &removed = removal.Extensions(0), &compromised = compromise.Extensions(0);
    struct TRow {
        const char* Title;
        bool Delta;
        const TX509Extension& Reason;
        TCertStatusCode Expected;
    } rows[] = {
        {"delta list, removeFromCRL", true, removed, crcOK},
        {"delta list, keyCompromise", true, compromised, crcRevoked},
        {"full list, removeFromCRL", false, removed, crcOK},
        {"full list, keyCompromise", false, compromised, crcRevoked},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Title);
        TX509TrustedCertificates store;
        Trust(store, "ca");
        TCertStatusCode status;
        const std::string full = List(5, 5, {}, row.Delta ? std::vector<std::string>{} : std::vector<std::string>{"8F"},
                                      "ca", {row.Reason});
        EXPECT_EQ(Add(store, full, status), 0);
        EXPECT_EQ(status, crcOK);
        if (row.Delta) {
            EXPECT_EQ(Add(store, List(5, 6, {}, {"8F"}, "ca", {row.Reason}), status), 1);
            EXPECT_EQ(status, crcOK);
        }
        EXPECT_EQ(Verdict(store, "leaf1"), row.Expected);
        TNode leaf(Files().Get("leaf1.der"));
        TX509RevokedCertificate entry;
        EXPECT_EQ(store.FindRevocation(leaf.Node, entry), row.Expected == crcRevoked);
        if (!row.Delta) {
            Files().WritePem("removal", full);
            bool ok = false;
            Files().Run("openssl verify -auth_level 0 -crl_check -CAfile D/ca.pem -CRLfile D/removal.pem D/leaf1.pem",
                        &ok);
            EXPECT_EQ(ok, row.Expected == crcOK) << "openssl";
        }
    }
}

// An indirect list: issued by another stored CA, it revokes only with an
// entry that names the certificate's issuer and a distribution point of the
// certificate that names the list's issuer.
TEST_F(StoreRevocation, IndirectListsRevokeOnlyWhenBothSidesSaySo) {
    TX509GeneralNames names(1);
    names[0].kind = gnDirectoryName;
    names[0].directoryName.commonName.Str = u"CRL Test CA";
    names[0].directoryName.commonName.Tag = 12;
    names[0].directoryName.organizationName.Str = u"Maravel";
    names[0].directoryName.organizationName.Tag = 12;
    TASN1Struct* value = nullptr;
    ComposeGeneralNames(names, value);
    TX509Extension certIssuer;
    certIssuer.ExtnID = "2.5.29.29";
    certIssuer.Critical = true;
    certIssuer.ExtnValue = value;
    TX509issuingDistributionPoint indirect;
    indirect.indirectCRL = true;

    struct TRow {
        const char* Title;
        const char* Leaf;
        bool WithCertificateIssuer;
        bool Revoked;
    } rows[] = {
        {"both sides name each other", "leaf6", true, true},
        {"entry without certificateIssuer", "leaf6", false, false},
        {"leaf whose point names no list issuer", "leaf4", true, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Title);
        TX509TrustedCertificates store;
        Trust(store, "ca");
        Trust(store, "indirect");
        std::string serial = row.Leaf == std::string("leaf6") ? "66" : "05";
        std::vector<TX509Extension> exts;
        if (row.WithCertificateIssuer) exts.push_back(certIssuer);
        std::string der = List(1, 1, indirect, {serial}, "indirect", exts);
        ASSERT_FALSE(der.empty());
        TCertStatusCode status;
        EXPECT_GE(Add(store, der, status), 0);
        EXPECT_EQ(status, crcOK);
        TNode leaf(Files().Get(std::string(row.Leaf) + ".der"));
        EXPECT_EQ(store.IsRevoked(leaf.Node), row.Revoked);
        EXPECT_EQ(Verdict(store, row.Leaf), row.Revoked ? crcRevoked : crcOK);
        TX509RevokedCertificate entry;
        EXPECT_EQ(store.FindRevocation(leaf.Node, entry), row.Revoked);
        if (row.Revoked) {
            EXPECT_EQ(Hex(entry.UserCertificate), serial);
        }
    }
    // The same entry in a list of the certificate's own issuer revokes directly.
    TX509TrustedCertificates store;
    Trust(store, "ca");
    TCertStatusCode status;
    EXPECT_GE(Add(store, List(1, 1, {}, {"66"}), status), 0);
    TNode leaf(Files().Get("leaf6.der"));
    EXPECT_TRUE(store.IsRevoked(leaf.Node));
}

// The store revokes: the list it issues names the certificate, openssl
// accepts its signature and revokes with it; a second revocation rebuilds
// the same list with the next number; a reason that no distribution point
// of the CA covers issues nothing.
TEST_F(StoreRevocation, RevokeCertificateIssuesListsOpenSSLUses) {
    TX509TrustedCertificates store;
    Trust(store, "ca");
    TNode ca(Files().Get("ca.der")), leaf1(Files().Get("leaf1.der")), leaf2(Files().Get("leaf2.der"));
    const double local = platform::Now();
    ASSERT_TRUE(store.RevokeCertificate(leaf1.Node, 1, nullptr, Files().Key.Get(), local + 7, local - 2, ""));
    ASSERT_EQ(store.CRLCount(), 1);
    EXPECT_EQ(ExtractCRLNumber(store.CRLs(0)), 1);
    EXPECT_EQ(ExtractDeltaCRLIndicator(store.CRLs(0)), -1);
    EXPECT_TRUE(store.IsRevoked(leaf1.Node));
    EXPECT_FALSE(store.IsRevoked(leaf2.Node));
    TX509RevokedCertificate entry;
    ASSERT_TRUE(store.FindRevocation(leaf1.Node, entry));
    EXPECT_EQ(Hex(entry.UserCertificate), "8F");
    EXPECT_NEAR(entry.RevocationDate, platform::NowUTC(), 2.0 / 86400);
    ASSERT_GE(entry.ExtensionCount(), 2);

    auto openssl = [&](const std::string& Leaf) {
        Files().WritePem("issued", store.CRLs(0)->ToDER());
        bool ok = false;
        Files().Run("openssl verify -auth_level 0 -crl_check -CAfile D/ca.pem -CRLfile D/issued.pem D/" + Leaf + ".pem",
                    &ok);
        return ok;
    };
    bool signedOk = false;
    Files().WritePem("issued", store.CRLs(0)->ToDER());
    std::string out = Files().Run("openssl crl -in D/issued.pem -CAfile D/ca.pem -noout", &signedOk);
    EXPECT_TRUE(signedOk && out.find("verify OK") != std::string::npos) << out;
    EXPECT_FALSE(openssl("leaf1"));
    EXPECT_TRUE(openssl("leaf2"));

    ASSERT_TRUE(store.RevokeCertificate(leaf2.Node, 4, ca.Node, Files().Key.Get(), local + 7, local, ""));
    ASSERT_EQ(store.CRLCount(), 1) << "the list of the same scope is rebuilt";
    EXPECT_EQ(ExtractCRLNumber(store.CRLs(0)), 2);
    EXPECT_EQ(ExtractDeltaCRLIndicator(store.CRLs(0)), -1) << "a full list stays full";
    EXPECT_TRUE(store.IsRevoked(leaf1.Node));
    EXPECT_TRUE(store.IsRevoked(leaf2.Node));
    EXPECT_FALSE(openssl("leaf1"));
    EXPECT_FALSE(openssl("leaf2"));
    EXPECT_TRUE(openssl("leaf4"));

    // A refresh without a certificate keeps the entries.
    ASSERT_TRUE(store.RevokeCertificate(nullptr, 0, ca.Node, Files().Key.Get(), local + 7, 0, ""));
    EXPECT_EQ(ExtractCRLNumber(store.CRLs(0)), 3);
    TX509RevokedCertificates entries;
    EXPECT_EQ(ExtractRevokedCertificates(store.CRLs(0), entries), E_OK);
    EXPECT_EQ(entries.Count(), 2);

    // A CA whose only distribution point covers key compromise.
    TX509TrustedCertificates other;
    Trust(other, "reasons");
    TNode reasons(Files().Get("reasons.der"));
    EXPECT_FALSE(other.RevokeCertificate(nullptr, 4, reasons.Node, Files().Key.Get(), local + 7, 0, ""));
    EXPECT_EQ(other.CRLCount(), 0);
    EXPECT_TRUE(other.RevokeCertificate(nullptr, 1, reasons.Node, Files().Key.Get(), local + 7, 0, ""));
    EXPECT_EQ(other.CRLCount(), 1);
}

}  // namespace
