// The message-syntax module over messages that the openssl command makes
// (signed, enveloped, digested, encrypted and plain data, certificate-only
// bundles): every field read as openssl prints it; what ours writes read back
// by openssl; content-type checks; bad input refused cleanly.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "asn1/Asn1.h"
#include "platform/Clock.h"
#include "tests/x509/cms/CmsTestUtil.h"
#include "x509/Cms.h"
#include "x509/Pkcs10.h"
#include "x509/PkixCrmf.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace cmstest;

namespace {

// A ContentInfo node typed from the module and decoded from Der.
struct TMessage : TDecoded<TContentInfo> {
    // The base is built first, so its Wrapper exists when Info is bound to it; Info is a reference
    // into the base, not a second owner.
    explicit TMessage(const std::string& Der) : TDecoded(CmsType("ContentInfo"), Der), Info(Wrapper) {}
    std::unique_ptr<TContentInfo>& Info;
};

class OpenSSLMessages : public TOpenSSLFixture {};

TEST_F(OpenSSLMessages, SignedDataReadsFieldByField) {
    TMessage m(Files().Get("signed.der"));
    // The content wrapper's As accessors return null for choices other than the one decoded.
    EXPECT_EQ(m.Info->GetContentType(), id_signedData);
    TSignedData* sd = m.Info->Content()->AsSignedData();
    ASSERT_NE(sd, nullptr);
    // Integer fields read back as decimal text.
    EXPECT_EQ(sd->Version()->GetValue(), "1");
    ASSERT_EQ(sd->DigestAlgorithms()->FieldCount(), 1);
    // The SHA-256 identifier, matching the digest compared with Sha256 below.
    EXPECT_EQ(sd->DigestAlgorithms()->Items(0)->GetAlgorithm(), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(sd->EncapContentInfo()->GetEContentType(), id_data);
    EXPECT_EQ(sd->EncapContentInfo()->EContent()->GetData(), kMessage);
    ASSERT_EQ(sd->Certificates()->FieldCount(), 1);
    EXPECT_EQ(sd->Certificates()->Certificate(0)->ToDER(), Files().Get("signer.der"));
    ASSERT_EQ(sd->SignerInfos()->FieldCount(), 1);
    TSignerInfo* si = sd->SignerInfos()->Items(0);
    EXPECT_EQ(si->Version()->GetValue(), "1");
    // The signer is named by issuer and serial number rather than by key identifier.
    EXPECT_EQ(si->Sid()->GetChoice(), sieIssuerAndSerialNumber);
    TIssuerAndSerialNumber* ias = si->Sid()->AsIssuerAndSerialNumber();
    ASSERT_NE(ias, nullptr);
    EXPECT_EQ(ias->Issuer()->GetCommonName(), u"cms signer");
    EXPECT_EQ(ias->Issuer()->GetOrganizationName(), u"Maravel");
    // HexNoLeadingZeros drops the leading zero octet DER adds to keep a high-bit serial positive,
    // so the value compares with the fixture's serial text.
    EXPECT_EQ(HexNoLeadingZeros(ias->SerialNumber()->GetData()), Files().SignerSerial());
    EXPECT_EQ(si->DigestAlgorithm()->GetAlgorithm(), "2.16.840.1.101.3.4.2.1");
    // rsaEncryption as signature algorithm; the 128 octets below are the length of a 1024-bit RSA
    // modulus.
    EXPECT_EQ(si->SignatureAlgorithm()->GetAlgorithm(), "1.2.840.113549.1.1.1");
    EXPECT_EQ(si->Signature()->DataLength(), 128);
    // The signed attributes: content type and the digest of the content.
    TCmsAttributes* attrs = si->SignedAttrs();
    // The PKCS#9 contentType attribute; 9.4 is messageDigest and 9.5 signingTime.
    TCmsAttribute* ct = attrs->Find("1.2.840.113549.1.9.3");
    ASSERT_NE(ct, nullptr);
    ASSERT_EQ(ct->ValueCount(), 1);
    EXPECT_EQ(ct->Value(0)->ContentAsOID(), id_data);
    TCmsAttribute* md = attrs->Find("1.2.840.113549.1.9.4");
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->Value(0)->ContentAsOctets(), Sha256(kMessage));
    // SelectedTypeName shows the value was typed from the module by its attribute identifier.
    EXPECT_EQ(md->Value(0)->SelectedTypeName, "MessageDigest");
    TCmsAttribute* st = attrs->Find("1.2.840.113549.1.9.5");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->Value(0)->SelectedTypeName, "SigningTime");
    // Holds only because the fixture makes signed.der during the run; the one-second tolerance
    // covers the time between signing and this check.
    EXPECT_NEAR(st->Value(0)->ContentAsDateTime(), platform::NowUTC(), 1.0);
    // An attribute that is not present gives null rather than raising.
    EXPECT_EQ(attrs->Find("1.2.3.4"), nullptr);
    EXPECT_EQ(si->UnsignedAttrs()->FieldCount(), 0);
    // Decoded and written again: octet for octet.
    EXPECT_EQ(m.Node->ToDER(), Files().Get("signed.der"));
}

TEST_F(OpenSSLMessages, EnvelopedDataReadsFieldByField) {
    TMessage m(Files().Get("enveloped.der"));
    TEnvelopedData* ed = m.Info->Content()->AsEnvelopedData();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->Version()->GetValue(), "0");
    ASSERT_EQ(ed->RecipientInfos()->FieldCount(), 1);
    TRecipientInfo* ri = ed->RecipientInfos()->Items(0);
    // The recipient is the key-transport choice; AsKtri gives null for other recipient kinds.
    EXPECT_EQ(ri->GetChoice(), rieKtri);
    TKeyTransRecipientInfo* ktri = ri->AsKtri();
    ASSERT_NE(ktri, nullptr);
    EXPECT_EQ(ktri->Version()->GetValue(), "0");
    TIssuerAndSerialNumber* ias = ktri->Rid()->AsIssuerAndSerialNumber();
    ASSERT_NE(ias, nullptr);
    EXPECT_EQ(HexNoLeadingZeros(ias->SerialNumber()->GetData()), Files().SignerSerial());
    EXPECT_EQ(ktri->KeyEncryptionAlgorithm()->GetAlgorithm(), "1.2.840.113549.1.1.1");
    // The content key encrypted under the recipient's RSA key: 128 octets, one modulus length.
    EXPECT_EQ(ktri->EncryptedKey()->DataLength(), 128);
    TEncryptedContentInfo* eci = ed->EncryptedContentInfo();
    EXPECT_EQ(eci->GetContentType(), id_data);
    EXPECT_EQ(eci->ContentEncryptionAlgorithm()->GetAlgorithm(), "2.16.840.1.101.3.4.1.2");  // aes-128-cbc
    TASN1Struct* iv = eci->ContentEncryptionAlgorithm()->Parameters();
    ASSERT_NE(iv, nullptr);
    // For AES-CBC the parameters are the initialization vector, one 16-octet block.
    EXPECT_EQ(iv->ContentAsOctets().size(), 16u);
    // The 10 octets of the message padded to one block.
    EXPECT_EQ(eci->EncryptedContent()->DataLength(), 16);
    EXPECT_EQ(m.Node->ToDER(), Files().Get("enveloped.der"));
}

TEST_F(OpenSSLMessages, DataDigestedAndEncryptedReadFieldByField) {
    {
        // Each message lives in its own block so its node is freed before the next is decoded.
        TMessage m(Files().Get("data.der"));
        ASSERT_NE(m.Info->Content()->AsData(), nullptr);
        EXPECT_EQ(m.Info->Content()->AsData()->GetData(), kMessage);
    }
    {
        TMessage m(Files().Get("digested.der"));
        TDigestedData* dd = m.Info->Content()->AsDigestedData();
        ASSERT_NE(dd, nullptr);
        EXPECT_EQ(dd->DigestAlgorithm()->GetAlgorithm(), "2.16.840.1.101.3.4.2.1");
        EXPECT_EQ(dd->EncapContentInfo()->EContent()->GetData(), kMessage);
        // The stored digest equals SHA-256 of the encapsulated content.
        EXPECT_EQ(dd->Digest()->GetData(), Sha256(kMessage));
    }
    {
        TMessage m(Files().Get("encrypted.der"));
        TEncryptedData* en = m.Info->Content()->AsEncryptedData();
        ASSERT_NE(en, nullptr);
        EXPECT_EQ(en->EncryptedContentInfo()->GetContentType(), id_data);
        EXPECT_EQ(en->EncryptedContentInfo()->ContentEncryptionAlgorithm()->GetAlgorithm(),
                  "2.16.840.1.101.3.4.1.2");
        // The same one-block size as the enveloped message, with no recipients in this type.
        EXPECT_EQ(en->EncryptedContentInfo()->EncryptedContent()->DataLength(), 16);
    }
}

TEST_F(OpenSSLMessages, CertificateBundleFromCrl2pkcs7) {
    TMessage m(Files().Get("bundle.der"));
    TSignedData* sd = m.Info->Content()->AsSignedData();
    ASSERT_NE(sd, nullptr);
    // A certificate-only bundle has no signer infos; certificates keep their order in the file.
    EXPECT_EQ(sd->SignerInfos()->FieldCount(), 0);
    ASSERT_EQ(sd->Certificates()->FieldCount(), 2);
    EXPECT_EQ(sd->Certificates()->Certificate(0)->ToDER(), Files().Get("signer.der"));
    EXPECT_EQ(sd->Certificates()->Certificate(1)->ToDER(), Files().Get("other.der"));
    // Crls is empty, not null, when the bundle holds no list.
    EXPECT_EQ(sd->Crls()->FieldCount(), 0);
    EXPECT_EQ(m.Node->ToDER(), Files().Get("bundle.der"));

    // A bundle with a revocation list beside its certificate.
    TMessage withCrl(Files().Get("crlbundle.der"));
    sd = withCrl.Info->Content()->AsSignedData();
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(sd->Certificates()->FieldCount(), 1);
    ASSERT_EQ(sd->Crls()->FieldCount(), 1);
    EXPECT_EQ(sd->Crls()->Crl(0)->ToDER(), Files().Get("crl.der"));
    EXPECT_EQ(withCrl.Node->ToDER(), Files().Get("crlbundle.der"));
}

// A certificate-only SignedData built from the prototype: openssl lists its
// certificates; a Data message: openssl gives back its content.
TEST_F(OpenSSLMessages, WhatOursWritesOpenSSLReads) {
    TNodeHolder n;
    // NewSignedData fills n.Node with a fresh copy of the prototype, with version 1 and data as
    // the encapsulated type.
    NewSignedData(n.Node);
    n->AddRef();
    {
        TContentInfo info(nullptr, nullptr, n.Node);
        TSignedData* sd = info.Content()->AsSignedData();
        ASSERT_NE(sd, nullptr);
        EXPECT_EQ(sd->Version()->GetValue(), "1");
        EXPECT_EQ(sd->EncapContentInfo()->GetEContentType(), id_data);
        for (const char* f : {"signer.der", "other.der"}) {
            // AddItem appends an empty certificate slot whose DataNode the DER is decoded into in
            // place; the decoded length must equal the whole input.
            TASN1Struct* cert = sd->Certificates()->AddItem()->DataNode;
            std::string der = Files().Get(f);
            ASSERT_EQ(ASN1DecodeDER(der, cert), static_cast<int32_t>(der.size()));
        }
    }
    // Encoded only after the wrapper's scope ends, once both certificates are in the node.
    std::string der = n->ToDER();
    // RunOn hands openssl the DER as the file named IN; -print_certs lists one subject line per
    // certificate.
    std::string printed = Files().RunOn(der, "openssl pkcs7 -inform DER -print_certs -noout -in IN");
    EXPECT_NE(printed.find("subject=CN = cms signer, O = Maravel"), std::string::npos) << printed;
    EXPECT_NE(printed.find("subject=CN = other"), std::string::npos) << printed;

    TNodeHolder d;
    NewData(d.Node);
    d->AddRef();
    {
        TContentInfo info(nullptr, nullptr, d.Node);
        ASSERT_NE(info.Content()->AsData(), nullptr);
        // SetData writes the content octets into the Data node the wrapper selects.
        info.Content()->AsData()->SetData("written by us");
    }
    // -data_out prints the content of a Data message as it is.
    EXPECT_EQ(Files().RunOn(d->ToDER(), "openssl cms -data_out -inform DER -in IN"), "written by us");
}

// ---- content types ----

class ContentTypes : public ::testing::Test {};

TEST_F(ContentTypes, OrdinalsOfTheKnownTypes) {
    const std::pair<const char*, int32_t> cases[] = {
        {"1.2.840.113549.1.7.1", 1},      {"1.2.840.113549.1.7.2", 2},      {"1.2.840.113549.1.7.3", 3},
        {"1.2.840.113549.1.7.4", 4},      {"1.2.840.113549.1.7.5", 5},      {"1.2.840.113549.1.7.6", 6},
        {"1.2.840.113549.1.9.16.1.2", 7}, {"1.3.6.1.4.1.311.2.1.4", 8},     {"1.2.840.113549.1.7.7", 0},
        {"1.2.840.113549.1.7", 0},        {"", 0},
    };
    // ContentTypeToOrdinal returns true only for a known identifier and writes o in every case
    // here, 0 for unknown, so starting o at -1 shows the write.
    for (const auto& [oid, ordinal] : cases) {
        int32_t o = -1;
        EXPECT_EQ(ContentTypeToOrdinal(oid, o), ordinal != 0) << oid;
        EXPECT_EQ(o, ordinal) << oid;
    }
}

TEST_F(ContentTypes, PrototypesCarryTheirContentType) {
    // Ordinals 1 to 7 have prototypes; 8 is known to ContentTypeToOrdinal but has none, and 0 is
    // no type.
    for (int32_t i = 1; i <= 7; ++i) {
        TASN1Struct* p = ContentInfoPrototype(i);
        ASSERT_NE(p, nullptr);
        int32_t o = 0;
        // The prototype's contentType field maps back to the ordinal it was asked for.
        EXPECT_TRUE(ContentTypeToOrdinal((*p->FindField("contentType"))->ContentAsOID(), o));
        EXPECT_EQ(o, i);
    }
    EXPECT_EQ(ContentInfoPrototype(0), nullptr);
    EXPECT_EQ(ContentInfoPrototype(8), nullptr);
}

// Each New routine makes a node (or remakes the one it is given) a copy of
// its prototype; the prototypes themselves stay as they were.
TEST_F(ContentTypes, NewRoutinesCopyTheirPrototype) {
    const std::pair<void (*)(TASN1Struct*&), int32_t> cases[] = {
        {NewData, ctoData}, {NewSignedData, ctoSignedData}, {NewDigestedData, ctoDigestedData},
        {NewEncryptedData, ctoEncryptedData}};
    std::string before = ContentInfoPrototype(ctoSignedData)->ToDER();
    for (const auto& [make, ordinal] : cases) {
        TNodeHolder fresh, reused;
        make(fresh.Node);
        // reused starts out holding an unrelated decoded value, so make must replace it rather
        // than add to it.
        std::string der = Bin("3003020101");
        ASN1DecodeDER(der, reused.Node);
        make(reused.Node);
        for (TASN1Struct* n : {fresh.Node, reused.Node}) {
            ASSERT_NE(n, nullptr);
            // New nodes come with SuppressChanges set.
            EXPECT_TRUE(n->SuppressChanges);
            int32_t o = 0;
            // ContentTypeBit(ordinal) permits just that one type; the check passes and reports the
            // ordinal.
            EXPECT_TRUE(CheckContentInfo(n, o, ContentTypeBit(ordinal))) << ordinal;
            EXPECT_EQ(o, ordinal);
        }
    }
    TNodeHolder sd;
    NewSignedData(sd.Node);
    EXPECT_EQ((*sd->FindField("/content//version"))->ContentAsInteger(), 1);
    EXPECT_EQ((*sd->FindField("/content//encapContentInfo/eContentType"))->ContentAsOID(), id_data);
    EXPECT_TRUE(sd->KeepDecodedFields);
    // The prototype's encoding is unchanged after all the copies, so each New routine works on a
    // copy.
    EXPECT_EQ(ContentInfoPrototype(ctoSignedData)->ToDER(), before);
}

// A SignedData read into an untyped node: allowed, it comes back typed (the
// variable then holds the typed node); not allowed, it stays as it was.
TEST_F(OpenSSLMessages, CheckContentInfoTypesAnUntypedMessage) {
    std::string der = Files().Get("signed.der");
    TNodeHolder n;
    ASSERT_EQ(ASN1DecodeDER(der, n.Node), static_cast<int32_t>(der.size()));
    ASSERT_NE(n->TypeName, "ContentInfo");
    int32_t ordinal = -1;
    // With a mask excluding SignedData the check fails yet still reports the ordinal, and the node
    // stays untyped.
    EXPECT_FALSE(CheckContentInfo(n.Node, ordinal, ContentTypeBit(ctoData)));
    EXPECT_EQ(ordinal, ctoSignedData);
    EXPECT_NE(n->TypeName, "ContentInfo");
    // A mask may hold several bits; one matching bit is enough, and n.Node is then replaced by a
    // typed node.
    EXPECT_TRUE(CheckContentInfo(n.Node, ordinal,
                                 ContentTypeBit(ctoSignedData) | ContentTypeBit(ctoSignedAndEnvelopedData)));
    EXPECT_EQ(ordinal, ctoSignedData);
    EXPECT_EQ(n->TypeName, "ContentInfo");
    n->AddRef();
    TContentInfo info(nullptr, nullptr, n.Node);
    ASSERT_NE(info.Content()->AsSignedData(), nullptr);
    EXPECT_EQ(info.Content()->AsSignedData()->SignerInfos()->FieldCount(), 1);
    // Typing keeps the encoding octet for octet.
    EXPECT_EQ(n->ToDER(), der);
    // Typed now: the content type alone decides.
    EXPECT_TRUE(CheckContentInfo(n.Node, ordinal, ContentTypeBit(ctoSignedData)));
    EXPECT_FALSE(CheckContentInfo(n.Node, ordinal, ContentTypeBit(ctoEnvelopedData)));
    EXPECT_EQ(ordinal, ctoSignedData);
}

// A node held by a counted reference and one owned by another node: the
// reference moves to the typed node; the owned node is typed in place.
TEST_F(OpenSSLMessages, CheckContentInfoKeepsReferencesAndOwners) {
    std::string der = Files().Get("data.der");
    TASN1Struct* held = nullptr;
    ASN1DecodeDER(der, held);
    held->AddRef();
    int32_t ordinal = 0;
    ASSERT_TRUE(CheckContentInfo(held, ordinal, ContentTypeBit(ctoData)));
    // The count is 1 again: the typed node took over the one reference held, not an extra one.
    EXPECT_EQ(held->RefCount(), 1);
    EXPECT_EQ(held->TypeName, "ContentInfo");
    held->Release();

    TNodeHolder outer;
    // The message wrapped in an outer SEQUENCE with a one-octet length, which holds only while
    // data.der is under 128 octets; decoding must consume both header octets and the message.
    ASSERT_EQ(ASN1DecodeDER(Bin("30") + std::string(1, static_cast<char>(der.size())) + der, outer.Node),
              static_cast<int32_t>(der.size() + 2));
    TASN1Struct* inner = outer->Item(0);
    ASSERT_TRUE(CheckContentInfo(inner, ordinal, ContentTypeBit(ctoData)));
    // An owned node is typed in place, so the pointer into the outer node does not change.
    EXPECT_EQ(inner, outer->Item(0));
    EXPECT_EQ(inner->TypeName, "ContentInfo");
    EXPECT_EQ(inner->ToDER(), der);
}

TEST_F(ContentTypes, CheckContentInfoOfUntypedShapes) {
    const std::pair<const char*, bool> cases[] = {
        {"300F06092A864886F70D010701A0020400", true},  // data with an empty OCTET STRING
        {"3000", false},                                // no items
        {"3003020101", false},                          // one item, not an identifier
        {"300D06092A864886F70D0107010400", false},      // no [0] after the identifier
        {"300F06092A864886F70D01070180020400", false},  // a primitive [0]
        {"3010020101A00B06092A864886F70D010701", false},    // an INTEGER in place of the identifier
        {"A00F06092A864886F70D010701A0020400", false},      // not a universal SEQUENCE
        {"301006092A864886F70D010701A003020101", false},      // data whose content is no OCTET STRING
    };
    for (const auto& [hex, accepted] : cases) {
        TNodeHolder n;
        std::string der = Bin(hex);
        try {
            // A decoding exception would otherwise end the test; a shape that fails to decode is
            // reported and skipped.
            ASSERT_EQ(ASN1DecodeDER(der, n.Node), static_cast<int32_t>(der.size())) << hex;
        } catch (const platform::Exception& e) {
            ADD_FAILURE() << hex << ": " << e.Message();
            continue;
        }
        int32_t ordinal = -1;
        EXPECT_EQ(CheckContentInfo(n.Node, ordinal, kAllContentTypes), accepted) << hex;
    }
    TASN1Struct* none = nullptr;
    int32_t ordinal = -1;
    // A null node is refused and the ordinal set to 0.
    EXPECT_FALSE(CheckContentInfo(none, ordinal, kAllContentTypes));
    EXPECT_EQ(ordinal, 0);
}

// ---- bad input ----

TEST_F(OpenSSLMessages, BadMessagesAreRefusedCleanly) {
    std::string good = Files().Get("signed.der");
    ExpectRefused(CmsType("ContentInfo"), DamagedCopies(good), good.size());
    // Other structures in place of a message.
    ExpectRefused(CmsType("ContentInfo"),
                  {{"a request", Files().Get("request.der")}, {"a certificate", Files().Get("signer.der")}},
                  good.size());
}

// A ContentInfo of an unknown content type decodes as an untyped value: the
// content wrapper selects nothing and the type is refused by the check.
TEST_F(ContentTypes, UnknownContentTypeSelectsNothing) {
    std::string der = Bin("301006092A864886F70D010709A003020101");
    // Type information is copied before decoding, so the node is read as a ContentInfo from the
    // start.
    TNodeHolder n(TASN1Struct::Create());
    n->CopyTypeInfo(CmsType("ContentInfo"));
    ASSERT_EQ(ASN1DecodeDER(der, n.Node), static_cast<int32_t>(der.size()));
    n->AddRef();
    TContentInfo info(nullptr, nullptr, n.Node);
    // Choice 0: no alternative is selected for the unknown type.
    EXPECT_EQ(info.Content()->GetChoice(), 0);
    EXPECT_EQ(info.Content()->AsSignedData(), nullptr);
    int32_t ordinal = -1;
    EXPECT_FALSE(CheckContentInfo(n.Node, ordinal, kAllContentTypes));
    EXPECT_EQ(ordinal, 0);
    // The refused check leaves the encoding unchanged.
    EXPECT_EQ(n->ToDER(), der);
}

}  // namespace

// Adds the Cms, Pkcs10 and Crmf startup registrations to list, as the fuzz target registers its
// modules before Initialize.
void MaravelTestStartup(platform::TStartupList& list) {
    x509::RegisterCmsStartup(list);
    x509::RegisterPkcs10Startup(list);
    x509::RegisterCrmfStartup(list);
}
