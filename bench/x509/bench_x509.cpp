// Certificate work beside libcrypto in one run.
//   chain: a depth-3 RSA-2048 chain (root, intermediate, leaf) judged against
//          a store of 200 roots. Ours as the TLS client does it: a store of
//          collected certificates, whose further anchors are the roots, adds
//          the intermediate, verifies the leaf and is cleared again;
//          libcrypto's X509_verify_cert gets the intermediate as an
//          untrusted certificate.
//   CRL-check: a leaf checked against its CA's list of 10,000 entries.
//   cold-chain: a depth-3 chain with a list per CA, judged by a new store.
// Prints the summary table of speed ratios (ours relative to libcrypto).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asn1/Asn1.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"
#include "x509/PkixCert.h"
#include "x509/PkixCrl.h"
#include "x509/TrustedCertificates.h"

namespace {

EVP_PKEY* NewRSAKey(int Bits) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_CTX_set_rsa_keygen_bits(c, Bits);
    EVP_PKEY_keygen(c, &key);
    EVP_PKEY_CTX_free(c);
    return key;
}

void AddExt(X509* Cert, X509* Issuer, int Nid, const char* Value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, Issuer, Cert, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, Nid, Value);
    X509_add_ext(Cert, e, -1);
    X509_EXTENSION_free(e);
}

// A certificate for Key named CN, signed by IssuerKey under Issuer (itself when nil).
X509* MakeCert(const std::string& CN, EVP_PKEY* Key, X509* Issuer, EVP_PKEY* IssuerKey, bool CA, bool KeyIds,
               long Serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), Serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(CN.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(x, Issuer ? X509_get_subject_name(Issuer) : name);
    X509_set_pubkey(x, Key);
    X509* issuer = Issuer ? Issuer : x;
    AddExt(x, issuer, NID_basic_constraints, CA ? "critical,CA:TRUE" : "CA:FALSE");
    AddExt(x, issuer, NID_key_usage, CA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (KeyIds) {
        AddExt(x, issuer, NID_subject_key_identifier, "hash");
        AddExt(x, issuer, NID_authority_key_identifier, "keyid");
    }
    X509_sign(x, IssuerKey ? IssuerKey : Key, EVP_sha256());
    return x;
}

// The DER that libcrypto's encoder Encode gives for X.
template <class T>
std::string DerWith(const T* X, int (*Encode)(const T*, unsigned char**)) {
    unsigned char* p = nullptr;
    int n = Encode(X, &p);
    std::string der(reinterpret_cast<char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    return der;
}

std::string DerOf(X509* X) { return DerWith<X509>(X, i2d_X509); }

x509::TASN1NodeRef NodeOf(const std::string& Der) {
    asn1::TASN1Struct* n = nullptr;
    asn1::ASN1DecodeDER(Der, n);
    return x509::TASN1NodeRef(n);
}

// A list of Issuer signed with Key: Entries serials (spread over several
// octet lengths, from 100000 on) and the number Number.
X509_CRL* MakeCrl(X509* Issuer, EVP_PKEY* Key, int Entries, long Number) {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(Issuer));
    ASN1_TIME* t = ASN1_TIME_new();
    X509_gmtime_adj(t, -3600);
    X509_CRL_set1_lastUpdate(crl, t);
    for (int i = 0; i < Entries; ++i) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* s = ASN1_INTEGER_new();
        ASN1_INTEGER_set_int64(s, 100000 + static_cast<int64_t>(i) * 7919);
        X509_REVOKED_set_serialNumber(r, s);
        ASN1_INTEGER_free(s);
        X509_REVOKED_set_revocationDate(r, t);
        X509_CRL_add0_revoked(crl, r);
    }
    X509_gmtime_adj(t, 3600L * 24 * 7);
    X509_CRL_set1_nextUpdate(crl, t);
    ASN1_TIME_free(t);
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_INTEGER_set(number, Number);
    X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0);
    ASN1_INTEGER_free(number);
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, Key, EVP_sha256());
    return crl;
}

std::string DerOf(X509_CRL* Crl) { return DerWith<X509_CRL>(Crl, i2d_X509_CRL); }

// libcrypto's verdict on Leaf with the store and an untrusted intermediate (none when nil).
bool PeerVerifies(X509_STORE* Store, X509* Leaf, X509* Inter) {
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    if (Inter) sk_X509_push(untrusted, Inter);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, Store, Leaf, untrusted);
    bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    return ok;
}

// The fixture held by Slot, made on first use.
template <class T>
T& Made(std::unique_ptr<T>& Slot) {
    if (!Slot) Slot = std::make_unique<T>();
    return *Slot;
}

// Runs Once per iteration; a false answer ends the run with Error.
template <class F>
void RunEach(benchmark::State& St, F&& Once, const char* Error) {
    for (auto _ : St)
        if (!Once()) St.SkipWithError(Error);
}

// ---------------------------------------------------------------- the chain row

struct TChainFixture {
    static constexpr int kRoots = 200;
    X509_STORE* PeerStore = X509_STORE_new();
    X509 *Inter = nullptr, *Leaf = nullptr;
    std::vector<X509*> Roots;
    x509::TX509TrustedCertificates Ours, Collected;
    x509::TASN1NodeRef OurInter, OurLeaf;

    TChainFixture() {
        EVP_PKEY* rootKey = NewRSAKey(2048);
        EVP_PKEY* interKey = NewRSAKey(2048);
        EVP_PKEY* leafKey = NewRSAKey(2048);
        EVP_PKEY* fillerKey = NewRSAKey(2048);
        // The other roots share a key and carry no key identifiers, so that
        // their names alone tell them apart.
        for (int i = 0; i < kRoots - 1; ++i)
            Roots.push_back(MakeCert("Filler root " + std::to_string(i), fillerKey, nullptr, nullptr, true, false, i + 1));
        X509* root = MakeCert("Chain root", rootKey, nullptr, nullptr, true, true, 1000);
        Roots.insert(Roots.begin() + kRoots / 2, root);
        Inter = MakeCert("Chain intermediate", interKey, root, rootKey, true, true, 1001);
        Leaf = MakeCert("Chain leaf", leafKey, Inter, interKey, false, true, 1002);
        x509::TCertStatusCode status;
        for (X509* r : Roots) {
            X509_STORE_add_cert(PeerStore, r);
            Ours.AddCertificate(NodeOf(DerOf(r)).Get(), true, false, status);
        }
        Collected.SetTrustedCACertificates(&Ours);
        OurInter = NodeOf(DerOf(Inter));
        OurLeaf = NodeOf(DerOf(Leaf));
        for (EVP_PKEY* k : {rootKey, interKey, leafKey, fillerKey}) EVP_PKEY_free(k);
    }
    ~TChainFixture() {
        X509_STORE_free(PeerStore);
        for (X509* r : Roots) X509_free(r);
        X509_free(Inter);
        X509_free(Leaf);
    }
    bool OursOnce() {
        x509::TCertStatusCode added, verdict;
        Collected.AddCertificate(OurInter.Get(), false, false, added);
        Collected.VerifyCertificate(OurLeaf.Get(), false, false, verdict);
        Collected.Clear();
        return added == x509::crcOK && verdict == x509::crcOK;
    }
    bool PeerOnce() { return PeerVerifies(PeerStore, Leaf, Inter); }
};

std::unique_ptr<TChainFixture> Chain;
TChainFixture& ChainFixture() { return Made(Chain); }

void ChainOurs(benchmark::State& st) {
    TChainFixture& f = ChainFixture();
    if (f.Ours.CertCount() != TChainFixture::kRoots) st.SkipWithError("roots not stored");
    RunEach(st, [&] { return f.OursOnce(); }, "chain refused");
}

void ChainOpenSSL(benchmark::State& st) {
    TChainFixture& f = ChainFixture();
    RunEach(st, [&] { return f.PeerOnce(); }, "chain refused");
}

BENCHMARK(ChainOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChainOpenSSL)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- the CRL-check row

// A leaf (not listed) checked against its CA's list of 10,000 entries. Ours:
// the store that holds the CA and the list verifies the leaf (its path and
// the revocation look-up); libcrypto: X509_verify_cert with the list in its
// store and X509_V_FLAG_CRL_CHECK.
struct TCrlFixture {
    static constexpr int kEntries = 10000;
    X509_STORE* PeerStore = X509_STORE_new();
    X509 *Root = nullptr, *Leaf = nullptr;
    X509_CRL* Crl = nullptr;
    x509::TX509TrustedCertificates Ours;
    x509::TASN1NodeRef OurLeaf;
    bool Ready = false;

    TCrlFixture() {
        EVP_PKEY* rootKey = NewRSAKey(2048);
        EVP_PKEY* leafKey = NewRSAKey(2048);
        Root = MakeCert("CRL root", rootKey, nullptr, nullptr, true, true, 1);
        Leaf = MakeCert("CRL leaf", leafKey, Root, rootKey, false, true, 4242);
        Crl = MakeCrl(Root, rootKey, kEntries, 1);
        X509_STORE_add_cert(PeerStore, Root);
        X509_STORE_add_crl(PeerStore, Crl);
        X509_STORE_set_flags(PeerStore, X509_V_FLAG_CRL_CHECK);

        x509::TCertStatusCode status;
        Ours.AddCertificate(NodeOf(DerOf(Root)).Get(), true, false, status);
        Ours.AddCRL(NodeOf(DerOf(Crl)).Get(), status);
        Ready = status == x509::crcOK && Ours.CRLCount() == 1;
        OurLeaf = NodeOf(DerOf(Leaf));
        for (EVP_PKEY* k : {rootKey, leafKey}) EVP_PKEY_free(k);
    }
    ~TCrlFixture() {
        X509_STORE_free(PeerStore);
        X509_free(Root);
        X509_free(Leaf);
        X509_CRL_free(Crl);
    }
    bool OursOnce() {
        x509::TCertStatusCode verdict;
        Ours.VerifyCertificate(OurLeaf.Get(), false, false, verdict);
        return verdict == x509::crcOK;
    }
    bool PeerOnce() {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, PeerStore, Leaf, nullptr);
        bool ok = X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
        return ok;
    }
};

std::unique_ptr<TCrlFixture> CrlCheck;
TCrlFixture& CrlFixture() { return Made(CrlCheck); }

void CrlCheckOurs(benchmark::State& st) {
    TCrlFixture& f = CrlFixture();
    if (!f.Ready) st.SkipWithError("list not stored");
    for (auto _ : st)
        if (!f.OursOnce()) st.SkipWithError("leaf refused");
}

void CrlCheckOpenSSL(benchmark::State& st) {
    TCrlFixture& f = CrlFixture();
    for (auto _ : st)
        if (!f.PeerOnce()) st.SkipWithError("leaf refused");
}

BENCHMARK(CrlCheckOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(CrlCheckOpenSSL)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- the cold-chain row

// A depth-3 RSA-2048 chain whose root and intermediate each have a list of
// 50 entries, judged from nothing. Ours: a new store gets the root (trusted),
// the intermediate and both lists, then verifies the leaf; libcrypto:
// X509_verify_cert with the root and the lists in its store, the
// intermediate untrusted, and every list of the path checked.
struct TColdFixture {
    static constexpr int kEntries = 50;
    X509_STORE* PeerStore = X509_STORE_new();
    X509 *Root = nullptr, *Inter = nullptr, *Leaf = nullptr;
    X509_CRL *RootCrl = nullptr, *InterCrl = nullptr;
    x509::TASN1NodeRef OurRoot, OurInter, OurLeaf, OurRootCrl, OurInterCrl;

    TColdFixture() {
        EVP_PKEY* rootKey = NewRSAKey(2048);
        EVP_PKEY* interKey = NewRSAKey(2048);
        EVP_PKEY* leafKey = NewRSAKey(2048);
        Root = MakeCert("Cold root", rootKey, nullptr, nullptr, true, true, 1);
        Inter = MakeCert("Cold intermediate", interKey, Root, rootKey, true, true, 2);
        Leaf = MakeCert("Cold leaf", leafKey, Inter, interKey, false, true, 3);
        RootCrl = MakeCrl(Root, rootKey, kEntries, 1);
        InterCrl = MakeCrl(Inter, interKey, kEntries, 1);
        X509_STORE_add_cert(PeerStore, Root);
        X509_STORE_add_crl(PeerStore, RootCrl);
        X509_STORE_add_crl(PeerStore, InterCrl);
        X509_STORE_set_flags(PeerStore, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        OurRoot = NodeOf(DerOf(Root));
        OurInter = NodeOf(DerOf(Inter));
        OurLeaf = NodeOf(DerOf(Leaf));
        OurRootCrl = NodeOf(DerOf(RootCrl));
        OurInterCrl = NodeOf(DerOf(InterCrl));
        for (EVP_PKEY* k : {rootKey, interKey, leafKey}) EVP_PKEY_free(k);
    }
    ~TColdFixture() {
        X509_STORE_free(PeerStore);
        for (X509* x : {Root, Inter, Leaf}) X509_free(x);
        X509_CRL_free(RootCrl);
        X509_CRL_free(InterCrl);
    }
    bool OursOnce() {
        x509::TX509TrustedCertificates store;
        x509::TCertStatusCode root, inter, rootList, interList, verdict;
        store.AddCertificate(OurRoot.Get(), true, false, root);
        store.AddCertificate(OurInter.Get(), false, false, inter);
        store.AddCRL(OurRootCrl.Get(), rootList);
        store.AddCRL(OurInterCrl.Get(), interList);
        store.VerifyCertificate(OurLeaf.Get(), false, false, verdict);
        for (x509::TCertStatusCode s : {root, inter, rootList, interList, verdict})
            if (s != x509::crcOK) return false;
        return store.CRLCount() == 2;
    }
    bool PeerOnce() { return PeerVerifies(PeerStore, Leaf, Inter); }
};

std::unique_ptr<TColdFixture> Cold;
TColdFixture& ColdFixture() { return Made(Cold); }

// The fixture is made before the timed loop.
void ColdChainOurs(benchmark::State& st) {
    TColdFixture& f = ColdFixture();
    RunEach(st, [&] { return f.OursOnce(); }, "chain refused");
}

void ColdChainOpenSSL(benchmark::State& st) {
    TColdFixture& f = ColdFixture();
    RunEach(st, [&] { return f.PeerOnce(); }, "chain refused");
}

BENCHMARK(ColdChainOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(ColdChainOpenSSL)->Unit(benchmark::kMicrosecond);

// Processor time per iteration of every run, for the ratio table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    platform::SetMainThread();
    platform::TStartupList list;
    x509::RegisterCertStoreStartup(list);
    x509::RegisterCrlStartup(list);
    list.Initialize();
    platform::PumpUntilSettled(30000);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // One line per goal: add a row here with its two benchmarks.
    const struct {
        const char* Row;
        const char* Ours;
        const char* Peer;
    } rows[] = {
        {"chain", "ChainOurs", "ChainOpenSSL"},
        {"CRL-check", "CrlCheckOurs", "CrlCheckOpenSSL"},
        {"cold-chain", "ColdChainOurs", "ColdChainOpenSSL"},
    };
    std::printf("\n%-12s %12s %12s %8s\n", "row", "ours ops/s", "peer ops/s", "ratio");
    for (const auto& r : rows) {
        auto o = reporter.Times.find(r.Ours), p = reporter.Times.find(r.Peer);
        if (o == reporter.Times.end() || p == reporter.Times.end() || o->second <= 0 || p->second <= 0) continue;
        // Times are in the benchmarks' unit (microseconds).
        std::printf("%-12s %12.0f %12.0f %8.2f\n", r.Row, 1e6 / o->second, 1e6 / p->second, p->second / o->second);
    }
    benchmark::Shutdown();
    Chain.reset();
    CrlCheck.reset();
    Cold.reset();
    list.Finalize();
    return 0;
}
