// The compiled-in certificate bundle is the service's chain, byte for byte,
// and holds the three certificates that verification trusts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/Constants.h"

namespace {

// A missing file gives an empty string, which the caller rejects with ASSERT_FALSE.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ServiceCertificates, AreTheServiceChainByteForByte) {
    const std::string file =
        ReadFile(std::string(MARAVEL_SOURCE_DIR) + "/data/standin/service-certificates.p7b");
    ASSERT_FALSE(file.empty());
    // Compared as whole byte strings, so a single changed or missing byte fails.
    EXPECT_EQ(std::string(app::ServiceCertificates()), file);
}

TEST(ServiceCertificates, CarryThreeCertificates) {
    const std::string path = std::string(MARAVEL_BINARY_DIR) + "/service-certificates-check.p7b";
    {
        // The stream lives in its own block so it is closed, and its bytes flushed, before openssl
        // reads the file.
        std::ofstream out(path, std::ios::binary);
        const std::string_view bytes = app::ServiceCertificates();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // openssl parses the file as DER PKCS#7 and prints one subject line per certificate, which
    // grep counts. Errors go to /dev/null, so a bundle that will not parse gives 0 rather than 3.
    const std::string command =
        "openssl pkcs7 -inform DER -in '" + path + "' -print_certs -noout 2>/dev/null | grep -c '^subject'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[32] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    // The temporary file is removed before the check, so a failure leaves nothing in the build
    // folder.
    std::remove(path.c_str());
    EXPECT_EQ(std::string(buffer, n), "3\n");
}

}  // namespace
