// The certificate toolkit over a small PKI that the openssl command makes
// once for the test program (RSA, RSA-PSS, DSA and EC keys; v1 and v3; every
// extension the toolkit reads; Printable, T61, BMP and UTF8 names; a CRL):
// every field read as openssl prints it, the signatures openssl made
// verified, tampered copies refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "tests/x509/X509BaseTestUtil.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace x509test;

namespace {

// The openssl configuration for the whole PKI. Make replaces every DIR with the build folder,
// since openssl ca needs absolute paths for its database. It also makes a second copy with
// string_mask set to utf8only for the utf8 certificate. The sections named here are the Ext values
// in kMade and the crlDistributionPoints and dirName references below.
const char* kConfig = R"([ req ]
distinguished_name = dn
string_mask = default
utf8 = yes
[ dn ]
[ ca_ext ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ inter_ext ]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = keyCertSign,cRLSign,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ signonly_ext ]
basicConstraints = critical,CA:TRUE,pathlen:3
keyUsage = digitalSignature
[ leaf_ext ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,keyAgreement,decipherOnly
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = DNS:a.example,DNS:*.b.example,IP:10.0.0.65,URI:https://a.example/x,email:me@a.example,dirName:dir_sect
crlDistributionPoints = crldp1,crldp2
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.2.3.4
nsCertType = server
[ policy_ext ]
certificatePolicies = critical,1.2.3.4
[ unknown_ext ]
1.2.3.4.5 = critical,ASN1:UTF8String:x
[ dir_sect ]
CN = Dir Name
O = Dir Org
[ crldp1 ]
fullname = URI:http://crl.example/root.crl
reasons = keyCompromise,CACompromise
CRLissuer = dirName:issuer_sect
[ crldp2 ]
CRLissuer = dirName:issuer_sect
[ issuer_sect ]
CN = CRL Issuer
[ ca ]
default_ca = CA_default
[ CA_default ]
database = DIR/index.txt
crlnumber = DIR/crlnumber
default_md = sha256
default_crl_days = 30
crl_extensions = crl_ext
[ crl_ext ]
authorityKeyIdentifier = keyid:always
)";

// What the script makes: name, key, subject, issuer (self when empty), extension section, digest.
struct TMade {
    // Key names a key file that Make generates (rsa, rsa2, dsa, p256, p384). Digest is pasted as
    // is into the openssl x509 command line, so it may carry -sigopt options as well.
    const char *Name, *Key, *Subject, *Issuer, *Ext, *Digest;
};
// Make issues these in order and passes each issuer's .pem as -CA, so an issuer must come before
// the certificates it signs. Serials follow the same order from 0x10: root gets 16, inter 17 and
// so on. An empty Ext gives a certificate with no -extfile.
const TMade kMade[] = {
    {"root", "rsa", "/C=DE/O=Maravel Root/CN=Root CA", "", "ca_ext", "-sha256"},
    {"inter", "rsa2", "/C=DE/O=Maravel/OU=Issuing/CN=Inter CA", "root", "inter_ext", "-sha256"},
    {"leaf", "rsa",
     "/C=DE/ST=Bayern/L=M\xC3\xBCnchen/O=\xCE\xA9mega Org/OU=one/OU=two_x/CN=leaf.example/emailAddress=Me@A.Example",
     "root", "leaf_ext", "-sha256"},
    {"signonly", "rsa", "/CN=Sign Only CA", "root", "signonly_ext", "-sha256"},
    {"pss", "rsa", "/CN=pss.example", "root", "leaf_ext",
     "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256"},
    {"policy", "rsa", "/CN=policy.example", "root", "policy_ext", "-sha256"},
    {"unknown", "rsa", "/CN=unknown.example", "root", "unknown_ext", "-sha256"},
    {"v1", "rsa", "/CN=v one/C=DE", "", "", "-sha256"},
    {"utf8", "rsa", "/CN=Zo\xC3\xAB/O=\xCE\xA9mega", "root", "leaf_ext", "-sha256"},
    {"dsaroot", "dsa", "/CN=DSA Root", "", "ca_ext", "-sha1"},
    {"dsaleaf", "rsa", "/CN=dsa.example", "dsaroot", "leaf_ext", "-sha1"},
    {"ecroot", "p256", "/CN=EC Root", "", "ca_ext", "-sha1"},
    {"ecleaf", "rsa", "/CN=ec.example", "ecroot", "leaf_ext", "-sha1"},
    {"ec384", "p384", "/CN=EC 384", "", "ca_ext", "-sha1"},
    {"ecsha256", "p256", "/CN=EC SHA-256", "", "ca_ext", "-sha256"},
};

// One loaded object: the PEM file, openssl's DER conversion of it, and openssl's -text print of
// it.
struct TCert {
    std::string Der, Pem, Text;
};

// Every test shares one PKI. SetUpTestSuite builds it or reuses it and loads it into Certs. The
// tests then compare the toolkit's reading of each DER against openssl's own prints, which come
// from Ask, ExtBody and Cached.
class ToolkitOpenSSL : public ::testing::Test {
protected:
    // Created on the heap before the openssl check, so TearDownTestSuite can always delete it. It
    // is keyed by kMade names plus "crl".
    static std::map<std::string, TCert>* Certs;
    // A scratch folder for files the tests write themselves, apart from the shared PKI.
    static std::unique_ptr<TTempDir> Dir;
    // The folder every openssl command runs against, ending in '/'. During Make it is the
    // per-process build folder, so a failed build's make.log is read from there. Afterwards it is
    // the shared cache.
    static std::string D;

    // The PKI is made once for all the test processes of a build, beside
    // the executable (moved into place whole, so a parallel process sees all
    // or nothing), and made again after half a day.
    static bool Fresh(const std::filesystem::path& Folder) {
        std::error_code ec;
        // The "done" marker is written only after Make succeeds. A missing marker sets ec, and
        // that counts as not fresh.
        auto t = std::filesystem::last_write_time(Folder / "done", ec);
        // The certificates are valid for 30 days, so remaking after 12 hours keeps
        // CheckValidityNow true for every cached certificate.
        return !ec && std::filesystem::file_time_type::clock::now() - t < std::chrono::hours(12);
    }
    static void SetUpTestSuite() {
        Certs = new std::map<std::string, TCert>;
        if (!HaveOpenSSL()) return;
        Dir = std::make_unique<TTempDir>();
        // The cache sits beside the running executable, which /proc/self/exe resolves. Test
        // binaries of one build therefore share it.
        std::filesystem::path cache = std::filesystem::canonical("/proc/self/exe").parent_path() / "x509-toolkit-pki";
        // One process makes it while the others wait.
        int lock = open((cache.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
        // If the lock file cannot be opened, the process goes on without the lock rather than
        // failing.
        if (lock >= 0) flock(lock, LOCK_EX);
        // Closes the lock descriptor on every return path. Closing it releases the flock, so a
        // failed Make still lets the waiting processes go.
        struct TUnlock {
            int Fd;
            ~TUnlock() {
                if (Fd >= 0) close(Fd);
            }
        } unlock{lock};
        if (!Fresh(cache)) {
            // Building under a name tagged with the pid keeps a half-made PKI from ever appearing
            // under the cache name.
            std::filesystem::path made = cache.string() + "." + std::to_string(getpid());
            std::filesystem::create_directories(made);
            D = made.string() + "/";
            // On failure nothing is loaded. Certs stays empty, and SetUp's size check reports the
            // make.log from this build folder.
            if (!Make()) return;
            WriteFile(made / "done", "");
            std::error_code ec;
            // A stale cache has to be removed first, because renaming onto a non-empty folder
            // fails.
            if (!Fresh(cache)) std::filesystem::remove_all(cache, ec);
            std::filesystem::rename(made, cache, ec);
            // If the rename failed, the private copy is dropped and the existing cache is used.
            if (ec) std::filesystem::remove_all(made, ec);
        }
        D = cache.string() + "/";
        for (const TMade& m : kMade) Load(m.Name, "x509");
        // The CRL is loaded with the "crl" subcommand instead of "x509".
        Load("crl", "crl");
    }
    static bool Make() {
        std::string cfg = kConfig;
        // The search restarts from the start after each replacement, so every DIR in the
        // configuration is replaced with the folder path without its trailing slash.
        for (size_t p = cfg.find("DIR"); p != std::string::npos; p = cfg.find("DIR")) cfg.replace(p, 3, D.substr(0, D.size() - 1));
        WriteFile(D + "ext.cnf", cfg);
        std::string cfg8 = cfg;
        // 21 is the length of "string_mask = default".
        cfg8.replace(cfg8.find("string_mask = default"), 21, "string_mask = utf8only");
        WriteFile(D + "ext8.cnf", cfg8);
        // openssl ca needs an existing database file and a CRL number file before it can revoke or
        // generate a CRL.
        WriteFile(D + "index.txt", "");
        WriteFile(D + "crlnumber", "01\n");
        // With set -e the script stops at the first failing command, so the single ok flag from
        // RunCommand covers every step.
        std::string s = "set -e; cd " + D + "; ";
        s += "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key; ";
        s += "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa2.key; ";
        s += "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param; ";
        s += "openssl genpkey -paramfile dsa.param -out dsa.key; ";
        s += "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key; ";
        s += "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key; ";
        int serial = 0x10;
        for (const TMade& m : kMade) {
            // Only the utf8 row uses the utf8only mask. Every other row gets the default mask,
            // whose string types NamesReadAsOpenSSLPrintsThem checks.
            std::string n = m.Name, cnf = n == "utf8" ? "ext8.cnf" : "ext.cnf";
            std::string ext = *m.Ext ? std::string(" -extfile ") + cnf + " -extensions " + m.Ext : "";
            // An issued certificate is signed with the issuer's certificate and the issuer's key
            // from KeyOf. A self-issued one is signed with its own key via -signkey.
            std::string signer = *m.Issuer ? std::string(" -CA ") + m.Issuer + ".pem -CAkey " + KeyOf(m.Issuer)
                                           : " -signkey " + std::string(m.Key) + ".key";
            s += "openssl req -new -config " + cnf + " -utf8 -key " + m.Key + ".key -subj '" + m.Subject +
                 "' -out " + n + ".csr; ";
            s += "openssl x509 -req -in " + n + ".csr" + signer + " -set_serial " + std::to_string(serial++) +
                 " -days 30 " + m.Digest + ext + " -out " + n + ".pem; ";
        }
        // Revoking leaf records it in index.txt, so the CRL generated next lists it.
        s += "openssl ca -config ext.cnf -revoke leaf.pem -keyfile rsa.key -cert root.pem; ";
        s += "openssl ca -config ext.cnf -gencrl -keyfile rsa.key -cert root.pem -out crl.pem; ";
        WriteFile(D + "make.sh", s);
        bool ok = false;
        // All output goes to make.log, which SetUp prints when the PKI is incomplete.
        RunCommand("bash " + D + "make.sh >" + D + "make.log 2>&1", &ok);
        return ok;
    }
    static std::string KeyOf(const std::string& Name) {
        // Finds the key file of the named row. A name not in kMade gives an empty string.
        for (const TMade& m : kMade)
            if (Name == m.Name) return std::string(m.Key) + ".key";
        return {};
    }
    // Both openssl answers go through Cached, so later processes read them from disk. An entry is
    // stored only when the DER conversion produced output. A missing or failed file therefore
    // leaves Certs short, and SetUp's count check names the failure.
    static void Load(const std::string& Name, const std::string& Cmd) {
        TCert c;
        c.Pem = ReadFile(D + Name + ".pem");
        c.Der = Cached("openssl " + Cmd + " -in " + D + Name + ".pem -outform DER");
        c.Text = Cached("openssl " + Cmd + " -in " + D + Name + ".pem -noout -text");
        if (!c.Der.empty()) (*Certs)[Name] = c;
    }
    static void TearDownTestSuite() {
        delete Certs;
        Certs = nullptr;
        Dir.reset();
    }
    void SetUp() override {
        if (!HaveOpenSSL()) GTEST_SKIP() << "no openssl command";
        // Expects one entry per kMade row plus the CRL.
        ASSERT_EQ(Certs->size(), std::size(kMade) + 1) << "openssl could not make the PKI: " << ReadFile(D + "make.log");
    }
    // openssl's answer to a question about the PKI, kept beside it for the
    // other test processes (written whole, then moved into place).
    static std::string Cached(const std::string& Cmd, bool* Ok = nullptr) {
        // The answer file is named by the hash of the whole command line. Identical commands
        // therefore share one answer across tests and processes, as long as the PKI folder lives.
        std::string file = D + "answer." + std::to_string(std::hash<std::string>{}(Cmd));
        std::string ok = file + ".ok";
        // A cached answer counts as successful only if its .ok marker exists beside it.
        if (std::filesystem::exists(file)) {
            if (Ok) *Ok = std::filesystem::exists(ok);
            return ReadFile(file);
        }
        bool good = false;
        std::string out = RunCommand(Cmd, &good);
        if (Ok) *Ok = good;
        std::string tmp = file + "." + std::to_string(getpid());
        // The marker is written before the answer is renamed into place. A reader that sees the
        // answer therefore also sees the marker of a successful run.
        if (good) WriteFile(ok, "");
        WriteFile(tmp, out);
        std::error_code ec;
        std::filesystem::rename(tmp, file, ec);
        return out;
    }
    static const TCert& Get(const std::string& Name) { return Certs->at(Name); }
    static std::string Ask(const std::string& Name, const std::string& Options) {
        // Runs an x509 query on the named certificate with -noout, so only the requested fields
        // are printed.
        return Cached("openssl x509 -in " + D + Name + ".pem -noout " + Options);
    }
    // The lines of openssl's -ext print after the extension's heading.
    static std::string ExtBody(const std::string& Name, const std::string& Ext) {
        // For example, "X509v3 Basic Constraints: critical\n    CA:TRUE\n" becomes "CA:TRUE". The
        // heading line is dropped, leading spaces are stripped from every other line, and the
        // lines are rejoined with '\n'.
        std::string t = Ask(Name, "-ext " + Ext);
        size_t nl = t.find('\n');
        std::string body = nl == std::string::npos ? "" : t.substr(nl + 1);
        std::string r;
        std::istringstream in(body);
        std::string line;
        while (std::getline(in, line)) {
            line.erase(0, line.find_first_not_of(' '));
            r += (r.empty() ? "" : "\n") + line;
        }
        return r;
    }
};
std::map<std::string, TCert>* ToolkitOpenSSL::Certs = nullptr;
std::unique_ptr<TTempDir> ToolkitOpenSSL::Dir;
std::string ToolkitOpenSSL::D;

// openssl's multiline name print: field name -> values in order.
std::multimap<std::string, std::string> ParseMultiline(const std::string& Text) {
    std::multimap<std::string, std::string> r;
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        k.erase(0, k.find_first_not_of(' '));
        k.erase(k.find_last_not_of(' ') + 1);
        r.emplace(k, line.substr(eq + 3));
    }
    return r;
}

// Pairs openssl's long field names with the toolkit's name members. Only these nine fields are
// compared.
const std::pair<const char*, TX500String TX501Name::*> kFields[] = {
    {"commonName", &TX501Name::commonName},
    {"surname", &TX501Name::surname},
    {"countryName", &TX501Name::countryName},
    {"localityName", &TX501Name::localityName},
    {"stateOrProvinceName", &TX501Name::stateOrProvinceName},
    {"organizationName", &TX501Name::organizationName},
    {"organizationalUnitName", &TX501Name::organizationalUnitName},
    {"title", &TX501Name::title},
    {"emailAddress", &TX501Name::emailAddress},
};

// For each field, openssl's values are joined with "\r\n" in print order and compared with the
// toolkit's string. A field openssl does not print is expected to be empty.
void ExpectSameName(const TX501Name& Ours, const std::string& OpenSSLText, const std::string& Where) {
    auto theirs = ParseMultiline(OpenSSLText);
    for (const auto& [field, member] : kFields) {
        std::string joined;
        auto [b, e] = theirs.equal_range(field);
        for (auto it = b; it != e; ++it) joined += (joined.empty() ? "" : "\r\n") + it->second;
        EXPECT_EQ(U8((Ours.*member).Str), joined) << Where << " " << field;
    }
}

// "Dec 12 19:55:39 2026 GMT" as a date-time.
double OpenSSLDate(const std::string& Text) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Reads month name, day, time and year. The trailing "GMT" is not read. The time is cut at
    // fixed offsets 0, 3 and 6 of "HH:MM:SS".
    std::istringstream in(Text);
    std::string mon, hms;
    int day = 0, year = 0;
    in >> mon >> day >> hms >> year;
    TSystemTime t;
    for (int i = 0; i < 12; ++i)
        if (mon == months[i]) t.wMonth = static_cast<uint16_t>(i + 1);
    t.wDay = static_cast<uint16_t>(day);
    t.wYear = static_cast<uint16_t>(year);
    t.wHour = static_cast<uint16_t>(std::stoi(hms.substr(0, 2)));
    t.wMinute = static_cast<uint16_t>(std::stoi(hms.substr(3, 2)));
    t.wSecond = static_cast<uint16_t>(std::stoi(hms.substr(6, 2)));
    return SystemTimeToDateTime(t);
}

// Returns the rest of the line after the first occurrence of Key. An empty Key gives the first
// line, and a missing Key gives "". With no newline after it, the substring runs to the end.
std::string After(const std::string& Text, const std::string& Key) {
    size_t p = Text.find(Key);
    if (p == std::string::npos) return {};
    p += Key.size();
    return Text.substr(p, Text.find('\n', p) - p);
}

// Upper-case hex pairs joined by colons, in openssl's key identifier style. Octets 0x0A, 0xFF give
// "0A:FF", and no octets give "".
std::string HexColons(std::string_view Octets) {
    std::string r;
    for (unsigned char c : Octets) {
        char b[4];
        std::snprintf(b, sizeof b, "%s%02X", r.empty() ? "" : ":", c);
        r += b;
    }
    return r;
}

TEST_F(ToolkitOpenSSL, NamesReadAsOpenSSLPrintsThem) {
    for (const char* n : {"root", "inter", "leaf", "utf8", "v1", "dsaroot", "ecroot"}) {
        TNode cert(Get(n).Der);
        ASSERT_TRUE(cert.P) << n;
        TX501Name subject, issuer;
        EXPECT_GE(ExtractSubjectName(cert, subject, false, 13), 0) << n;
        EXPECT_GE(ExtractIssuerName(cert, issuer, false, 13), 0) << n;
        // The multiline,utf8,-esc_msb options make openssl print one field per line, with
        // non-ASCII text as raw UTF-8 and not escaped.
        ExpectSameName(subject, Ask(n, "-subject -nameopt multiline,utf8,-esc_msb"), std::string(n) + " subject");
        ExpectSameName(issuer, Ask(n, "-issuer -nameopt multiline,utf8,-esc_msb"), std::string(n) + " issuer");
    }
    // The string types of the leaf's subject ("default" mask: Printable,
    // else T61 within Latin-1, else BMP) and of the UTF-8 one.
    TNode leaf(Get("leaf").Der), utf8(Get("utf8").Der);
    TX501Name a, b;
    EXPECT_EQ(ExtractSubjectName(leaf, a, false, 47), nfOtherStringType);
    // These are ASN.1 universal tags: 19 PrintableString, 20 T61String, 30 BMPString, 22 IA5String
    // and 12 UTF8String.
    EXPECT_EQ(a.countryName.Tag, 19);
    EXPECT_EQ(a.localityName.Tag, 20);
    EXPECT_EQ(a.organizationName.Tag, 30);
    EXPECT_EQ(a.organizationalUnitName.Tag, 19);  // the first value's tag: "one"
    EXPECT_EQ(U8(a.organizationalUnitName.Str), "one/two_x");
    EXPECT_EQ(a.emailAddress.Tag, 22);
    EXPECT_EQ(ExtractSubjectName(utf8, b, true, 13), 0);
    EXPECT_EQ(b.commonName.Tag, 12);
    EXPECT_EQ(U8(b.commonName.Str), "Zo\xC3\xAB");
    // Upper-casing touches PrintableString values only.
    EXPECT_EQ(ExtractSubjectName(leaf, a, true, 13), nfOtherStringType);
    EXPECT_EQ(U8(a.commonName.Str), "LEAF.EXAMPLE");
    EXPECT_EQ(U8(a.emailAddress.Str), "Me@A.Example");
}

TEST_F(ToolkitOpenSSL, SerialValidityAndKeyStrengthAsOpenSSLPrintsThem) {
    for (const TMade& m : kMade) {
        TNode cert(Get(m.Name).Der);
        std::string serial;
        ASSERT_EQ(ExtractSerialNumber(cert, serial), 0) << m.Name;
        // With an empty key, After returns openssl's first line, which here is "serial=" followed
        // by upper-case hex.
        EXPECT_EQ("serial=" + Hex(serial), After(Ask(m.Name, "-serial"), "")) << m.Name;
        double from, to;
        ASSERT_EQ(ExtractValidity(cert, from, to), 0) << m.Name;
        std::string dates = Ask(m.Name, "-dates");
        EXPECT_NEAR(from, OpenSSLDate(After(dates, "notBefore=")), 1e-6) << m.Name;
        EXPECT_NEAR(to, OpenSSLDate(After(dates, "notAfter=")), 1e-6) << m.Name;
        EXPECT_TRUE(CheckValidityNow(cert, 0)) << m.Name;
        int32_t bits = 0;
        ASSERT_EQ(ExtractKeyStrength(cert, bits), 0) << m.Name;
        // The key size openssl prints in "Public-Key: (N bit)" is read up to the space after the
        // number.
        int theirs = std::stoi(After(Get(m.Name).Text, "Public-Key: ("));
        std::map<int, int> ec = {{256, 2611}, {384, 6765}};
        // For non-RSA, non-DSA keys of 256 or 384 bits, the toolkit's strength is expected to be
        // the mapped value instead of the curve size. All other keys must equal openssl's bit
        // count.
        EXPECT_EQ(bits, ec.count(theirs) && std::string(m.Key) != "rsa" && std::string(m.Key) != "dsa"
                            ? ec[theirs]
                            : theirs)
            << m.Name;
    }
}

TEST_F(ToolkitOpenSSL, ExtensionsReadAsOpenSSLPrintsThem) {
    TNode leaf(Get("leaf").Der);
    // Key usage, by the names openssl prints.
    const std::pair<const char*, TKeyUsageItem> names[] = {
        {"Digital Signature", digitalSignature}, {"Non Repudiation", nonRepudiation},
        {"Key Encipherment", keyEncipherment},   {"Data Encipherment", dataEncipherment},
        {"Key Agreement", keyAgreement},         {"Certificate Sign", keyCertSign},
        {"CRL Sign", cRLSign},                   {"Encipher Only", encipherOnly},
        {"Decipher Only", decipherOnly}};
    for (const char* n : {"leaf", "root", "inter", "signonly"}) {
        TNode cert(Get(n).Der);
        std::string printed = ExtBody(n, "keyUsage");
        TKeyUsage expected = 0;
        // The expected mask is built from whichever usage names appear in openssl's print. A usage
        // absent from the print must therefore be absent from the toolkit's mask too.
        for (const auto& [text, item] : names)
            if (printed.find(text) != std::string::npos) expected |= KeyUsageBit(item);
        EXPECT_EQ(ExtractKeyUsage(cert), expected) << n << ": " << printed;
    }
    // Key identifiers.
    std::string ski, aki;
    ExtractSubjectKeyIdentifier(leaf, ski);
    ExtractAuthorityKeyIdentifier(leaf, aki);
    EXPECT_EQ(HexColons(ski), ExtBody("leaf", "subjectKeyIdentifier"));
    EXPECT_EQ(HexColons(aki), ExtBody("leaf", "authorityKeyIdentifier"));
    TNode root(Get("root").Der);
    ExtractSubjectKeyIdentifier(root, ski);
    // Root signed leaf, so leaf's authority key identifier must equal root's subject key
    // identifier. The call overwrites ski with root's identifier.
    EXPECT_EQ(ski, aki);
    // Subject alternative names, printed as openssl prints them.
    TX509Extension san;
    ASSERT_EQ(FindCertExtension(leaf, "2.5.29.17", san), 0);
    EXPECT_EQ(san.ExtnIDName, "id-ce-subjectAltName");
    TX509GeneralNames gn;
    ASSERT_EQ(InterpretGeneralNames(san.ExtnValue.Get(), gn), 0);
    std::string ours;
    for (const TX509GeneralName& g : gn) {
        ours += ours.empty() ? "" : ", ";
        switch (g.kind) {
            case gnDNSName: ours += "DNS:" + g.dNSName; break;
            case gnRfc822Name: ours += "email:" + g.rfc822Name; break;
            case gnURI: ours += "URI:" + g.uniformResourceIdentifier; break;
            case gnIPAddress:
                ours += "IP Address:" + std::to_string(g.iPAddress[0]) + "." + std::to_string(g.iPAddress[1]) + "." +
                        std::to_string(g.iPAddress[2]) + "." + std::to_string(g.iPAddress[3]);
                break;
            case gnDirectoryName:
                ours += "DirName:/CN=" + U8(g.directoryName.commonName.Str) + "/O=" +
                        U8(g.directoryName.organizationName.Str);
                break;
        }
    }
    EXPECT_EQ(ours, ExtBody("leaf", "subjectAltName"));
    // CRL distribution points.
    TX509CRLDistPoints dps;
    ASSERT_EQ(ExtractCRLDistributionPoints(leaf, dps), 0);
    ASSERT_EQ(dps.size(), 2u);
    std::string printed = ExtBody("leaf", "crlDistributionPoints");
    ASSERT_EQ(dps[0].distributionPoint.fullName.size(), 1u);
    // Only the first point carries a fullname. Its URI must appear somewhere in openssl's print of
    // the extension.
    EXPECT_NE(printed.find("URI:" + dps[0].distributionPoint.fullName[0].uniformResourceIdentifier),
              std::string::npos);
    EXPECT_EQ(dps[0].reasons, 0x60);  // keyCompromise (0x40) and cACompromise (0x20)
    ASSERT_EQ(dps[0].cRLIssuer.size(), 1u);
    EXPECT_EQ(U8(dps[0].cRLIssuer[0].directoryName.commonName.Str), "CRL Issuer");
    EXPECT_TRUE(dps[1].distributionPoint.fullName.empty());
    // crldp2 has no reasons field, so this is the value the toolkit reports for an absent field.
    EXPECT_EQ(dps[1].reasons, 0xFFFE);
    EXPECT_EQ(dps[1].cRLIssuer.size(), 1u);
    // Basic constraints against openssl's print.
    const std::pair<const char*, int32_t> bc[] = {
        {"root", 2147483647}, {"inter", 0}, {"leaf", -1}, {"signonly", -1}, {"v1", -2}, {"ecroot", 2147483647}};
    // The table holds the toolkit's values. 2147483647 is read where CA:TRUE has no pathlen, the
    // pathlen itself where one is given, and -2 for the certificate built with no extensions. The
    // two prints below confirm root has no pathlen and inter has pathlen 0.
    for (const auto& [n, want] : bc) {
        TNode cert(Get(n).Der);
        EXPECT_EQ(ExtractBasicConstraints(cert), want) << n;
    }
    EXPECT_EQ(ExtBody("root", "basicConstraints"), "CA:TRUE");
    EXPECT_EQ(ExtBody("inter", "basicConstraints"), "CA:TRUE, pathlen:0");
}

TEST_F(ToolkitOpenSSL, CriticalExtensionsThatAreNotHandledAreNamed) {
    const std::pair<const char*, int32_t> rows[] = {
        {"leaf", 1}, {"root", 1}, {"inter", 1}, {"policy", 8}, {"unknown", 8}, {"v1", -1}};
    for (const auto& [n, want] : rows) {
        TNode cert(Get(n).Der);
        TX509Extension ext;
        // A result of 8 must come with the extension the toolkit could not handle: critical
        // certificatePolicies for policy and the private OID for unknown. Its value is left empty.
        // The v1 certificate has no extensions at all.
        EXPECT_EQ(CheckCriticalExtensions(cert, ext), want) << n;
        if (want == 8) {
            EXPECT_EQ(ext.ExtnID, std::string(n) == "policy" ? "2.5.29.32" : "1.2.3.4.5");
            EXPECT_FALSE(ext.ExtnValue);
        }
    }
}

TEST_F(ToolkitOpenSSL, SignaturesOpenSSLMadeVerifyAndTamperedOnesDoNot) {
    struct TRow {
        const char *Cert, *Issuer;
        bool Verifies;
    };
    const TRow rows[] = {
        {"root", "root", true},         {"inter", "root", true},       {"leaf", "root", true},
        {"pss", "root", true},          {"v1", "v1", true},            {"dsaroot", "dsaroot", true},
        {"dsaleaf", "dsaroot", true},   {"ecroot", "ecroot", true},    {"ecleaf", "ecroot", true},
        {"ec384", "ec384", true},       {"leaf", "inter", false},      {"dsaleaf", "root", false},
        {"ecleaf", "dsaroot", false},
        // ECDSA with SHA-256 is not among the toolkit's algorithms.
        {"ecsha256", "ecsha256", false},
    };
    for (const TRow& r : rows) {
        TNode cert(Get(r.Cert).Der), issuer(Get(r.Issuer).Der);
        EXPECT_EQ(VerifyCertSignature(cert, issuer), r.Verifies) << r.Cert << " by " << r.Issuer;
        if (!r.Verifies) continue;
        // The oracle agrees.
        bool ok = false;
        // With -partial_chain, openssl accepts the given issuer as a trust anchor even when it is
        // not self-signed, so an intermediate issuer can stand alone.
        Cached("openssl verify -partial_chain -CAfile " + D + r.Issuer + ".pem " + D + r.Cert + ".pem", &ok);
        EXPECT_TRUE(ok) << r.Cert;
        // One flipped octet in the signed part, then in the signature.
        std::string der = Get(r.Cert).Der;
        // Offset 20 lies inside the signed TBS part, past its headers. Three octets before the end
        // lies inside the signature bits. A flip that breaks the DER parse leaves nothing to
        // verify, so it is skipped.
        for (size_t at : {size_t(20), der.size() - 3}) {
            std::string bad = der;
            bad[at] = static_cast<char>(bad[at] ^ 0x01);
            TNode tampered(bad);
            if (!tampered.P) continue;
            EXPECT_FALSE(VerifyCertSignature(tampered, issuer)) << r.Cert << " flipped at " << at;
        }
    }
    TX509AlgorithmIdentifier alg;
    TNode pss(Get("pss").Der);
    ASSERT_EQ(ExtractSignatureAlgorithm(pss, alg), 0);
    crypto::THashAlgorithm hash, mgf;
    int32_t kind = 0;
    // The kind and both hashes must match the pss row's -sigopt options, which set PSS padding
    // with SHA-256 for MGF1 and a salt of 32.
    ASSERT_TRUE(ExtractRSASignatureParams(alg, hash, mgf, kind));
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(hash, crypto::haSHA256);
    EXPECT_EQ(mgf, crypto::haSHA256);
}

TEST_F(ToolkitOpenSSL, IssuerRelationFollowsNamesKeyIdentifiersAndKeyUsage) {
    TNode root(Get("root").Der), inter(Get("inter").Der), leaf(Get("leaf").Der), signonly(Get("signonly").Der),
        crl(Get("crl").Der);
    // The first argument is the certificate and the second its candidate issuer. The self-signed
    // root issues itself.
    EXPECT_TRUE(IsIssuerOf(leaf, root));
    EXPECT_TRUE(IsIssuerOf(inter, root));
    EXPECT_TRUE(IsIssuerOf(root, root));
    EXPECT_FALSE(IsIssuerOf(root, leaf));
    EXPECT_FALSE(IsIssuerOf(leaf, inter));
    EXPECT_TRUE(VerifyIssuedBy(leaf, root));
    EXPECT_FALSE(VerifyIssuedBy(leaf, inter));
    // The CRL: issuer, extensions, signature.
    TX501Name issuer;
    EXPECT_EQ(ExtractCRLIssuerName(crl, issuer), 0);
    // The CRL issuer's commonName is expected upper-cased, although root's subject was made as
    // "Root CA".
    EXPECT_EQ(U8(issuer.commonName.Str), "ROOT CA");
    TX509Extension ext;
    // openssl ca writes the authority key identifier from crl_ext first, then the CRL number.
    // Asking for index 2 returns 1, meaning there is no such extension.
    ASSERT_EQ(ExtractCRLExtension(crl, 0, ext), 0);
    EXPECT_EQ(ext.ExtnID, "2.5.29.35");
    ASSERT_EQ(ExtractCRLExtension(crl, 1, ext), 0);
    EXPECT_EQ(ext.ExtnID, "2.5.29.20");
    EXPECT_EQ(ExtractCRLExtension(crl, 2, ext), 1);
    EXPECT_TRUE(IsCRLIssuerOf(crl, root));
    EXPECT_FALSE(IsCRLIssuerOf(crl, inter));
    EXPECT_TRUE(VerifyCRLSignature(crl, root));
    EXPECT_FALSE(VerifyCRLSignature(crl, inter));
    std::string bad = Get("crl").Der;
    // Five octets from the end lies inside the CRL's signature.
    bad[bad.size() - 5] ^= 0x10;
    TNode tampered(bad);
    EXPECT_FALSE(VerifyCRLSignature(tampered, root));
}

// The subjectPublicKeyInfo of a public key object.
std::string SPKIDer(const TX509PublicKey& Key) {
    // Absent parameters add nothing, so the algorithm SEQUENCE then holds only the OID.
    std::string params = Key.AlgorithmIdentifier.Parameters ? Key.AlgorithmIdentifier.Parameters->ToDER() : "";
    // For EC keys the BIT STRING holds the content octets of the stored point. For other families
    // it holds the DER of the key structure.
    std::string bits = Key.KeyFamily() == kfEC ? std::string(Key.PublicKey->Contents()) : Key.PublicKey->ToDER();
    return Seq({Seq({Oid(Key.AlgorithmIdentifier.Algorithm), params}), Bits(bits)});
}

TEST_F(ToolkitOpenSSL, PublicKeysComposeToTheCertificatesOwnInfo) {
    TNode rsa(Get("root").Der), dsa(Get("dsaroot").Der), ec(Get("ecroot").Der), ec384(Get("ec384").Der);
    TASN1Struct* spki = nullptr;
    pubkey::TIFPublicKey rk;
    ASSERT_EQ(ExtractCertRSAKey(rsa, rk, false), 0);
    TX509PublicKey info = TX509PublicKey::CreateRSA(rk);
    ASSERT_EQ(LocateSubjectPublicKeyInfo(rsa, spki), 0);
    EXPECT_EQ(Hex(SPKIDer(info)), Hex(spki->ToDER()));
    // The modulus is written as exactly as many bytes as its bits need, so a 1024-bit modulus
    // gives 128 bytes. This matches openssl's -modulus hex with no leading zero byte.
    std::string n((mpint::MPMSB(rk.N) + 7) / 8, '\0');
    mpint::MPIntToUBase256Buf(rk.N, n.data(), static_cast<uint32_t>(n.size()));
    EXPECT_EQ("Modulus=" + Hex(n), After(Ask("root", "-modulus"), ""));

    // The destructor frees what the extraction allocated, even when an ASSERT returns early.
    struct TDL : pubkey::TDLPublicKeyRecord {
        ~TDL() { pubkey::DLDeallocPublicKey(*this); }
    } dk;
    ASSERT_EQ(ExtractCertDLKey(dsa, dk), 0);
    EXPECT_EQ(pubkey::DLScheme(dk.Flags), pubkey::dlsDSA);
    info = TX509PublicKey::CreateDL(dk, true);
    ASSERT_EQ(LocateSubjectPublicKeyInfo(dsa, spki), 0);
    EXPECT_EQ(Hex(SPKIDer(info)), Hex(spki->ToDER()));
    // The DSA certificate's key is refused when read as a DH key.
    EXPECT_EQ(ExtractCertDHKey(dsa, dk), 8);

    // Freed the same way as TDL. ek is filled a second time below with the P-384 key.
    struct TEC : pubkey::TECPublicKeyRecord {
        ~TEC() { pubkey::ECDeallocPublicKey(*this); }
    } ek, ek2;
    ASSERT_EQ(ExtractCertECKey(ec, ek), 0);
    info = TX509PublicKey::CreateEC(ek);
    ASSERT_EQ(LocateSubjectPublicKeyInfo(ec, spki), 0);
    EXPECT_EQ(Hex(SPKIDer(info)), Hex(spki->ToDER()));
    // P-384 is read by its name and written with explicit parameters, which
    // read back to the same key and which openssl accepts.
    ASSERT_EQ(ExtractCertECKey(ec384, ek), 0);
    info = TX509PublicKey::CreateEC(ek);
    // A constructed parameter means an explicit curve SEQUENCE, not a named-curve OID.
    ASSERT_TRUE(info.AlgorithmIdentifier.Parameters->Constructed);
    ASSERT_EQ(info.GetECKey(ek2), 0);
    EXPECT_EQ(mpint::MPCompare(ek.W.X, ek2.W.X), 0);
    EXPECT_TRUE(mpint::ECCurvesEqual(ek.Curve, ek2.Curve));
    // Written to the scratch folder, not the shared PKI, because the file depends on this
    // process's output.
    std::string file = (Dir->Path / "explicit.der").string();
    WriteFile(file, SPKIDer(info));
    bool ok = false;
    std::string text = RunCommand("openssl pkey -pubin -inform DER -in " + file + " -noout -text", &ok);
    EXPECT_TRUE(ok);
    // openssl must read the explicit-parameter key back as a 384-bit key.
    EXPECT_NE(text.find("384 bit"), std::string::npos) << text;
}

}  // namespace
