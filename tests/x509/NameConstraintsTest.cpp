// Name constraints: the domain match, the check of a certificate's names
// against permitted and excluded subtrees (on chains that openssl verify
// judges too, and on the system's own rules), containment and the merge along
// a path.
#include <gtest/gtest.h>

#include <map>

#include "crypto/ReadStrm.h"
#include "tests/x509/CertMaker.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace x509test;

namespace {

TEST(NameConstraints, DomainMatchRules) {
    struct TCase {
        const char *Name, *Constraint, *Chars;
        bool Match;
    };
    const TCase cases[] = {
        {"Example.COM", "example.com", ".", true},     // equal up to ASCII case
        {"a.example.com", "example.com", ".", true},   // a dot before the ending
        {"aexample.com", "example.com", ".", false},   // a letter before the ending
        {"example.com", "a.example.com", ".", false},  // shorter
        {"a.example.com", ".example.com", ".", true},  // a leading dot needs nothing before
        {"example.com", ".example.com", ".", false},
        {"x@example.com", "example.com", ".@", true},  // the at sign of a mailbox
        {"x@example.com", "example.com", ".", false},
        {"anything", "", ".", true},
    };
    for (const TCase& c : cases) EXPECT_EQ(NameMatchesDomain(c.Name, c.Constraint, c.Chars), c.Match) << c.Name << " " << c.Constraint;
}

// A CA with name constraints signs a leaf; openssl verify and our check give
// the same verdict. The rows include a second alternative name of a kind
// outside the subtree and directory names that share attributes but not the
// name prefix.
TEST(NameConstraints, VerdictsOnChainsAgreeWithOpenSSLVerify) {
    TCertMaker maker;
    if (!maker.Ok) GTEST_SKIP() << "no openssl";
    const std::string dirs = "\n[dirDE]\nC=DE\nO=Maravel\n[dirFR]\nC=FR\nCN=x\n";
    struct TCase {
        const char *Constraints, *Subject, *AltNames;
        bool Accepted;
    };
    const TCase cases[] = {
        {"permitted;DNS:example.com", "/CN=leaf", "DNS:a.example.com", true},
        {"permitted;DNS:example.com", "/CN=leaf", "DNS:a.example.com,DNS:evil.test", false},
        {"permitted;DNS:example.com", "/CN=leaf", "DNS:evil.test,DNS:a.example.com", false},
        {"excluded;DNS:bad.example", "/CN=leaf", "DNS:ok.example,DNS:x.bad.example", false},
        {"excluded;DNS:bad.example", "/CN=leaf", "DNS:ok.example", true},
        {"permitted;IP:10.0.0.0/255.0.0.0", "/CN=leaf", "IP:10.1.2.3", true},
        {"permitted;IP:10.0.0.0/255.0.0.0", "/CN=leaf", "IP:10.1.2.3,IP:11.0.0.1", false},
        {"permitted;email:example.com", "/CN=leaf", "email:x@example.com,email:y@evil.test", false},
        {"permitted;dirName:dirDE", "/C=DE/O=Maravel/CN=leaf", "DNS:a.example", true},
        {"permitted;dirName:dirDE", "/O=Maravel/C=DE/CN=leaf", "DNS:a.example", false},
        {"permitted;dirName:dirDE", "/C=DE/CN=leaf", "DNS:a.example", false},
        {"permitted;dirName:dirDE", "/C=DE/O=Maravel/CN=leaf", "dirName:dirFR", false},
        {"excluded;dirName:dirDE", "/C=DE/O=Other/CN=leaf", "DNS:a.example", true},
        {"excluded;dirName:dirDE", "/C=DE/O=Maravel/OU=x/CN=leaf", "DNS:a.example", false},
    };
    std::map<std::string, std::pair<std::string, std::string>> cas;  // constraints: name, DER
    int row = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << row << ": " << c.Constraints << " " << c.Subject << " "
                                          << c.AltNames);
        std::string leaf = "leaf" + std::to_string(row++);
        auto& [ca, caDer] = cas[c.Constraints];
        if (ca.empty()) {
            ca = "ca" + std::to_string(cas.size());
            caDer = maker.SelfSigned(ca, "/CN=" + ca,
                                     "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"
                                     "nameConstraints=critical," + std::string(c.Constraints) + dirs);
        }
        std::string leafDer = maker.IssuedBy(ca, leaf, c.Subject, "subjectAltName=" + std::string(c.AltNames) + dirs);
        ASSERT_FALSE(caDer.empty());
        ASSERT_FALSE(leafDer.empty());
        EXPECT_EQ(maker.Verifies(ca, leaf), c.Accepted) << "openssl";
        TDecodedCert issuer(caDer), subject(leafDer);
        ASSERT_TRUE(issuer.Tbs && subject.Tbs);
        TExtension* e = issuer.Extensions()->FindExtension(eveIdCeNameConstraints);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->GetCritical());
        TNameConstraintsSyntax* nc = e->ExtnValue()->AsNameConstraints();
        ASSERT_NE(nc, nullptr);
        EXPECT_EQ(nc->Check(subject.Tbs->Subject(), subject.AltNames()), c.Accepted) << "ours";
    }
}

struct TNames {
    TName Subject;
    TGeneralNames Alt;
    TNames& Add(int32_t Kind, std::string_view Value) {
        SetName(static_cast<TGeneralName*>(Alt.AddItem()), Kind, Value);
        return *this;
    }
};

struct TConstraints {
    TNameConstraintsSyntax Syntax;
    TConstraints& Permit(int32_t Kind, std::string_view Value) {
        SetName(Syntax.PermittedSubtrees()->Add()->Base(), Kind, Value);
        return *this;
    }
    TConstraints& Exclude(int32_t Kind, std::string_view Value) {
        SetName(Syntax.ExcludedSubtrees()->Add()->Base(), Kind, Value);
        return *this;
    }
};

std::string Ip(std::initializer_list<int> Octets) {
    std::string s;
    for (int o : Octets) s += static_cast<char>(o);
    return s;
}

// The system's own rules where they differ from the usual ones, and the
// subject's e-mail attribute judged beside the alternative mailboxes.
TEST(NameConstraints, SystemRulesOnCraftedNames) {
    std::string range = Ip({10, 1, 0, 0, 255, 255, 240, 0});
    {
        TConstraints c;
        c.Permit(gneIPAddress, range);
        TNames in, out, v6, none;
        in.Add(gneIPAddress, Ip({10, 1, 200, 7}));  // the third octet is not examined
        out.Add(gneIPAddress, Ip({10, 2, 0, 1}));
        v6.Add(gneIPAddress, std::string(15, '\0') + '\1');
        none.Add(gneDNSName, "a.example");
        EXPECT_TRUE(c.Syntax.Check(&in.Subject, &in.Alt));
        EXPECT_FALSE(c.Syntax.Check(&out.Subject, &out.Alt));
        EXPECT_FALSE(c.Syntax.Check(&v6.Subject, &v6.Alt));
        EXPECT_TRUE(c.Syntax.Check(&none.Subject, &none.Alt));  // no address: not applicable
        EXPECT_TRUE(c.Syntax.Check(&none.Subject, nullptr));
    }
    {
        // Every applicable permitted subtree must permit.
        TConstraints c;
        c.Permit(gneDNSName, "a.example").Permit(gneDNSName, "b.example");
        TNames n;
        n.Add(gneDNSName, "x.a.example");
        EXPECT_FALSE(c.Syntax.Check(&n.Subject, &n.Alt));
    }
    {
        TConstraints c;
        c.Permit(gneOtherName, "1.2.3");
        TNames n;
        n.Add(gneDNSName, "a.example");
        EXPECT_FALSE(c.Syntax.Check(&n.Subject, &n.Alt));
    }
    {
        // The host of a URI is matched; the constraint text is taken as it is.
        TConstraints c;
        c.Permit(gneUniformResourceIdentifier, ".example");
        TNames in, out;
        in.Add(gneUniformResourceIdentifier, "https://a.example:8443/x");
        out.Add(gneUniformResourceIdentifier, "https://a.example.evil/x");
        EXPECT_TRUE(c.Syntax.Check(&in.Subject, &in.Alt));
        EXPECT_FALSE(c.Syntax.Check(&out.Subject, &out.Alt));
    }
    {
        TConstraints c;
        c.Permit(gneRfc822Name, "example.com");
        TNames both, subjectOnly;
        both.Subject.RdnSequence()->SetAsEmailAddress("x@example.com");
        both.Add(gneRfc822Name, "y@evil.test");
        subjectOnly.Subject.RdnSequence()->SetAsEmailAddress("x@example.com");
        EXPECT_FALSE(c.Syntax.Check(&both.Subject, &both.Alt));
        EXPECT_TRUE(c.Syntax.Check(&subjectOnly.Subject, nullptr));
    }
    {
        TConstraints c;
        c.Exclude(gneDNSName, "bad.example");
        TNames ok, bad;
        ok.Add(gneDNSName, "good.example");
        bad.Add(gneDNSName, "good.example").Add(gneDNSName, "BAD.example");
        EXPECT_TRUE(c.Syntax.Check(&ok.Subject, &ok.Alt));
        EXPECT_FALSE(c.Syntax.Check(&bad.Subject, &bad.Alt));
    }
}

TEST(NameConstraints, ContainsComparesKindsAndRanges) {
    TGeneralSubtrees list;
    TGeneralSubtree* wide = list.Add();
    SetName(wide->Base(), gneIPAddress, Ip({10, 0, 0, 0, 255, 0, 0, 0}));
    TGeneralName narrow, wider, dns;
    SetName(&narrow, gneIPAddress, Ip({10, 1, 0, 0, 255, 255, 0, 0}));
    SetName(&wider, gneIPAddress, Ip({0, 0, 0, 0, 0, 0, 0, 0}));
    SetName(&dns, gneDNSName, "10.1.0.0");
    EXPECT_TRUE(wide->Contains(&narrow));
    EXPECT_FALSE(wide->Contains(&wider));
    EXPECT_FALSE(wide->Contains(&dns));
    TGeneralSubtree* dir = list.Add();
    dir->Base()->SetChoice(gneDirectoryName);
    dir->Base()->AsDirectoryName()->SetCountry("DE");
    TGeneralName below, empty;
    below.SetChoice(gneDirectoryName);
    below.AsDirectoryName()->SetCountry("DE");
    below.AsDirectoryName()->SetCommonName(u"x");
    empty.SetChoice(gneDirectoryName);
    EXPECT_TRUE(dir->Contains(&below));
    EXPECT_FALSE(dir->Contains(&empty));
}

// Accumulated constraints keep only the permitted subtrees that the new ones
// contain and gain the excluded subtrees they do not yet cover; the change
// reaches the encoding of the accumulated value.
TEST(NameConstraints, MergeNarrowsPermittedAndWidensExcluded) {
    TConstraints acc, next;
    acc.Permit(gneDNSName, "a.example").Permit(gneDNSName, "b.test");
    acc.Exclude(gneDNSName, "bad.example");
    next.Permit(gneDNSName, ".example");
    next.Exclude(gneDNSName, "x.bad.example").Exclude(gneDNSName, "evil.test");
    next.Syntax.Merge(&acc.Syntax);
    // The string's contents, read again on their own.
    TNameConstraintsSyntax reread;
    crypto::TSecureMemoryStream contents;
    contents.WriteString(acc.Syntax.DataNode->Contents());
    contents.SetPosition(0);
    reread.LoadFromStream(contents);
    for (TNameConstraintsSyntax* s : {&acc.Syntax, &reread}) {
        TGeneralSubtrees* p = s->PermittedSubtrees();
        ASSERT_EQ(p->FieldCount(), 1);
        EXPECT_EQ(p->Items(0)->Base()->GetAsDNSName(), "a.example");
        TGeneralSubtrees* e = s->ExcludedSubtrees();
        ASSERT_EQ(e->FieldCount(), 2);
        EXPECT_EQ(e->Items(0)->Base()->GetAsDNSName(), "bad.example");
        EXPECT_EQ(e->Items(1)->Base()->GetAsDNSName(), "evil.test");
    }
    // A further CA without permitted subtrees empties the accumulated list.
    TConstraints none;
    none.Exclude(gneDNSName, "z.example");
    none.Syntax.Merge(&acc.Syntax);
    EXPECT_EQ(acc.Syntax.PermittedSubtrees()->FieldCount(), 0);
}

// A nameConstraints value that does not decode satisfies nothing.
TEST(NameConstraints, UndecodableValueRejects) {
    TExtensions exts;
    TExtension* e = exts.FindOrAddExtension(eveIdCeNameConstraints);
    TASN1Struct* value = e->ExtnValue()->DataNode;
    ASN1ReleaseSlot(value->FEncapsulated, value);
    value->SetContents(Bin("3005A003"));
    TNameConstraintsSyntax broken(nullptr, nullptr, value);
    TNames n;
    n.Add(gneDNSName, "a.example");
    EXPECT_FALSE(broken.Check(&n.Subject, &n.Alt));
    EXPECT_EQ(broken.PermittedSubtrees(), nullptr);
}

}  // namespace
