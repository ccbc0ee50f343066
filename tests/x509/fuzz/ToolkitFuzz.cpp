// Fuzz target of the certificate toolkit: the bytes decoded as one untyped
// element, then every reader of the toolkit run over it as over a
// certificate, a CRL, a name and an extension.
#include <cstddef>
#include <cstdint>

#include "asn1/Asn1.h"
#include "crypto/MpYarrow.h"
#include "platform/Startup.h"
#include "tests/x509/fuzz/ToolkitReaders.h"
#include "x509/PkixCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            crypto::RegisterRandomStartup(List);  // primality tests of received domains
            x509::RegisterStartup(List);
            List.Initialize();
        }
        ~TStarted() { List.Finalize(); }
    } started;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    asn1::TASN1Struct* node = nullptr;
    bool decoded = false;
    try {
        decoded = asn1::ASN1DecodeDER(in, node) > 0;
    } catch (const platform::Exception&) {
        // The decoder refused the bytes.
    }
    // Anything but EX509Base escaping the readers is a finding.
    if (decoded) x509test::RunToolkitReaders(node);
    if (node) asn1::ASN1FreeAndNil(node);
    return 0;
}
