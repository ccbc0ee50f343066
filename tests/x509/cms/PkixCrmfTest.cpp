// The request-message module: a message built through the typed classes is
// written, read by openssl's DER parser, decoded again and read field by field.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "tests/x509/cms/CmsTestUtil.h"
#include "x509/PkixCrmf.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace cmstest;

namespace {

class RequestMessages : public TOpenSSLFixture {};

TEST_F(RequestMessages, BuiltWrittenAndReadBack) {
    std::string spki = RunCommand("openssl pkey -in " + Files().Path("signer.key") + " -pubout -outform DER");
    ASSERT_FALSE(spki.empty());
    std::string der;
    {
        TNodeHolder n(TASN1Struct::Create());
        n->AddRef();
        TCertReqMessages msgs(nullptr, nullptr, n.Node);
        TCertReqMsg* msg = msgs.Add();
        ASSERT_NE(msg, nullptr);
        msg->CertReq()->CertReqId()->SetValue("7");
        TCertTemplate* t = msg->CertReq()->CertTemplate();
        t->Subject()->SetCommonName(u"crmf subject");
        t->Subject()->SetOrganizationName(u"Maravel");
        // The key's components go under the implicit tag of the template.
        TNodeHolder key(TASN1Struct::Create());
        key->CopyTypeInfo(PkixCertType("SubjectPublicKeyInfo"));
        ASSERT_EQ(ASN1DecodeDER(spki, key.Node), static_cast<int32_t>(spki.size()));
        for (int32_t i = 0; i < 2; ++i) t->PublicKey()->DataNode->Item(i)->AssignStruct(key->Item(i));
        der = n->ToDER();
    }
    std::string parsed = Files().RunOn(der, "openssl asn1parse -inform DER -in IN");
    EXPECT_NE(parsed.find(":crmf subject"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("cont [ 5 ]"), std::string::npos) << parsed;   // the subject, explicitly tagged
    EXPECT_NE(parsed.find("cont [ 6 ]"), std::string::npos) << parsed;   // the key, implicitly tagged
    EXPECT_NE(parsed.find("INTEGER           :07"), std::string::npos) << parsed;

    TNodeHolder back(TASN1Struct::Create());
    back->AddRef();
    back->CopyTypeInfo(CrmfType("CertReqMessages"));
    ASSERT_EQ(ASN1DecodeDER(der, back.Node), static_cast<int32_t>(der.size()));
    TCertReqMessages msgs(nullptr, nullptr, back.Node);
    msgs.RefreshFields();
    ASSERT_EQ(msgs.FieldCount(), 1);
    TCertRequest* req = msgs.Items(0)->CertReq();
    EXPECT_EQ(req->CertReqId()->GetValue(), "7");
    EXPECT_EQ(req->CertTemplate()->Subject()->GetCommonName(), u"crmf subject");
    EXPECT_EQ(req->CertTemplate()->Subject()->GetOrganizationName(), u"Maravel");
    EXPECT_EQ(req->CertTemplate()->PublicKey()->Algorithm()->GetAlgorithm(), "1.2.840.113549.1.1.1");
    // The key as openssl wrote it, under the tag [6] in place of SEQUENCE.
    std::string key = req->CertTemplate()->PublicKey()->DataNode->ToDER();
    ASSERT_EQ(key.size(), spki.size());
    EXPECT_EQ(static_cast<uint8_t>(key[0]), 0xA6);
    EXPECT_EQ(key.substr(1), spki.substr(1));
    EXPECT_EQ(req->CertTemplate()->Issuer()->GetCommonName(), u"");
    EXPECT_EQ(req->Controls()->FieldCount(), 0);
    EXPECT_EQ(back->ToDER(), der);
}

}  // namespace
