// Fuzz target of revocation-list loading: the bytes decoded as a typed
// CertificateList and read through the wrapper classes, and decoded untyped
// and read by every toolkit reader of lists; what decoded is written back.
#include <cstddef>
#include <cstdint>

#include "asn1/Asn1.h"
#include "platform/Startup.h"
#include "x509/PkixCrl.h"
#include "x509/X509Base.h"

using namespace asn1;
using namespace x509;

namespace {

// Wraps the decoded node in the typed certificate-list classes and reads each field that they
// expose. Every result is thrown away, so only whether a call completes matters. Any
// platform::Exception propagates to the try block in LLVMFuzzerTestOneInput.
void ReadTyped(TASN1Struct* Node) {
    TCertificateList crl(nullptr, nullptr, Node);
    // Called once before any accessor, so the reads below all go through the same refreshed
    // wrapper.
    crl.RefreshFields();
    TTbscertList* tbs = crl.TbsCertList();
    (void)tbs->Version()->GetValue();
    (void)tbs->Issuer()->GetCommonName();
    (void)tbs->SignatureAlgorithm()->GetAlgorithm();
    (void)crl.SignatureAlgorithmsAgree();
    // Entries are walked by FieldCount and Items. An empty or absent list gives a count of 0, and
    // the loop body never runs.
    TSequenceOfRevokedCertificate* list = tbs->RevokedCertificates();
    for (int32_t i = 0; i < list->FieldCount(); ++i) {
        TRevokedCertificate* e = list->Items(i);
        (void)e->UserCertificate()->GetData();
        TEntryExtensions* exts = e->CrlEntryExtensions();
        for (int32_t k = 0; k < exts->FieldCount(); ++k) (void)exts->Items(k)->GetCritical();
        // Each entry extension is looked up on its own. A null from FindExtension, or from the
        // As... conversion of its value, skips just that read, so a missing or differently typed
        // extension is not treated as an error.
        if (TEntryExtension* r = exts->FindExtension(eeveIdCeReasonCode))
            if (TEnumeratedWrapper* w = r->ExtnValue()->AsIdCeReasonCode()) (void)w->GetValue();
        if (TEntryExtension* d = exts->FindExtension(eeveIdCeInvalidityDate))
            if (TGeneralizedTime* w = d->ExtnValue()->AsIdCeInvalidityDate()) (void)w->GetYear();
        if (TEntryExtension* g = exts->FindExtension(eeveIdCeCertificateIssuer))
            if (TGeneralNames* w = g->ExtnValue()->AsIdCeCertificateIssuer()) (void)w->FieldCount();
    }
    TCrlextensions* exts = tbs->CrlExtensions();
    if (TCrlextension* n = exts->FindExtension(cveIdCeCRLNumber))
        if (TIntegerWrapper* w = n->ExtnValue()->AsIdCeCRLNumber()) (void)w->GetValue();
    if (TCrlextension* p = exts->FindExtension(cveIdCeIssuingDistributionPoint))
        if (TIssuingDistPointSyntax* w = p->ExtnValue()->AsIdCeIssuingDistributionPoint()) {
            (void)w->GetOnlyContainsUserCerts();
            (void)w->GetIndirectCRL();
            // DistributionPoint is read only when the syntax holds at least one field, so an empty
            // issuing-distribution-point value never reaches GetChoice.
            if (w->FieldCount() > 0) (void)w->DistributionPoint()->GetChoice();
        }
}

// Runs the toolkit's list readers over the same input decoded without a type. Results are
// discarded, and exceptions go to the caller's catch.
void ReadUntyped(TASN1Struct* Node) {
    TX509RevokedCertificates list;
    (void)ExtractRevokedCertificates(Node, list);
    TX509RevokedCertificate entry;
    (void)ExtractRevokedEntry(Node, 0, entry);
    (void)ExtractCRLNumber(Node);
    (void)ExtractDeltaCRLIndicator(Node);
    TX509issuingDistributionPoint idp;
    (void)ExtractIssuingDistributionPoint(Node, idp);
    TX501Name name;
    (void)ExtractCRLIssuerName(Node, name);
    // The list read as a certificate too: serials and distribution points.
    (void)FindRevokedEntry(Node, Node);
    TX509issuingDistributionPoints points;
    (void)ExtractDistPointsForReasons(Node, 0x40, points);
}

}  // namespace

// Each input is decoded twice: once into a node typed as CertificateList and read through the
// wrappers, and once untyped for the toolkit readers. A failure in the first pass does not skip
// the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A function-local static, so the startup list is registered and initialized on the first call
    // only, and finalized when the program exits.
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            RegisterCrlStartup(List);
            List.Initialize();
        }
        ~TStarted() { List.Finalize(); }
    } started;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    TASN1Struct* node = TASN1Struct::Create();
    // This reference is balanced by the Release below, which sits outside the try so that it also
    // runs after a caught exception.
    node->AddRef();
    try {
        node->CopyTypeInfo(PkixCrlType("CertificateList"));
        // A positive result means the bytes decoded; only then are the typed reads run and the
        // node re-encoded.
        if (ASN1DecodeDER(in, node) > 0) {
            ReadTyped(node);
            (void)node->ToDER();
        }
    } catch (const platform::Exception&) {
    }
    node->Release();
    // Starts null, and the decoder fills it. ASN1FreeAndNil runs whether decoding succeeded or
    // threw.
    TASN1Struct* raw = nullptr;
    try {
        if (ASN1DecodeDER(in, raw) > 0) ReadUntyped(raw);
    } catch (const platform::Exception&) {
    }
    ASN1FreeAndNil(raw);
    return 0;
}
