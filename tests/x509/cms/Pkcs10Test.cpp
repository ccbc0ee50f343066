#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "tests/x509/cms/CmsTestUtil.h"
#include "x509/Pkcs10.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace cmstest;

namespace {
class Requests : public TOpenSSLFixture {};
TEST_F(Requests, Scratch) {
    TNodeHolder n(TASN1Struct::Create());
    n->CopyTypeInfo(Pkcs10Type("CertificationRequest"));
    std::string der = Files().Get("request.der");
    EXPECT_EQ(ASN1DecodeDER(der, n.Node), (int)der.size());
    TASN1Struct* t = Pkcs10Type("CRIAttribute")->Item(1);
    printf("typed %d tmpl %p ti %d idf '%s' tmplidf '%s' tmpl-choices %d tmpl-typed %d\n", t->Typed, (void*)t->GetTemplate(), t->GetTemplate() ? (int)t->GetTemplate()->TypeIdentified : -1, t->IDField.c_str(), t->GetTemplate() ? t->GetTemplate()->IDField.c_str() : "", t->GetTemplate() ? t->GetTemplate()->ChoiceCount() : -1, t->GetTemplate() ? (int)t->GetTemplate()->Typed : -1);
    TASN1Struct* v = n->Item(0)->Item(3)->Item(0)->Item(1);
    printf("value typed %d tmpl %p\n", v->Typed, (void*)v->GetTemplate());
    std::vector<std::string> s;
    n->DumpToStrings(s);
    for (auto& l : s) printf("%s\n", l.c_str());
}
}  // namespace
