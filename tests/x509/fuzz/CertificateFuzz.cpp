// Fuzz target of certificate parsing: the bytes decoded into a node typed as a
// certificate, wrapped by the typed classes, every core field and the names'
// attributes read, the extensions read by kind (general names, key usage,
// constraints checked against the subject), and what decoded written back.
#include <cstddef>
#include <cstdint>

#include "asn1/Asn1.h"
#include "platform/Startup.h"
#include "x509/PkixCert.h"
#include "x509/PkixExtensions.h"

using namespace asn1;
using namespace x509;

namespace {

void ReadNames(TGeneralNames* Names) {
    for (int32_t i = 0; Names && i < Names->FieldCount(); ++i) {
        TGeneralName* n = Names->Items(i);
        try {
            switch (n->GetChoice()) {
                case gneDirectoryName:
                    if (TName* d = n->AsDirectoryName()) (void)d->GetCommonName();
                    break;
                case gneIPAddress: (void)n->AsIPAddress()->GetData(); break;
                case gneX400Address:
                    if (TOraddress* a = n->AsX400Address())
                        (void)a->Built_In_Standard_Attributes()->GetOrganization_Name();
                    break;
                default: (void)n->GetAsDNSName();
            }
        } catch (const platform::Exception&) {
        }
    }
}

// Every extension kind that the classes read, each on its own so that one
// refused value does not hide the others.
void ReadExtensions(TTbscertificate& Tbs) {
    TExtensions* exts = Tbs.Extensions();
    auto value = [&](int32_t Kind) -> TExtnValue* {
        TExtension* e = exts->FindExtension(Kind);
        return e ? e->ExtnValue() : nullptr;
    };
    auto guarded = [](auto Read) {
        try {
            Read();
        } catch (const platform::Exception&) {
        }
    };
    guarded([&] { (void)exts->GetKeyUsage(); });
    guarded([&] {
        if (TExtnValue* v = value(eveIdCeSubjectKeyIdentifier)) (void)v->AsSubjectKeyIdentifier()->GetData();
    });
    guarded([&] {
        if (TExtnValue* v = value(eveIdCeAuthorityKeyIdentifier))
            if (TAuthorityKeyIdentifier* a = v->AsAuthorityKeyIdentifier()) {
                (void)a->KeyIdentifier()->GetData();
                ReadNames(a->AuthorityCertIssuer());
            }
    });
    guarded([&] {
        if (TExtnValue* v = value(eveIdCeBasicConstraints))
            if (TBasicConstraintsSyntax* b = v->AsBasicConstraints()) {
                (void)b->GetCA();
                (void)b->PathLenConstraint()->GetValue();
            }
    });
    TGeneralNames* alt = nullptr;
    guarded([&] {
        if (TExtnValue* v = value(eveIdCeSubjectAltName)) alt = v->AsSubjectAltName();
        ReadNames(alt);
    });
    guarded([&] {
        if (TExtnValue* v = value(eveIdCeNameConstraints))
            if (TNameConstraintsSyntax* c = v->AsNameConstraints()) (void)c->Check(Tbs.Subject(), alt);
    });
    guarded([&] {
        if (TExtnValue* v = value(eveIdCeCRLDistributionPoints))
            if (auto* points = dynamic_cast<TCrldistributionPointsSyntax*>(v->GetSelected()))
                for (int32_t i = 0; i < points->FieldCount(); ++i)
                    ReadNames(dynamic_cast<TGeneralNames*>(points->Items(i)->DistributionPoint()->GetSelected()));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The module is loaded once and released at exit.
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            x509::RegisterStartup(List);
            List.Initialize();
            // Explicit curve parameters are tested for primes with random bases.
            mpint::MPRandomSource = [](void* Buf, uint32_t Bits) {
                static uint64_t state = 25;
                auto* p = static_cast<uint8_t*>(Buf);
                for (uint32_t i = 0; i < (Bits + 7) / 8; ++i) p[i] = uint8_t((state = state * 6364136223846793005ull + 1) >> 56);
            };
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
            // one character by count: GCC 12 takes the inlined copy of a
            // one-character literal for an overlapping one (-Wrestrict)
            tbs.Subject()->RdnSequence()->LineSeparator.assign(1, '\n');
            (void)tbs.Subject()->GetOrganizationalUnitName();
            TSubjectPublicKeyInfo* spki = tbs.SubjectPublicKeyInfo();
            (void)spki->Algorithm()->Parameters()->GetChoice();
            (void)spki->SubjectPublicKey()->GetChoice();
            // Every key kind read from the key info; at most one answers true.
            pubkey::TIFPublicKey rsa;
            pubkey::TDLPublicKeyRecord dl;
            pubkey::TECPublicKeyRecord ec;
            crypto::THashAlgorithm h, m;
            std::string label;
            (void)spki->GetRSAKey(rsa);
            (void)spki->GetRSAKeyEx(rsa, h, label, m);
            for (bool (TSubjectPublicKeyInfo::*get)(pubkey::TDLPublicKeyRecord&) :
                 {&TSubjectPublicKeyInfo::GetDHKey, &TSubjectPublicKeyInfo::GetDSAKey, &TSubjectPublicKeyInfo::GetNRKey})
                (void)(spki->*get)(dl);
            (void)spki->GetECKey(ec);
            (void)spki->PublicKeyIdentifier();
            pubkey::DLDeallocPublicKey(dl);
            pubkey::ECDeallocPublicKey(ec);
            TExtensions* exts = tbs.Extensions();
            for (int32_t i = 0; i < exts->FieldCount(); ++i) {
                (void)exts->Items(i)->GetCritical();
                (void)exts->Items(i)->ExtnValue()->GetChoice();
            }
            ReadExtensions(tbs);
            (void)node->ToDER();
        }
    } catch (const platform::Exception&) {
    }
    node->Release();
    return 0;
}
