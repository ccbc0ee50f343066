// Fuzz target of bundle loading: the bytes imported into a fresh store as a
// PKCS#7 bag, as the body of a TLS Certificate message and as a signed
// certificate list; what was stored is exported again.
#include <cstddef>
#include <cstdint>

#include "crypto/MpYarrow.h"
#include "platform/Startup.h"
#include "platform/Stream.h"
#include "x509/Cms.h"
#include "x509/TrustedCertificates.h"

using namespace x509;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static struct TStarted {
        platform::TStartupList List;
        TStarted() {
            crypto::RegisterRandomStartup(List);
            RegisterCmsStartup(List);
            RegisterCertStoreStartup(List);
            List.Initialize();
        }
        ~TStarted() { List.Finalize(); }
    } started;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    TCertStatusCodes statuses = 0;
    {
        TX509TrustedCertificates store;
        platform::TMemoryStream s;
        s.SetDataString(in);
        if (store.ImportPKCS7Stream(s, true, true, statuses) && store.CertCount() > 0) {
            TASN1NodeRef bag;
            (void)store.ExportPKCS7Chain(bag, 0, true, true);
            std::string message;
            (void)store.ExportTLSCertificateList(message, store.CertCount() - 1);
        }
    }
    {
        TX509TrustedCertificates store;
        store.BeforeImportTLSCert = [](TCustomX509TrustedCertificates*, TASN1Struct*, bool& Explicit, bool&) {
            Explicit = true;
        };
        TASN1Struct* peer = nullptr;
        (void)store.ImportTLSCertificateList(data, static_cast<int32_t>(size), statuses, peer);
    }
    {
        TX509TrustedCertificates store;
        platform::TMemoryStream s;
        s.SetDataString(in);
        try {
            store.LoadSCLStream(s);
        } catch (const platform::Exception&) {
        }
    }
    return 0;
}
