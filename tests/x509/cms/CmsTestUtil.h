/*
 * Builds one temporary folder of openssl-made test material and the helpers the module tests
 * share. The TFiles constructor runs a fixed list of openssl commands in order, each writing files
 * that later commands read. TOpenSSLFixture keeps a single TFiles for the whole program and skips
 * each test when that build did not finish. TDecoded gives a typed node with a wrapper over it,
 * DamagedCopies makes malformed copies of good input, and ExpectRefused checks that decoding turns
 * each of them down. The remaining helpers shape a serial number as hex and hash data with
 * openssl.
 */
#pragma once
// The openssl-made keys, certificates, messages and requests of the module
// tests, made once per test program into a temporary folder.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/asn1/Asn1TestUtil.h"

namespace cmstest {

using namespace asn1test;

// Written to the file msg, which every cms command reads, so content decoded from the messages can
// be compared with this string.
inline const std::string kMessage = "hello, cms";

class TFiles {
public:
    TFiles() {
        // Without openssl the constructor stops here, leaving Ready false and Failed empty, so the
        // skip message names no command.
        if (!HaveOpenSSL()) return;
        std::string d = Dir.Path.string() + "/";
        WriteFile(d + "msg", kMessage);
        // The ca step's configuration points at the index and CRL-number files written next, and
        // the -gencrl command needs them to exist.
        WriteFile(d + "ca.cnf", "[ca]\ndefault_ca=CA\n[CA]\ndatabase=" + d + "index.txt\ncrlnumber=" + d +
                                    "crlnumber\ndefault_md=sha256\ndefault_crl_days=1\n");
        WriteFile(d + "index.txt", "");
        WriteFile(d + "crlnumber", "03\n");
        // The order matters: the signing, encrypting and CRL steps read keys and certificates made
        // by earlier steps, and the crlbundle step reads crl.pem.
        const char* steps[] = {
            "openssl req -x509 -newkey rsa:1024 -nodes -keyout D/signer.key -subj '/CN=cms signer/O=Maravel' "
            "-days 30 -out D/signer.pem",
            "openssl x509 -in D/signer.pem -outform DER -out D/signer.der",
            "openssl req -x509 -newkey rsa:1024 -nodes -keyout D/other.key -subj '/CN=other' -days 30 -out "
            "D/other.pem",
            "openssl x509 -in D/other.pem -outform DER -out D/other.der",
            "openssl cms -sign -binary -nodetach -md sha256 -in D/msg -signer D/signer.pem -inkey D/signer.key "
            "-outform DER -out D/signed.der",
            "openssl cms -encrypt -binary -aes128 -in D/msg -outform DER -out D/enveloped.der D/signer.pem",
            "openssl cms -data_create -binary -in D/msg -outform DER -out D/data.der",
            "openssl cms -digest_create -binary -md sha256 -in D/msg -outform DER -out D/digested.der",
            "openssl cms -EncryptedData_encrypt -binary -aes128 -secretkey 000102030405060708090A0B0C0D0E0F -in "
            "D/msg -outform DER -out D/encrypted.der",
            "openssl crl2pkcs7 -nocrl -certfile D/signer.pem -certfile D/other.pem -outform DER -out D/bundle.der",
            "openssl ca -batch -config D/ca.cnf -keyfile D/signer.key -cert D/signer.pem -gencrl -out D/crl.pem",
            "openssl crl -in D/crl.pem -outform DER -out D/crl.der",
            "openssl crl2pkcs7 -in D/crl.pem -certfile D/signer.pem -outform DER -out D/crlbundle.der",
            "openssl req -new -key D/signer.key -subj '/CN=request/O=Maravel/C=DE' -addext "
            "'subjectAltName=DNS:req.example' -addext 'keyUsage=critical,digitalSignature' -outform DER -out "
            "D/request.der",
            "openssl req -new -key D/other.key -subj '/CN=plain' -outform DER -out D/plain.der",
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout D/ec.key "
            "-subj '/CN=item/O=Maravel/OU=Certs' -addext 'keyUsage=keyAgreement' "
            "-addext 'extendedKeyUsage=serverAuth,clientAuth' -addext 'basicConstraints=CA:FALSE' -days 30 "
            "-outform DER -out D/ec.der",
        };
        for (const char* s : steps) {
            std::string cmd = s;
            // The search resumes past the inserted folder path, so a "D/" inside that path is
            // never rewritten again; for example, with d "/tmp/x/", "-in D/msg" becomes "-in
            // /tmp/x/msg".
            for (size_t p = cmd.find("D/"); p != std::string::npos; p = cmd.find("D/", p + d.size()))
                cmd.replace(p, 2, d);
            bool ok = false;
            // Grouping the command in braces sends its stderr to /dev/null, and success comes back
            // through ok.
            RunCommand("{ " + cmd + "; } 2>/dev/null", &ok);
            if (!ok) {
                // Only the first failing command is kept; the remaining steps are not run and
                // Ready stays false.
                Failed = cmd;
                return;
            }
        }
        std::string serial = RunCommand("openssl x509 -noout -serial -in " + d + "signer.pem");
        // The text after '=' is kept, then trailing line ends and leading zeros are removed,
        // leaving at least one digit; for example "serial=0A3F\n" becomes "A3F". If there is no
        // '=', npos + 1 is 0 and the whole output is used.
        Serial = serial.substr(serial.find('=') + 1);
        while (!Serial.empty() && (Serial.back() == '\n' || Serial.back() == '\r')) Serial.pop_back();
        while (Serial.size() > 1 && Serial[0] == '0') Serial.erase(0, 1);
        Ready = true;
    }
    // Get returns a file's bytes, while Path only builds its full path for use in a shell command.
    std::string Get(const std::string& Name) const { return ReadFile(Dir.Path / Name); }
    std::string Path(const std::string& Name) const { return (Dir.Path / Name).string(); }
    const std::string& SignerSerial() const { return Serial; }
    // Runs Cmd with IN replaced by a file holding Input; its output.
    std::string RunOn(const std::string& Input, std::string Cmd) const {
        // Every call writes the same input.der, so each call overwrites the input of the one
        // before.
        std::string in = (Dir.Path / "input.der").string();
        WriteFile(in, Input);
        // Cmd must contain "IN", and only its first occurrence is replaced.
        Cmd.replace(Cmd.find("IN"), 2, in);
        return RunCommand(Cmd);
    }
    bool Ready = false;
    std::string Failed;

private:
    // The folder lives as long as this object, which through Files() lasts until the program ends.
    TTempDir Dir;
    std::string Serial;
};

class TOpenSSLFixture : public ::testing::Test {
protected:
    static TFiles& Files() {
        // This is a function-local static, built on the first SetUp call and shared by every test,
        // so the openssl steps run once per program.
        static TFiles files;
        return files;
    }
    void SetUp() override {
        if (!Files().Ready) GTEST_SKIP() << "openssl could not make the messages: " << Files().Failed;
    }
};

// A node typed as TypeNode and decoded from Der (nothing decoded when Der is
// empty), with a wrapper of class W over it.
template <class W>
struct TDecoded {
    TNodeHolder Node{asn1::TASN1Struct::Create()};
    std::unique_ptr<W> Wrapper;
    TDecoded(asn1::TASN1Struct* TypeNode, const std::string& Der) {
        Node->AddRef();  // the wrapper's reference is not the last
        // Type information is copied before decoding, so the decoder knows what structure to
        // expect.
        Node->CopyTypeInfo(TypeNode);
        if (!Der.empty()) {
            // The decode must consume exactly the whole of Der.
            EXPECT_EQ(asn1::ASN1DecodeDER(Der, Node.Node), static_cast<int32_t>(Der.size()));
        }
        // The wrapper has no parents and is refreshed after decoding, so its fields are built over
        // the decoded node.
        Wrapper = std::make_unique<W>(nullptr, nullptr, Node.Node);
        Wrapper->RefreshFields();
    }
};

// Good cut at several places, and with an outer length that claims more
// octets than follow (the long form's first length octet raised).
inline std::vector<std::pair<std::string, std::string>> DamagedCopies(const std::string& Good) {
    std::vector<std::pair<std::string, std::string>> out;
    // For a 600-octet Good, the cuts are 1, 2, 10, 300 and 599.
    for (size_t cut : {size_t(1), size_t(2), size_t(10), Good.size() / 2, Good.size() - 1})
        out.emplace_back("truncated to " + std::to_string(cut), Good.substr(0, cut));
    std::string oversized = Good;
    // For example, a header starting 30 82 02 5C becomes 30 82 42 5C, which claims 16988 octets.
    oversized[2] = static_cast<char>(static_cast<uint8_t>(oversized[2]) | 0x40);
    out.emplace_back("outer length too long", oversized);
    // Good's first four octets are swapped for this prefix, and Good's remaining octets follow it.
    out.emplace_back("huge length", Bin("3084FFFFFFF0") + Good.substr(4));
    return out;
}

// Each input decoded as Type is refused: an error of the library, or not
// the whole of a value of GoodSize octets.
inline void ExpectRefused(asn1::TASN1Struct* Type, const std::vector<std::pair<std::string, std::string>>& Cases,
                          size_t GoodSize) {
    for (const auto& [what, der] : Cases) {
        TNodeHolder n(asn1::TASN1Struct::Create());
        n->CopyTypeInfo(Type);
        bool refused = false;
        try {
            // Any decoded length other than GoodSize counts as refused, including a decode that
            // stops early.
            refused = asn1::ASN1DecodeDER(der, n.Node) != static_cast<int32_t>(GoodSize);
        } catch (const platform::Exception&) {
            // Only platform::Exception is caught; any other exception type leaves the test.
            refused = true;
        }
        EXPECT_TRUE(refused) << what;
    }
}

// Octets 00 01 23 give "000123" and then "123", while all-zero input keeps a single "0"; this
// matches the form SignerSerial gives.
inline std::string HexNoLeadingZeros(const std::string& Octets) {
    std::string h = Hex(Octets);
    while (h.size() > 1 && h[0] == '0') h.erase(0, 1);
    return h;
}

inline std::string Sha256(const std::string& Data) {
    TTempDir d;
    WriteFile(d.Path / "in", Data);
    // Each call uses its own temporary folder and returns the raw 32-octet digest.
    return RunCommand("openssl dgst -sha256 -binary " + (d.Path / "in").string());
}

}  // namespace cmstest
