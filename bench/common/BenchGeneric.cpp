/*
 * Decides from MARAVEL_GENERIC which processor paths a benchmark uses. ApplyProcessorChoice turns
 * our processor-specific code off and re-executes the program once with OPENSSL_ia32cap set for
 * libcrypto. ProcessorChoiceLabel describes the outcome for the tables.
 */
#include "bench/common/BenchGeneric.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/SecUtils.h"
#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpWords.h"
#include "pubkey/MpIF.h"

namespace bench {

namespace {

// Unset, empty and "0" mean native; any other value, "no" included, asks for generic.
bool GenericRequested() {
    const char* v = std::getenv("MARAVEL_GENERIC");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

bool ApplyProcessorChoice(char** argv) {
    if (!GenericRequested()) return false;
    if (!std::getenv("OPENSSL_ia32cap")) {
        setenv("OPENSSL_ia32cap", GenericPeerCapabilities, 1);
        // execv replaces this process, so the lines below run only if it fails. The re-run finds
        // OPENSSL_ia32cap set and goes on to the switches.
        execv("/proc/self/exe", argv);
        std::perror("re-running with OPENSSL_ia32cap");
        std::exit(1);
    }
    crypto::SetCpuCryptoEnabled(false);
    mpint::detail::SetFieldAssemblyEnabled(false);
    mpint::detail::SetWordAssemblyEnabled(false);
    pubkey::SetIFVectorArithmeticEnabled(false);
    return true;
}

const char* ProcessorChoiceLabel() {
    // Built on the first call; later calls return the same text even if the environment changes.
    static const std::string label = [] {
        if (!GenericRequested()) return std::string("native (every processor-specific path)");
        const char* cap = std::getenv("OPENSSL_ia32cap");
        return std::string("generic (MARAVEL_GENERIC=1; peer OPENSSL_ia32cap=") + (cap ? cap : "") + ")";
    }();
    return label.c_str();
}

}  // namespace bench
