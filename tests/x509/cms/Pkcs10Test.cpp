// The request module over requests that the openssl command makes, read field
// by field, and requests that ours writes (signed by openssl over our
// encoding of the request info), read and verified by openssl.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "tests/x509/cms/CmsTestUtil.h"
#include "x509/Pkcs10.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace cmstest;

namespace {

struct TRequest : TDecoded<TCertificationRequest> {
    explicit TRequest(const std::string& Der)
        : TDecoded(Pkcs10Type("CertificationRequest"), Der), Request(Wrapper) {}
    TCertificationRequestInfo* Info() const { return SignedTbsField(Request.get()); }
    std::unique_ptr<TCertificationRequest>& Request;
};

class Requests : public TOpenSSLFixture {};

TEST_F(Requests, OpenSSLRequestReadsFieldByField) {
    std::string der = Files().Get("request.der");
    TRequest r(der);
    TCertificationRequestInfo* info = r.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, r.Request->CertificationRequestInfo());
    EXPECT_EQ(TbsVersionField(info)->GetValue(), "0");
    EXPECT_EQ(info->Subject()->GetCommonName(), u"request");
    EXPECT_EQ(info->Subject()->GetOrganizationName(), u"Maravel");
    EXPECT_EQ(info->Subject()->GetCountry(), "DE");
    EXPECT_EQ(info->SubjectPKInfo()->Algorithm()->GetAlgorithm(), "1.2.840.113549.1.1.1");
    std::string spki = RunCommand("openssl req -inform DER -in " + Files().Path("request.der") +
                                  " -pubkey -noout | openssl pkey -pubin -outform DER");
    EXPECT_EQ(info->SubjectPKInfo()->DataNode->ToDER(), spki);
    // The extension request: subjectAltName, then a critical keyUsage.
    ASSERT_EQ(info->Attributes()->FieldCount(), 1);
    TCriAttribute* attr = info->Attributes()->Find(pkcs_9_at_extensionRequest);
    ASSERT_NE(attr, nullptr);
    ASSERT_EQ(attr->ValueCount(), 1);
    TExtensions* exts = attr->ExtensionRequest();
    ASSERT_NE(exts, nullptr);
    ASSERT_EQ(exts->FieldCount(), 2);
    EXPECT_EQ(exts->Items(0)->GetExtnID(), "2.5.29.17");
    EXPECT_FALSE(exts->Items(0)->GetCritical());
    EXPECT_EQ(exts->Items(1)->GetExtnID(), "2.5.29.15");
    EXPECT_TRUE(exts->Items(1)->GetCritical());
    EXPECT_EQ(info->Attributes()->Find(pkcs_9_at_challengePassword), nullptr);
    EXPECT_EQ(r.Request->SignatureAlgorithm()->GetAlgorithm(), "1.2.840.113549.1.1.11");
    EXPECT_EQ(r.Request->Signature()->GetData().size(), 128u);
    EXPECT_EQ(r.Node->ToDER(), der);

    TRequest plain(Files().Get("plain.der"));
    EXPECT_EQ(plain.Info()->Subject()->GetCommonName(), u"plain");
    EXPECT_EQ(plain.Info()->Attributes()->FieldCount(), 0);
    EXPECT_EQ(plain.Node->ToDER(), Files().Get("plain.der"));
}

// A request of our own: the openssl request's key, a new subject, a challenge
// password and an extension request; openssl signs our encoding of the
// request info, and then verifies and prints the whole request.
TEST_F(Requests, WhatOursWritesOpenSSLVerifies) {
    TRequest source(Files().Get("request.der"));
    TRequest r("");
    TCertificationRequestInfo* info = r.Info();
    TbsVersionField(info)->SetValue("0");
    info->Subject()->SetCommonName(u"written by us");
    info->Subject()->SetOrganizationName(u"Maravel");
    info->SubjectPKInfo()->DataNode->AssignStruct(source.Info()->SubjectPKInfo()->DataNode);
    TCriAttribute* password = info->Attributes()->Add();
    password->SetTypeID(pkcs_9_at_challengePassword);
    TASN1Struct* value = password->AddValue();
    ASSERT_EQ(ASN1DecodeDER(Bin("1306736563726574"), value), 8);  // PrintableString "secret"
    TCriAttribute* request = info->Attributes()->Add();
    request->SetTypeID(pkcs_9_at_extensionRequest);
    value = request->AddValue();
    // basicConstraints CA:TRUE, critical
    std::string exts = Bin("3011300F0603551D130101FF040530030101FF");
    ASSERT_EQ(ASN1DecodeDER(exts, value), static_cast<int32_t>(exts.size()));
    ASSERT_NE(request->ExtensionRequest(), nullptr);
    EXPECT_EQ(request->ExtensionRequest()->Items(0)->GetExtnID(), "2.5.29.19");
    r.Request->SignatureAlgorithm()->SetAlgorithm("1.2.840.113549.1.1.11");
    std::string tbs = info->DataNode->ToDER();
    std::string sig = Files().RunOn(tbs, "openssl dgst -sha256 -sign " + Files().Path("signer.key") + " IN");
    ASSERT_EQ(sig.size(), 128u);
    r.Request->Signature()->SetData(sig);
    std::string text = Files().RunOn(r.Node->ToDER(), "openssl req -inform DER -verify -noout -text -in IN 2>&1 | cat");
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("CN = written by us, O = Maravel"), std::string::npos) << text;
    EXPECT_NE(text.find("challengePassword        :secret"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Basic Constraints: critical"), std::string::npos) << text;
    EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << text;
}

// Truncated, oversized and foreign input is refused; nothing is left half read.
TEST_F(Requests, BadRequestsAreRefusedCleanly) {
    std::string good = Files().Get("request.der");
    std::vector<std::pair<std::string, std::string>> cases = DamagedCopies(good);
    cases.emplace_back("a certificate", Files().Get("signer.der"));
    cases.emplace_back("a message", Files().Get("signed.der"));
    ExpectRefused(Pkcs10Type("CertificationRequest"), cases, good.size());
}

}  // namespace
