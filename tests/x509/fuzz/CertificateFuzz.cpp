// Fuzz target of certificate parsing: the bytes decoded into a node typed as a
// certificate, wrapped by the typed classes, every core field and the names'
// attributes read, and what decoded written back.
#include <cstddef>
#include <cstdint>

#include "asn1/Asn1.h"
#include "platform/Startup.h"
#include "x509/PkixCert.h"
#include "x509/PkixExtensions.h"

using namespace asn1;
using namespace x509;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The module is loaded once and released at exit.
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            x509::RegisterStartup(List);
            List.Initialize();
        }
        ~TStarted() { List.Finalize(); }
    } started;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    TASN1Struct* node = TASN1Struct::Create();
    node->AddRef();
    try {
        node->CopyTypeInfo(ModulePKIXCert);
        if (ASN1DecodeDER(in, node) > 0) {
            TTbscertificate tbs(nullptr, nullptr, node->Item(0));
            tbs.RefreshFields();
            (void)tbs.Version()->GetValue();
            (void)tbs.SerialNumber()->GetValue();
            (void)tbs.Signature()->GetAlgorithm();
            (void)tbs.Validity()->NotBefore()->GetChoice();
            (void)tbs.Subject()->GetCommonName();
            (void)tbs.Issuer()->GetCountry();
            tbs.Subject()->RdnSequence()->LineSeparator = "\n";
            (void)tbs.Subject()->GetOrganizationalUnitName();
            TSubjectPublicKeyInfo* spki = tbs.SubjectPublicKeyInfo();
            (void)spki->Algorithm()->Parameters()->GetChoice();
            (void)spki->SubjectPublicKey()->GetChoice();
            TExtensions* exts = tbs.Extensions();
            for (int32_t i = 0; i < exts->FieldCount(); ++i) (void)exts->Items(i)->GetCritical();
            (void)node->ToDER();
        }
    } catch (const platform::Exception&) {
    }
    node->Release();
    return 0;
}
