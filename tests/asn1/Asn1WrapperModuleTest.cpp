// Typed wrappers over the compiled revocation-list template read a list that
// the openssl command wrote as `openssl crl -text` shows it.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "asn1/Asn1Module.h"
#include "asn1/modules/PkixCert.h"
#include "asn1/modules/PkixCrl.h"
#include "Asn1TestUtil.h"
#include "crypto/ReadStrm.h"

using namespace asn1;
using namespace asn1test;

namespace {

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }
class TTimeChoice : public TASNChoiceWrapper {
    ASN_WRAPPER_CLASS(TTimeChoice)
public:
    TTimeChoice(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNChoiceWrapper(o, t, d) {
        AlternativeClasses = {ClassOf<TUTCTime>(), ClassOf<TGeneralizedTime>()};
    }
};
ASN_WRAPPER_CLASS_DEFINE(TTimeChoice, TASNChoiceWrapper)

// EntryExtnValue: an open type; only the reason code has a class here.
class TEntryExtnValue : public TASNChoiceWrapper {
    ASN_WRAPPER_CLASS(TEntryExtnValue)
public:
    TEntryExtnValue(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNChoiceWrapper(o, t, d) {
        AlternativeClasses = {ClassOf<TEnumeratedWrapper>(), nullptr, nullptr, nullptr};
    }
};
ASN_WRAPPER_CLASS_DEFINE(TEntryExtnValue, TASNChoiceWrapper)

class TEntryExtension : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TEntryExtension)
public:
    TEntryExtension(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNConstructedWrapper(o, t, d) {
        AddFieldWrapper(ClassOf<TStringWrapper>(), nullptr, nullptr, DataNode->Item(0));
        AddFieldWrapper(ClassOf<TBooleanWrapper>(), nullptr, nullptr, DataNode->Item(1));
        AddFieldWrapper(ClassOf<TEntryExtnValue>(), nullptr, nullptr, DataNode->Item(2));
    }
};
ASN_WRAPPER_CLASS_DEFINE(TEntryExtension, TASNConstructedWrapper)

class TEntryExtensions : public TASNCustomOFFieldWrapper {
    ASN_WRAPPER_CLASS(TEntryExtensions)
public:
    TEntryExtensions(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d)
        : TASNCustomOFFieldWrapper(o, t, d, ClassOf<TEntryExtension>()) {}
};
ASN_WRAPPER_CLASS_DEFINE(TEntryExtensions, TASNCustomOFFieldWrapper)

class TRevoked : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TRevoked)
public:
    // Accessor indices follow the order the fields are added: serial, date, extensions.
    TRevoked(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNConstructedWrapper(o, t, d) {
        AddFieldWrapper(ClassOf<TIntegerWrapper>(), nullptr, nullptr, DataNode->Item(0));
        AddFieldWrapper(ClassOf<TTimeChoice>(), nullptr, nullptr, DataNode->Item(1));
        AddFieldWrapper(ClassOf<TEntryExtensions>(), nullptr, nullptr, DataNode->Item(2));
    }
    TIntegerWrapper* Serial() const { return static_cast<TIntegerWrapper*>(GetField(0)); }
    TTimeChoice* Date() const { return static_cast<TTimeChoice*>(GetField(1)); }
    TEntryExtensions* Extensions() const { return static_cast<TEntryExtensions*>(GetField(2)); }
};
ASN_WRAPPER_CLASS_DEFINE(TRevoked, TASNConstructedWrapper)

class TRevokedList : public TASNCustomOFFieldWrapper {
    ASN_WRAPPER_CLASS(TRevokedList)
public:
    TRevokedList(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d)
        : TASNCustomOFFieldWrapper(o, t, d, ClassOf<TRevoked>()) {}
    TRevoked* Entry(int32_t i) const { return static_cast<TRevoked*>(GetItem(i)); }
};
ASN_WRAPPER_CLASS_DEFINE(TRevokedList, TASNCustomOFFieldWrapper)

// CertificateList with its TBSCertList flattened into the fields it reads.
class TCRL : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TCRL)
public:
    // A node with no type name takes the CertificateList type from the compiled PKIX-CRL module,
    // so that module must be compiled before this constructor runs. Each FindField result is
    // dereferenced unchecked, so every named field must exist in the type. Fields added here
    // define the indices the accessors use.
    TCRL(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNConstructedWrapper(o, t, d) {
        if (DataNode->TypeName.empty()) DataNode->CopyTypeInfo(RegisteredType("PKIX-CRL", "CertificateList"));
        TASN1Struct* tbs = *DataNode->FindField("tbsCertList");
        AddFieldWrapper(ClassOf<TIntegerWrapper>(), nullptr, nullptr, *tbs->FindField("version"));
        AddFieldWrapper(ClassOf<TTimeChoice>(), nullptr, nullptr, *tbs->FindField("thisUpdate"));
        AddFieldWrapper(ClassOf<TRevokedList>(), nullptr, nullptr, *tbs->FindField("revokedCertificates"));
        AddFieldWrapper(ClassOf<TBitString>(), nullptr, nullptr, *DataNode->FindField("signature"));
    }
    TIntegerWrapper* Version() const { return static_cast<TIntegerWrapper*>(GetField(0)); }
    TTimeChoice* ThisUpdate() const { return static_cast<TTimeChoice*>(GetField(1)); }
    TRevokedList* Revoked() const { return static_cast<TRevokedList*>(GetField(2)); }
    TBitString* Signature() const { return static_cast<TBitString*>(GetField(3)); }
};
ASN_WRAPPER_CLASS_DEFINE(TCRL, TASNConstructedWrapper)

struct TCompiled : TNodeHolder {
    explicit TCompiled(std::string_view text) {
        // The node is reference counted, not held through the base class's freeing.
        Node = TASN1Struct::Create();
        Node->AddRef();
        CompileModuleText(Node, text);
    }
    // exchange empties Node before it is released, so the base destructor gets no node to free.
    ~TCompiled() { std::exchange(Node, nullptr)->Release(); }
};

// The value after "key:" on the lines of an openssl text dump, in order.
std::vector<std::string> Values(const std::string& text, const std::string& key) {
    std::vector<std::string> out;
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        size_t start = text.find_first_not_of(' ', p + key.size()), end = text.find('\n', p);
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

}  // namespace

TEST(Asn1WrapperModule, ARevocationListReadsAsOpenSSLShowsIt) {
    // The test is skipped when running "openssl version" does not exit with status zero.
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed";
    TTempDir dir;
    const std::string d = dir.Path.string();
    // A minimal CA setup, with its database and CRL number files written into the temporary
    // folder.
    WriteFile(dir.Path / "ca.cnf", "[ca]\ndefault_ca=CA\n[CA]\ndatabase=" + d + "/index.txt\ncrlnumber=" + d +
                                       "/crlnumber\ndefault_md=sha256\ndefault_crl_days=1\n");
    WriteFile(dir.Path / "index.txt", "");
    WriteFile(dir.Path / "crlnumber", "01\n");
    bool ok = false;
    // Three self-signed certificates are made. u, with serial 0x0A0B0C0D0E0F, is revoked with
    // reason keyCompromise, and v, with serial 77, is revoked with no reason. A CRL is then
    // generated and converted to DER. The steps are chained with &&, so ok is false if any step
    // fails.
    RunCommand("cd " + d + " && (openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -subj /CN=ca && "
                           "openssl req -x509 -newkey rsa:1024 -nodes -keyout u.key -out u.pem -subj /CN=u "
                           "-set_serial 0x0A0B0C0D0E0F && "
                           "openssl req -x509 -newkey rsa:1024 -nodes -keyout v.key -out v.pem -subj /CN=v "
                           "-set_serial 77 && "
                           "openssl ca -batch -config ca.cnf -keyfile ca.key -cert ca.pem -revoke u.pem "
                           "-crl_reason keyCompromise && "
                           "openssl ca -batch -config ca.cnf -keyfile ca.key -cert ca.pem -revoke v.pem && "
                           "openssl ca -batch -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out crl.pem && "
                           "openssl crl -in crl.pem -outform DER -out crl.der) 2>/dev/null",
               &ok);
    ASSERT_TRUE(ok);
    std::string text = RunCommand("openssl crl -inform DER -in " + d + "/crl.der -noout -text -dateopt iso_8601");
    std::vector<std::string> serials = Values(text, "Serial Number:");
    std::vector<std::string> dates = Values(text, "Revocation Date:");
    // Exactly two entries must appear, one for each revoked certificate.
    ASSERT_EQ(serials.size(), 2u);

    // Both modules must stay compiled while TCRL looks up the registered CertificateList type, so
    // they are declared before crl.
    TCompiled cert(modules::PkixCert), crlText(modules::PkixCrl);
    TCRL crl(nullptr, nullptr, nullptr);
    crypto::TSecureMemoryStream s;
    s.WriteString(ReadFile(dir.Path / "crl.der"));
    // The stream is rewound after writing; otherwise loading would start at its end.
    s.SetPosition(0);
    crl.LoadFromStream(s);

    // A version 2 list carries the integer 1.
    EXPECT_EQ(crl.Version()->GetValue(), "1");
    ASSERT_EQ(crl.Revoked()->FieldCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        TRevoked* e = crl.Revoked()->Entry(i);
        mpint::PMPInteger x = nullptr;
        e->Serial()->GetMPInt(x);
        std::string theirs = serials[static_cast<size_t>(i)];
        while (theirs.size() > 1 && theirs[0] == '0') theirs.erase(0, 1);
        EXPECT_EQ(mpint::MPIntToHexStr(x), theirs) << i;
        // The integer that GetMPInt allocated is freed here.
        mpint::MPDealloc(x);
        // Both revocation dates are expected to be encoded as UTCTime.
        auto* date = dynamic_cast<TUTCTime*>(e->Date()->GetSelected());
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(e->Date()->GetSelectedIndex(), 1);
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        ASSERT_TRUE(date->GetMonth() >= 1 && date->GetMonth() <= 12);
        char shown[40];  // as openssl shows it: "Dec  2 18:12:41 2026 GMT"
        std::snprintf(shown, sizeof shown, "%s %2d %02d:%02d:%02d %04d GMT", months[date->GetMonth() - 1],
                      date->GetDay(), date->GetHour(), date->GetMinutes(), date->GetSeconds(), date->GetYear());
        EXPECT_EQ(shown, dates[static_cast<size_t>(i)]) << i;
    }
    // The entry revoked with a reason carries it, an open type chosen by its identifier.
    int32_t withReason = crl.Revoked()->Entry(0)->Extensions()->FieldCount() > 0 ? 0 : 1;
    TEntryExtensions* exts = crl.Revoked()->Entry(withReason)->Extensions();
    ASSERT_EQ(exts->FieldCount(), 1);
    // Field 2 of the extension is its value, the open-type choice.
    auto* value = static_cast<TEntryExtnValue*>(exts->GetField(0)->GetField(2));
    EXPECT_EQ(static_cast<TStringWrapper*>(exts->GetField(0)->GetField(0))->GetValue(), "2.5.29.21");
    // Index 1 is the first alternative, the enumerated reason.
    EXPECT_EQ(value->GetSelectedIndex(), 1);
    auto* reason = dynamic_cast<TEnumeratedWrapper*>(value->GetSelected());
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->GetValue(), 1);  // keyCompromise
    EXPECT_NE(text.find("Key Compromise"), std::string::npos);
    // An RSA signature made with a 1024-bit key has 1024 bits, so anything over 1000 shows the
    // signature was read.
    EXPECT_GT(crl.Signature()->BitCount(), 1000);

    // Written back octet for octet, and a change reaches the DER.
    crypto::TSecureMemoryStream out;
    crl.SaveToStream(out);
    // The list is saved back and must match openssl's DER octet for octet.
    EXPECT_EQ(Hex(out.DataString()), Hex(ReadFile(dir.Path / "crl.der")));
    crl.Revoked()->Entry(1 - withReason)->Serial()->SetValue("78");
    TCRL back(nullptr, nullptr, nullptr);
    // The copied wrapper must carry the changed serial.
    back.Assign(&crl);
    EXPECT_EQ(back.Revoked()->Entry(1 - withReason)->Serial()->GetValue(), "78");
}
