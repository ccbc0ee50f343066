// A certificate store needs the CertStore module compiled first: made
// before it, the store is refused at once with the module's message.
#include <gtest/gtest.h>

#include "x509/TrustedCertificates.h"

TEST(CertificateStore, RefusedBeforeItsModuleIsCompiled) {
    ASSERT_NE(x509::ModuleCertStore, nullptr) << "the start-up compiles the module";
    { x509::TX509TrustedCertificates Store; }
    x509::FinalDOR509();
    std::string Message, Module;
    try {
        x509::TX509TrustedCertificates Store;
    } catch (const platform::EAssertionFailed& E) {
        Message = E.AssertMessage();
        Module = E.Module();
    }
    x509::InitDOR509();
    EXPECT_EQ(Message, "DOR509 not initialized: Call CorvexInit.InitDOR509 to correct.");
    EXPECT_EQ(Module, "TrustedCertificates");
    x509::TX509TrustedCertificates Again;
    EXPECT_EQ(Again.CertCount(), 0);
}
