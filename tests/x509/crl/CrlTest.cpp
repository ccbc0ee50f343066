// Revocation lists that `openssl ca` writes read field by field as
// `openssl crl -text` shows them, through the toolkit and the wrapper
// classes; lists composed and signed here accepted by `openssl crl -verify`
// and used by `openssl verify -crl_check`; bad input refused with a status.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "crypto/MpYarrow.h"
#include "platform/Clock.h"
#include "tests/x509/X509TestUtil.h"
#include "tests/x509/crl/CrlTestUtil.h"
#include "x509/TrustedCertificates.h"

using namespace asn1;
using namespace x509;
using namespace crltest;

// Start-up list of the test program: the random source, the revocation lists and the certificate
// store, with the key-release step added last, after the modules it relies on.
void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterRandomStartup(list);
    RegisterCrlStartup(list);
    x509::RegisterCertStoreStartup(list);
    RegisterKeyRelease(list);
}

namespace {

// The text openssl prints for each reason code, keyed by the ENUMERATED value that EntryExtensions
// reads from an entry.
const std::map<int, std::string> kReasonText = {
    {0, "Unspecified"}, {1, "Key Compromise"}, {2, "CA Compromise"}, {3, "Affiliation Changed"},
    {4, "Superseded"},  {5, "Cessation Of Operation"}, {6, "Certificate Hold"}};

// Decodes Der without a type through Untyped, so Node is nil unless Der is exactly one whole
// element.
struct TNode : TNodeHolder {
    explicit TNode(const std::string& Der) : TNodeHolder(Untyped(Der)) {}
};

// The reason code and invalidity date of an entry read by the toolkit; -1 and 0 when absent.
void EntryExtensions(const TX509RevokedCertificate& E, int& Reason, double& Invalidity, std::string& Hold) {
    Reason = -1;
    Invalidity = 0;
    Hold.clear();
    // A later extension with the same ID overwrites an earlier one. A reason whose content is not
    // exactly one octet leaves Reason at -1.
    for (int32_t i = 0; i < E.ExtensionCount(); ++i) {
        const TX509Extension& x = E.Extensions(i);
        std::string_view c = x.ExtnValue->Contents();
        if (x.ExtnID == "2.5.29.21" && c.size() == 1) Reason = static_cast<uint8_t>(c[0]);
        // The content octets of the GeneralizedTime are parsed in place into Invalidity, which
        // stays 0 if nothing is written.
        if (x.ExtnID == "2.5.29.24") GeneralizedTimeToDateTime(c.data(), static_cast<int32_t>(c.size()), Invalidity);
        if (x.ExtnID == "2.5.29.23") Hold = x.ExtnValue->ContentAsOID();
    }
}

// Entries, numbers and distribution point of Der against the text openssl prints for it.
void ExpectAsOpenSSLShows(const TFiles& F, const std::string& Der) {
    // openssl's dump of the list; After and Below pick the values out of it by label.
    std::string text = F.Text(Der);
    TNode crl(Der);
    ASSERT_NE(crl.Node, nullptr);
    TX509RevokedCertificates list;
    std::vector<std::string> serials = After(text, "Serial Number:");
    // A list without entries has no revokedCertificates field.
    ASSERT_EQ(ExtractRevokedCertificates(crl.Node, list), serials.empty() ? E_NOT_PRESENT : E_OK);
    std::vector<std::string> dates = After(text, "Revocation Date:");
    // Entry i is compared with the i-th serial and date that openssl printed, so both sides must
    // list the entries in the same order.
    ASSERT_EQ(list.Count(), static_cast<int32_t>(serials.size())) << text;
    std::vector<std::string> reasons = Below(text, "X509v3 CRL Reason Code:");
    std::vector<std::string> invalidity = Below(text, "Invalidity Date:");
    size_t withReason = 0, withDate = 0;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const TX509RevokedCertificate& e = list.Items(i);
        // Leading zeros are dropped on both sides, so an encoded 008F and a printed 8F compare
        // equal.
        EXPECT_EQ(x509test::NoLeadingZeros(Hex(e.UserCertificate)), x509test::NoLeadingZeros(serials[size_t(i)]));
        EXPECT_EQ(OpenSSLDate(e.RevocationDate), dates[size_t(i)]);
        int reason;
        double when;
        std::string hold;
        EntryExtensions(e, reason, when, hold);
        // openssl prints reason and invalidity lines only for entries that have them. withReason
        // and withDate therefore step through those lists in step with the entries that carry each
        // extension.
        if (reason >= 0) {
            ASSERT_LT(withReason, reasons.size());
            EXPECT_EQ(kReasonText.at(reason), reasons[withReason++]);
        }
        if (when != 0) {
            ASSERT_LT(withDate, invalidity.size());
            EXPECT_EQ(OpenSSLDate(when), invalidity[withDate++]);
        }
        if (!hold.empty()) {
            EXPECT_EQ(hold, "1.2.840.10040.2.2");
        }
    }
    // Every printed reason and date must be used up, so an extension that openssl shows but the
    // toolkit missed fails here.
    EXPECT_EQ(withReason, reasons.size());
    EXPECT_EQ(withDate, invalidity.size());

    std::vector<std::string> number = Below(text, "X509v3 CRL Number:");
    // ExtractCRLNumber gives -1 when the extension is absent; openssl prints the number in decimal
    // on the line under its label.
    EXPECT_EQ(ExtractCRLNumber(crl.Node), number.empty() ? -1 : std::stoll(number[0]));
    std::vector<std::string> base = Below(text, "X509v3 Delta CRL Indicator: critical");
    // The delta indicator follows the same rule, and openssl marks it critical on the label line.
    EXPECT_EQ(ExtractDeltaCRLIndicator(crl.Node), base.empty() ? -1 : std::stoll(base[0]));

    TX509issuingDistributionPoint idp;
    int32_t r = ExtractIssuingDistributionPoint(crl.Node, idp);
    bool shown = text.find("Issuing Distribution Point") != std::string::npos;
    EXPECT_EQ(r == E_OK, shown);
    EXPECT_EQ(idp.onlyContainsUserCerts, text.find("Only User Certificates") != std::string::npos);
    EXPECT_EQ(idp.onlyContainsCACerts, text.find("Only CA Certificates") != std::string::npos);
    EXPECT_EQ(idp.indirectCRL, text.find("Indirect CRL") != std::string::npos);
    bool full = text.find("Full Name:") != std::string::npos;
    // kind 0 means a full name and -1 means no distribution point name. Only a single URI full
    // name is expected.
    EXPECT_EQ(idp.distributionPoint.kind, full ? 0 : -1);
    if (full) {
        ASSERT_EQ(idp.distributionPoint.fullName.size(), 1u);
        EXPECT_NE(text.find("URI:" + idp.distributionPoint.fullName[0].uniformResourceIdentifier), std::string::npos);
    }
    // Without an "Only Some Reasons" line the record must hold kAllReasons. With one, the bits are
    // built from the printed names: Key Compromise 0x40, CA Compromise 0x20, Superseded 0x08. For
    // example, "Key Compromise, CA Compromise" gives 0x60.
    uint16_t reasonsShown = kAllReasons;
    std::vector<std::string> some = Below(text, "Only Some Reasons:");
    if (!some.empty()) {
        reasonsShown = 0;
        if (some[0].find("Key Compromise") != std::string::npos) reasonsShown |= 0x40;
        if (some[0].find("CA Compromise") != std::string::npos) reasonsShown |= 0x20;
        if (some[0].find("Superseded") != std::string::npos) reasonsShown |= 0x08;
    }
    EXPECT_EQ(idp.onlySomeReasons, reasonsShown);
}

class OpenSSLLists : public TFixture {};

TEST_F(OpenSSLLists, ToolkitReadsEveryFieldAsOpenSSLShowsIt) {
    // The three lists that openssl ca writes in the setup: the full list scoped to user
    // certificates, the delta list, and the CA-only list.
    for (const char* name : {"full.der", "delta.der", "caonly.der"}) {
        SCOPED_TRACE(name);
        ExpectAsOpenSSLShows(Files(), Files().Get(name));
    }
}

// Serials 8F (encoded 00 8F), 0A0B0C (00 leading octet of the value) and 4D
// are found; a serial that is not listed is not.
TEST_F(OpenSSLLists, EntriesAreFoundBySerialWhateverTheirLeadingZeros) {
    TNode crl(Files().Get("full.der"));
    TX509RevokedCertificates list;
    ASSERT_EQ(ExtractRevokedCertificates(crl.Node, list), E_OK);
    // The setup revokes every leaf but leaf4, so leaf4 is the only one that must not be found.
    for (const auto& [name, serial] : TFiles::Leaves()) {
        SCOPED_TRACE(name);
        TNode cert(Files().Get(name + ".der"));
        int32_t i = FindRevokedEntry(cert.Node, crl.Node);
        if (name == "leaf4") {
            EXPECT_EQ(i, -1);
            continue;
        }
        ASSERT_GE(i, 0);
        std::string ours;
        // The index that FindRevokedEntry returns must address the entry whose serial equals the
        // certificate's, both in the whole list and when read alone through ExtractRevokedEntry.
        ASSERT_EQ(ExtractSerialNumber(cert.Node, ours), E_OK);
        EXPECT_EQ(list.Items(i).UserCertificate, ours);
        TX509RevokedCertificate e;
        ASSERT_EQ(ExtractRevokedEntry(crl.Node, i, e), E_OK);
        EXPECT_EQ(e.UserCertificate, ours);
    }
    TX509RevokedCertificate none;
    // An index one past the end and an index below zero are both refused rather than read.
    EXPECT_EQ(ExtractRevokedEntry(crl.Node, list.Count(), none), E_NOT_PRESENT);
    EXPECT_EQ(ExtractRevokedEntry(crl.Node, -1, none), E_NOT_PRESENT);
}

TEST_F(OpenSSLLists, WrappersReadTheListAndWriteItBackUnchanged) {
    std::string der = Files().Get("full.der");
    TTypedList crl(der);
    ASSERT_TRUE(crl.Decoded);
    TTbscertList* tbs = crl.List->TbsCertList();
    // The version field holds 1, which is how a v2 list is encoded.
    EXPECT_EQ(tbs->Version()->GetValue(), "1");
    EXPECT_EQ(tbs->Issuer()->GetCommonName(), u"CRL Test CA");
    EXPECT_EQ(tbs->SignatureAlgorithm()->GetAlgorithm(), "1.2.840.113549.1.1.11");
    EXPECT_TRUE(crl.List->SignatureAlgorithmsAgree());
    // Four entries: leaf1, leaf2, leaf3 and leaf5, as the setup revoked them.
    ASSERT_EQ(tbs->RevokedCertificates()->FieldCount(), 4);
    TNode raw(der);
    for (int32_t i = 0; i < 4; ++i) {
        TRevokedCertificate* e = tbs->RevokedCertificates()->Items(i);
        TX509RevokedCertificate theirs;
        ASSERT_EQ(ExtractRevokedEntry(raw.Node, i, theirs), E_OK);
        EXPECT_EQ(x509test::NoLeadingZeros(Hex(e->UserCertificate()->GetData())),
                  x509test::NoLeadingZeros(Hex(theirs.UserCertificate)));
        int reason;
        double when;
        std::string hold;
        EntryExtensions(theirs, reason, when, hold);
        TEntryExtensions* exts = e->CrlEntryExtensions();
        // Each typed extension is looked up by its enum value, and it must be present exactly when
        // the toolkit found the same extension in the raw entry.
        TEntryExtension* r = exts->FindExtension(eeveIdCeReasonCode);
        EXPECT_EQ(r != nullptr, reason >= 0);
        if (r) {
            EXPECT_EQ(r->ExtnValue()->AsIdCeReasonCode()->GetValue(), reason);
        }
        TEntryExtension* d = exts->FindExtension(eeveIdCeInvalidityDate);
        EXPECT_EQ(d != nullptr, when != 0);
        if (d) {
            // 2026 is the year of the compromise time that leaf2 was revoked with.
            EXPECT_EQ(d->ExtnValue()->AsIdCeInvalidityDate()->GetYear(), 2026);
        }
        TEntryExtension* h = exts->FindExtension(eeveIdCeInstructionCode);
        EXPECT_EQ(h != nullptr, !hold.empty());
        if (h) {
            EXPECT_EQ(h->GetExtnId(), "2.5.29.23");
        }
    }
    TCrlextensions* exts = tbs->CrlExtensions();
    TCrlextension* number = exts->FindExtension(cveIdCeCRLNumber);
    ASSERT_NE(number, nullptr);
    // The number is 3 because the setup's crlnumber file starts at 03 and full is the first list
    // generated with that configuration.
    EXPECT_EQ(number->ExtnValue()->AsIdCeCRLNumber()->GetValue(), "3");
    EXPECT_EQ(exts->FindExtension(cveIdCeDeltaCRLIndicator), nullptr);
    TCrlextension* idpExt = exts->FindExtension(cveIdCeIssuingDistributionPoint);
    ASSERT_NE(idpExt, nullptr);
    EXPECT_TRUE(idpExt->GetCritical());
    TIssuingDistPointSyntax* idp = idpExt->ExtnValue()->AsIdCeIssuingDistributionPoint();
    ASSERT_NE(idp, nullptr);
    EXPECT_TRUE(idp->GetOnlyContainsUserCerts());
    EXPECT_FALSE(idp->GetOnlyContainsCACerts());
    EXPECT_FALSE(idp->GetIndirectCRL());
    EXPECT_EQ(idp->DistributionPoint()->GetChoice(), dpneFullName);
    TCrlextension* ian = exts->FindExtension(cveIdCeIssuerAltName);
    ASSERT_NE(ian, nullptr);
    EXPECT_EQ(ian->ExtnValue()->AsIdCeIssuerAltName()->FieldCount(), 1);
    EXPECT_NE(exts->FindExtension(cveIdCeAuthorityKeyIdentifier), nullptr);
    // Re-encoding the typed tree must give back the input octet for octet, so reading through the
    // wrappers changes nothing.
    EXPECT_EQ(crl.Node->ToDER(), der);

    TTypedList delta(Files().Get("delta.der"));
    ASSERT_TRUE(delta.Decoded);
    TCrlextension* base = delta.List->TbsCertList()->CrlExtensions()->FindExtension(cveIdCeDeltaCRLIndicator);
    ASSERT_NE(base, nullptr);
    // crl_delta writes the indicator as the raw DER 02 01 03, which is the INTEGER 3.
    EXPECT_EQ(base->ExtnValue()->AsIdCeDeltaCRLIndicator()->GetValue(), "3");
}

// The issuer test of the list: the CA passes; the same CA without cRLSign
// in its key usage, and a leaf, do not. The signature verifies with the CA's key.
TEST_F(OpenSSLLists, IssuerMustBeAllowedToSignLists) {
    TTypedList crl(Files().Get("full.der"));
    TTypedCert ca(Files().Get("ca.der")), nocrl(Files().Get("nocrl.der")), leaf(Files().Get("leaf1.der"));
    // All three certificates carry the same key, so only the issuer test tells them apart: nocrl
    // lacks cRLSign, and the leaf is not a CA.
    EXPECT_TRUE(crl.List->CheckIssuer(ca.Cert.get()));
    EXPECT_FALSE(crl.List->CheckIssuer(nocrl.Cert.get()));
    EXPECT_FALSE(crl.List->CheckIssuer(leaf.Cert.get()));
    EXPECT_TRUE(crl.List->VerifyWithKeyInfo(ca.Cert.get()));
    // The untyped toolkit functions must give the same results on the raw nodes.
    TNode raw(Files().Get("full.der")), caRaw(Files().Get("ca.der")), nocrlRaw(Files().Get("nocrl.der"));
    EXPECT_TRUE(IsCRLIssuerOf(raw.Node, caRaw.Node));
    EXPECT_FALSE(IsCRLIssuerOf(raw.Node, nocrlRaw.Node));
    EXPECT_TRUE(VerifyCRLSignature(raw.Node, caRaw.Node));
}

TEST(IssuingDistPoints, CompareByNamesFlagsAndReasons) {
    // Builds a point with the given reasons and flags. A non-empty Uri adds a full name made of
    // one URI; an empty Uri leaves the name absent.
    auto idp = [](uint16_t Reasons, bool User = false, bool CA = false, const std::string& Uri = "") {
        TX509issuingDistributionPoint p;
        p.onlySomeReasons = Reasons;
        p.onlyContainsUserCerts = User;
        p.onlyContainsCACerts = CA;
        if (!Uri.empty()) {
            p.distributionPoint.kind = 0;
            p.distributionPoint.fullName.resize(1);
            p.distributionPoint.fullName[0].kind = gnURI;
            p.distributionPoint.fullName[0].uniformResourceIdentifier = Uri;
        }
        return p;
    };
    const std::string a = "http://crl.test/a.crl", b = "http://crl.test/b.crl";
    // As the rows show, the result is 1 when A's scope lies within B's, 0 when the two are equal,
    // and -1 for a differing flag, a differing or missing name, or disjoint reasons.
    struct TRow {
        TX509issuingDistributionPoint A, B;
        int32_t Expected;
    } rows[] = {
        {idp(0x40), idp(0x60), 1},                   // {keyCompromise} within {keyCompromise, cACompromise}
        {idp(0x60), idp(0x40), -1},                  // reversed
        {idp(0x60), idp(0x60), 0},                   // same
        {idp(kAllReasons), idp(kAllReasons), 0},     // both complete
        {idp(0x40), idp(kAllReasons), 1},            // narrower than complete
        {idp(0x40, true), idp(0x40), -1},            // user flag differs
        {idp(0x40, false, true), idp(0x40), -1},     // CA flag differs
        {idp(0x10), idp(0x40), -1},                  // disjoint
        {idp(0x40, false, false, a), idp(0x60, false, false, a), 1},  // same name, narrower
        {idp(0x60, false, false, a), idp(0x60, false, false, b), -1}, // other name
        {idp(0x60, false, false, a), idp(0x60), -1},                  // a name against none
        {idp(0x60), idp(0x60, false, false, b), -1},                  // none against a name
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(CompareIssuingDistPoints(rows[i].A, rows[i].B), rows[i].Expected) << i;
}

TEST_F(OpenSSLLists, DistributionPointsAreSelectedByReasons) {
    TNode ca(Files().Get("ca.der")), nocrl(Files().Get("nocrl.der"));
    TX509issuingDistributionPoints points;
    // The CA's one point has no reasons: it covers all of them.
    ASSERT_EQ(ExtractDistPointsForReasons(ca.Node, 0x40, points), 1);
    EXPECT_EQ(points[0].distributionPoint.kind, 0);
    ASSERT_EQ(points[0].distributionPoint.fullName.size(), 1u);
    EXPECT_EQ(points[0].distributionPoint.fullName[0].uniformResourceIdentifier, kDistPoint);
    EXPECT_EQ(points[0].onlySomeReasons, kAllReasons);
    EXPECT_FALSE(points[0].onlyContainsUserCerts || points[0].onlyContainsCACerts || points[0].indirectCRL);
    // nocrl has no distribution points extension, so nothing is found and the reused points vector
    // is left empty.
    EXPECT_EQ(ExtractDistPointsForReasons(nocrl.Node, 0x40, points), 0);
    EXPECT_TRUE(points.empty());
}

// ---------------------------------------------------------------- composed lists

class ComposedLists : public TFixture {
protected:
    // Two entries with the serials of leaf1 and leaf2, so these are the only leaves revoked by
    // lists made from them.
    static TX509RevokedCertificates Entries(double Now) {
        TX509RevokedCertificates list;
        TX509RevokedCertificate& a = list.Add();
        a.UserCertificate = Bin("8F");
        a.RevocationDate = Now;
        a.SetReason(1);
        a.SetInvalidityDate(Now - 1);
        TX509RevokedCertificate& b = list.Add();
        b.UserCertificate = Bin("0A0B0C");
        b.RevocationDate = Now;
        b.SetReason(6);
        b.SetHoldInstruction("1.2.840.10040.2.2");
        b.SetReason(6);  // replaced, not added twice
        return list;
    }
    // Composes, signs and hands the list to openssl as D/Name.pem; its DER.
    std::string Make(const std::string& Name, const TX509RevokedCertificates& List,
                     const TX509issuingDistributionPoint& IDP, int64_t Base, int64_t Number) {
        TNode ca(Files().Get("ca.der"));
        TNodeHolder crl;
        // Times here count days, as now + 7 shows. Flooring at 86400 per day drops fractions of a
        // second, which the list's encoded times could not keep.
        double now = std::floor(platform::NowUTC() * 86400) / 86400;
        // When Base equals Number no delta indicator is written, as the full-list test shows with
        // 7 and 7. Base 3 with Number 5 writes an indicator of 3.
        ComposeCRL(crl.Node, ca.Node, List, IDP, Base, Number, now + 7, now);
        // SignList returns an empty string when signing fails, and then no PEM is written; each
        // test asserts the DER is non-empty first.
        std::string der = SignList(crl.Node, Files().Key.Get(), ca.Node);
        if (!der.empty()) Files().WritePem(Name, der);
        return der;
    }
};

TEST_F(ComposedLists, FullListIsAcceptedAndUsedByOpenSSL) {
    double now = std::floor(platform::NowUTC() * 86400) / 86400;
    TX509issuingDistributionPoint idp;
    idp.distributionPoint.kind = 0;
    idp.distributionPoint.fullName.emplace_back();
    idp.distributionPoint.fullName[0].kind = gnURI;
    idp.distributionPoint.fullName[0].uniformResourceIdentifier = kDistPoint;
    std::string der = Make("ours", Entries(now), idp, 7, 7);
    ASSERT_FALSE(der.empty());
    bool ok = false;
    // With -CAfile, openssl checks the signature against ca.pem and prints "verify OK" when it
    // holds.
    std::string out = Files().Run("openssl crl -in D/ours.pem -CAfile D/ca.pem -noout", &ok);
    EXPECT_TRUE(ok && out.find("verify OK") != std::string::npos) << out;
    ExpectAsOpenSSLShows(Files(), der);
    std::string text = Files().Text(der);
    EXPECT_NE(text.find("Issuer: CN = CRL Test CA, O = Maravel"), std::string::npos) << text;
    EXPECT_EQ(Below(text, "X509v3 CRL Number:"), std::vector<std::string>{"7"});
    EXPECT_EQ(text.find("Delta CRL Indicator"), std::string::npos);
    // The setup's crl_full section copies issuerAltName from the CA certificate, but a list built
    // by ComposeCRL must carry the CA's email name as well.
    EXPECT_NE(text.find("email:ca@maravel.test"), std::string::npos) << "issuerAltName from the CA";
    EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos);
    EXPECT_EQ(text.find("Only Some Reasons"), std::string::npos);
    // Our own readers agree, and the issuer test passes.
    TTypedList typed(der);
    TTypedCert ca(Files().Get("ca.der"));
    EXPECT_TRUE(typed.List->CheckIssuer(ca.Cert.get()));
    EXPECT_TRUE(typed.List->VerifyWithKeyInfo(ca.Cert.get()));

    // openssl's chain check with the list: the listed leaves are revoked, the others are not.
    for (const auto& [name, serial] : TFiles::Leaves()) {
        SCOPED_TRACE(name);
        bool good = false;
        // -auth_level 0 keeps openssl's minimum key strength from refusing the setup's 1024-bit
        // keys.
        std::string v = Files().Run("openssl verify -auth_level 0 -crl_check -CAfile D/ca.pem -CRLfile D/ours.pem D/" +
                                        name + ".pem",
                                    &good);
        // leaf1 and leaf2 carry the serials 8F and 0A0B0C that Entries revokes; every other leaf
        // must still verify.
        bool listed = name == "leaf1" || name == "leaf2";
        EXPECT_EQ(good, !listed) << v;
        if (listed) {
            EXPECT_NE(v.find("certificate revoked"), std::string::npos) << v;
        }
    }
}

TEST_F(ComposedLists, DeltaListNamesItsBase) {
    TX509issuingDistributionPoint idp;
    idp.onlyContainsCACerts = true;
    idp.onlySomeReasons = 0x60;
    // An empty entry list with base 3 and number 5, scoped to CA certificates for key and CA
    // compromise (0x60).
    std::string der = Make("delta-ours", TX509RevokedCertificates(), idp, 3, 5);
    ASSERT_FALSE(der.empty());
    bool ok = false;
    std::string out = Files().Run("openssl crl -in D/delta-ours.pem -CAfile D/ca.pem -noout", &ok);
    EXPECT_TRUE(ok && out.find("verify OK") != std::string::npos) << out;
    ExpectAsOpenSSLShows(Files(), der);
    std::string text = Files().Text(der);
    EXPECT_EQ(Below(text, "X509v3 Delta CRL Indicator: critical"), std::vector<std::string>{"3"});
    EXPECT_EQ(Below(text, "X509v3 CRL Number:"), std::vector<std::string>{"5"});
    EXPECT_NE(text.find("No Revoked Certificates"), std::string::npos) << text;
    TNode node(der);
    EXPECT_EQ(ExtractDeltaCRLIndicator(node.Node), 3);
    EXPECT_EQ(ExtractCRLNumber(node.Node), 5);
}

TEST_F(ComposedLists, RelativeNamesAndBadNumbersAreRefused) {
    TNode ca(Files().Get("ca.der"));
    TX509issuingDistributionPoint idp;
    // kind 1 is a name relative to the issuer, which ComposeCRL refuses by throwing the library's
    // exception.
    idp.distributionPoint.kind = 1;
    TNodeHolder crl;
    EXPECT_THROW(ComposeCRL(crl.Node, ca.Node, {}, idp, 1, 1, 0, 45000), EX509Base);
    TX509issuingDistributionPoint none;
    // A base above the number (5 against 4) and a null CA are assertion failures rather than
    // returned statuses.
    EXPECT_THROW(ComposeCRL(crl.Node, ca.Node, {}, none, 5, 4, 0, 45000), platform::EAssertionFailed);
    EXPECT_THROW(ComposeCRL(crl.Node, nullptr, {}, none, 1, 1, 0, 45000), platform::EAssertionFailed);
    // A list that says nothing of its scope has no issuing distribution point.
    ComposeCRL(crl.Node, ca.Node, {}, none, 2, 2, 0, 45000);
    TX509issuingDistributionPoint read;
    EXPECT_NE(ExtractIssuingDistributionPoint(crl.Node, read), E_OK);
    EXPECT_EQ(ExtractCRLNumber(crl.Node), 2);
}

TEST(RevokedEntries, SettersReplaceTheirExtension) {
    TX509RevokedCertificate e;
    // Setting the reason twice keeps a single extension, so the count of 3 covers the reason, the
    // invalidity date and the hold instruction.
    e.SetReason(0);
    e.SetReason(4);
    e.SetInvalidityDate(46000.5);
    e.SetHoldInstruction("1.2.840.10040.2.1");
    ASSERT_EQ(e.ExtensionCount(), 3);
    EXPECT_EQ(e.Extensions(0).ExtnID, "2.5.29.21");
    // An ENUMERATED of length 1 holding 4, the last reason that was set.
    EXPECT_EQ(Hex(e.Extensions(0).ExtnValue->ToDER()), "0A0104");
    EXPECT_FALSE(e.Extensions(0).Critical);
    // 24 is the GeneralizedTime tag.
    EXPECT_EQ(e.Extensions(1).ExtnValue->Tag, 24u);
    // An empty OID removes the hold instruction, which leaves two extensions.
    e.SetHoldInstruction("");
    EXPECT_EQ(e.ExtensionCount(), 2);
    e.SetReason(0);
    // The reason stays first, and its value is replaced in place.
    EXPECT_EQ(Hex(e.Extensions(0).ExtnValue->ToDER()), "0A0100");
}

// ---------------------------------------------------------------- bad input

// Shapes the readers must refuse with a status, each a change of a good list.
TEST_F(OpenSSLLists, MalformedListsAreRefusedWithAStatus) {
    std::string good = Files().Get("full.der");
    TNode cert(Files().Get("leaf1.der"));
    struct TCase {
        const char* What;
        std::function<void(TASN1Struct*)> Damage;
    };
    auto tbs = [](TASN1Struct* c) { return c->Item(0); };
    // Scans TBS items 3 to 5 for the first SEQUENCE. The update times are not tag 16, and
    // nextUpdate may be absent, so revokedCertificates is found at 4 or 5.
    auto entries = [&](TASN1Struct* c) {
        for (int32_t i = 3; i <= 5; ++i)
            if (tbs(c)->Item(i)->Tag == 16) return tbs(c)->Item(i);
        return static_cast<TASN1Struct*>(nullptr);
    };
    TCase cases[] = {
        {"serial as an OCTET STRING", [&](TASN1Struct* c) { entries(c)->Item(0)->Item(0)->SetTag(4); }},
        {"revocation date as an INTEGER", [&](TASN1Struct* c) { entries(c)->Item(0)->Item(1)->SetTag(2); }},
        {"entry is a SET", [&](TASN1Struct* c) { entries(c)->Item(1)->SetTag(17); }},
        {"empty serial", [&](TASN1Struct* c) { entries(c)->Item(1)->Item(0)->SetContents(std::string_view()); }},
        {"entry extension without value", [&](TASN1Struct* c) {
             // Item 2 of entry 1 holds its extensions. Dropping the last item of the first
             // extension leaves that extension without a value.
             TASN1Struct* ext = entries(c)->Item(1)->Item(2)->Item(0);
             ext->DeleteItem(ext->ItemCount() - 1);
         }},
        {"tbs is primitive", [&](TASN1Struct* c) {
             // The content is removed before the constructed flag is cleared, which turns the TBS
             // into an empty primitive.
             c->Item(0)->DisposeContent();
             c->Item(0)->SetConstructed(false);
         }},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        TNode crl(good);
        k.Damage(crl.Node);
        // Lengths are recomputed after each edit, so the damage is to the shape alone and not a
        // length mismatch.
        crl.Node->CalculateLength();
        TX509RevokedCertificates list;
        EXPECT_EQ(ExtractRevokedCertificates(crl.Node, list), E_SYNTAX);
        EXPECT_EQ(list.Count(), 0) << "nothing half-read";
        (void)FindRevokedEntry(cert.Node, crl.Node);
    }
    // Extension values of the wrong type.
    auto extension = [&](TASN1Struct* c, const char* Oid) -> TASN1Struct* {
        // Takes the TBS's last item, the explicit crlExtensions wrapper, and its child, the
        // extension SEQUENCE. Extensions are matched by their first item, and the last item of a
        // match is its value.
        TASN1Struct* list = tbs(c)->Item(tbs(c)->ItemCount() - 1)->Item(0);
        for (int32_t i = 0; i < list->ItemCount(); ++i)
            if (list->Item(i)->Item(0)->ContentAsOID() == Oid) return list->Item(i);
        return nullptr;
    };
    {
        TNode crl(good);
        TASN1Struct* n = extension(crl.Node, "2.5.29.20");
        ASSERT_NE(n, nullptr);
        // The contents of the extension value are replaced with a whole encoding, which the reader
        // then parses as the CRL number.
        n->Item(n->ItemCount() - 1)->SetContents(Bin("0401 03"));
        EXPECT_EQ(ExtractCRLNumber(crl.Node), -1) << "an OCTET STRING is no number";
        n->Item(n->ItemCount() - 1)->SetContents(Bin("0201 FF"));
        EXPECT_EQ(ExtractCRLNumber(crl.Node), -1) << "negative";
        // A ten-octet INTEGER, 01 followed by nine zero octets, is 2^72. The reader saturates it
        // to the int64 maximum instead of refusing it.
        n->Item(n->ItemCount() - 1)->SetContents(Bin("020A 01000000000000000000"));
        EXPECT_EQ(ExtractCRLNumber(crl.Node), std::numeric_limits<int64_t>::max()) << "beyond 63 bits";
        n->Item(n->ItemCount() - 1)->SetContents(Bin("0202 0100 00"));
        EXPECT_EQ(ExtractCRLNumber(crl.Node), -1) << "trailing octets";
    }
    // Each string replaces the issuing distribution point's value with an encoding that the reader
    // must refuse with E_SYNTAX.
    for (const char* idp : {"3003 850100", "3004 81020000", "3002 8300", "3004 A0028000", "3003 A00101", "0500"}) {
        SCOPED_TRACE(idp);
        TNode crl(good);
        TASN1Struct* n = extension(crl.Node, "2.5.29.28");
        ASSERT_NE(n, nullptr);
        n->Item(n->ItemCount() - 1)->SetContents(Bin(idp));
        TX509issuingDistributionPoint read;
        // indirectCRL is preset to true to show that the record is cleared even when parsing
        // fails.
        read.indirectCRL = true;
        EXPECT_EQ(ExtractIssuingDistributionPoint(crl.Node, read), E_SYNTAX);
        EXPECT_FALSE(read.indirectCRL) << "the record is preset";
    }
}

TEST_F(OpenSSLLists, TruncatedAndOversizedListsDoNotDecode) {
    std::string good = Files().Get("full.der");
    std::vector<std::string> bad;
    // Prefixes of 1, 2 and 10 octets, half the list, and all but the last octet.
    for (size_t cut : {size_t(1), size_t(2), size_t(10), good.size() / 2, good.size() - 1}) bad.push_back(good.substr(0, cut));
    std::string longer = good;
    longer[3] = static_cast<char>(static_cast<uint8_t>(longer[3]) + 1);  // outer length one more than follows
    bad.push_back(longer);
    // The first four octets, a SEQUENCE header with a two-octet length, are replaced by a header
    // announcing FFFFFFF0 octets, far more than follow.
    bad.push_back(Bin("3084FFFFFFF0") + good.substr(4));
    // An empty SET, which is a whole element but not a list.
    bad.push_back(Bin("3100"));
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        TTypedList typed(bad[i]);
        EXPECT_FALSE(typed.Decoded);
        // Untyped yields a node only for input it decodes to the full length, such as the empty
        // SET. For such a node the extractor must still not report success.
        TNode raw(bad[i]);
        if (raw.Node) {
            TX509RevokedCertificates list;
            EXPECT_NE(ExtractRevokedCertificates(raw.Node, list), E_OK);
        }
    }
}

}  // namespace
