// Key derivation and Finished values against libcrypto: its TLS 1.0 PRF for
// the TLS side, and the SSL 3.0 constructions rebuilt from its MD5 and SHA-1.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tls/TlsCipherSuites.h"
#include "tls/TlsKeyDerivation.h"

using namespace tls;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks TLS and SSL 3.0 key derivation against oracles built from libcrypto: its TLS1-PRF KDF
// with the MD5-SHA1 digest, HMAC for the empty-secret case, and MD5/SHA-1 for the SSL 3.0 rounds,
// pads and Finished forms. Inputs come from seeded mt19937 generators, so every run draws the same
// bytes. MakeParams fills a SecurityParameters with random master secret and randoms; each test
// then derives the expected bytes by concatenating fields in the order the construction needs and
// compares them with the code under test.
Bytes RandomBytes(std::mt19937& g, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(g());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

// libcrypto's TLS 1.0 PRF (MD5/SHA-1 split).
Bytes OraclePRF(const Bytes& secret, const std::string& label, const Bytes& seed, size_t n) {
    // The label is prepended to the seed here because the KDF takes them as one seed value.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    Bytes full = Cat({Str(label.c_str()), seed});
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("MD5-SHA1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, full.data(), full.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(n);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), n, params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

Bytes Md5(const Bytes& b) {
    Bytes d(16);
    MD5(b.data(), b.size(), d.data());
    return d;
}
Bytes Sha1(const Bytes& b) {
    Bytes d(20);
    SHA1(b.data(), b.size(), d.data());
    return d;
}

// Round i hashes i copies of byte 0x40+i ('A', 'BB', 'CCC') with the secret and seed by SHA-1,
// then MD5s the secret with that digest; each round adds 16 bytes, so n=17 runs two rounds and
// truncates to 17.
Bytes OracleSsl3Rounds(const Bytes& secret, const Bytes& seed, size_t n) {
    Bytes out;
    for (int i = 1; out.size() < n; ++i)
        out = Cat({out, Md5(Cat({secret, Sha1(Cat({Bytes(size_t(i), uint8_t(0x40 + i)), secret, seed}))}))});
    out.resize(n);
    return out;
}

// Outer hash of secret, pad2 (0x5C) and the inner hash of secret, pad1 (0x36) and data; pads are
// 48 bytes for MD5, 40 for SHA-1.
Bytes Ssl3Mac(const Bytes& secret, const Bytes& data, bool md5) {
    const size_t pad = md5 ? 48 : 40;
    auto H = md5 ? Md5 : Sha1;
    return H(Cat({secret, Bytes(pad, 0x5C), H(Cat({secret, Bytes(pad, 0x36), data}))}));
}

// Draws master secret, then client random, then server random from g; reordering would change
// every later draw in a test.
SecurityParameters MakeParams(std::mt19937& g, uint8_t bulk, uint8_t mac) {
    SecurityParameters p;
    p.BulkCipher = bulk;
    p.MacAlgorithm = mac;
    Bytes m = RandomBytes(g, 48), c = RandomBytes(g, 32), s = RandomBytes(g, 32);
    std::memcpy(p.MasterSecret, m.data(), 48);
    std::memcpy(p.ClientRandom, c.data(), 32);
    std::memcpy(p.ServerRandom, s.data(), 32);
    return p;
}

Bytes Field(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

TEST(TlsPrf, MatchesLibcryptoForOddEvenAndLongSecrets) {
    std::mt19937 g(7);
    for (size_t secretLen : {1u, 5u, 48u, 49u, 130u}) {
        for (size_t outLen : {0u, 1u, 12u, 16u, 20u, 104u, 200u}) {
            Bytes secret = RandomBytes(g, secretLen), seed = RandomBytes(g, 64);
            // One guard byte of 0xAA past outLen detects writes beyond the requested length.
            Bytes ours(outLen + 1, 0xAA);
            TlsPRF(secret.data(), int32_t(secretLen), "key expansion", seed.data(), 64, ours.data(), int32_t(outLen));
            EXPECT_EQ(ours[outLen], 0xAA) << "wrote past the output";
            ours.resize(outLen);
            // Zero-length output is only checked for the guard byte, not against the oracle.
            if (outLen) {
                EXPECT_EQ(ours, OraclePRF(secret, "key expansion", seed, outLen)) << secretLen << "/" << outLen;
            }
        }
    }
}

TEST(TlsPrf, MasterSecret) {
    std::mt19937 g(8);
    SecurityParameters p = MakeParams(g, bcAES128, macSHA1);
    Bytes pre = RandomBytes(g, 48);
    TlsMasterSecret(p, pre.data(), 48);
    // Master secret is PRF(pre-master, "master secret", client random + server random) for 48
    // bytes.
    EXPECT_EQ(Field(p.MasterSecret, 48),
              OraclePRF(pre, "master secret", Cat({Field(p.ClientRandom, 32), Field(p.ServerRandom, 32)}), 48));
}

TEST(TlsKeyBlock, SplitsThePrfOutputInOrder) {
    // M is the MAC secret length, K the key material length, F the final export key length (0 when
    // not exportable) and V the IV length. AES128/SHA1 needs 2*(20+16+16) = 104 block bytes;
    // exportable suites take no IVs from the block, so RC4_40/MD5 needs 2*(16+5) = 42.
    struct Case {
        uint8_t Bulk, Mac;
        int M, K, F, V;
    } Cases[] = {
        {bcAES128, macSHA1, 20, 16, 0, 16},  {bc3DES, macSHA1, 20, 24, 0, 8},  {bcRC4_128, macMD5, 16, 16, 0, 0},
        {bcRC4_40, macMD5, 16, 5, 16, 0},    {bcDES40, macSHA1, 20, 5, 8, 8},  {bcAES256, macSHA512, 64, 32, 0, 16},
        {bcHelix, macSHA1, 0, 32, 0, 0},     {bcNull, macSHA1, 20, 0, 0, 0},
    };
    std::mt19937 g(9);
    for (const Case& c : Cases) {
        SecurityParameters p = MakeParams(g, c.Bulk, c.Mac);
        KeyBlock k;
        ASSERT_TRUE(TlsKeyExpansion(p, k)) << int(c.Bulk);
        const Bytes cr = Field(p.ClientRandom, 32), sr = Field(p.ServerRandom, 32), ms = Field(p.MasterSecret, 48);
        const bool exp = c.F != 0;
        // Key expansion seeds with server random before client random, the reverse of the master
        // secret seed.
        Bytes block = OraclePRF(ms, "key expansion", Cat({sr, cr}), size_t(2 * (c.M + c.K + (exp ? 0 : c.V))));
        EXPECT_EQ(k.MacSecretLength, c.M);
        EXPECT_EQ(p.KeyMaterialLength, c.K);
        EXPECT_EQ(p.IsExportable, exp ? 1 : 0);
        EXPECT_EQ(Field(k.ClientWriteMacSecret, size_t(c.M)), Field(block.data(), size_t(c.M)));
        EXPECT_EQ(Field(k.ServerWriteMacSecret, size_t(c.M)), Field(block.data() + c.M, size_t(c.M)));
        // Raw client and server key material follow the two MAC secrets in the block.
        const Bytes ck = Field(block.data() + 2 * c.M, size_t(c.K)), sk = Field(block.data() + 2 * c.M + c.K, size_t(c.K));
        if (!exp) {
            EXPECT_EQ(k.KeyLength, c.K);
            EXPECT_EQ(Field(k.ClientWriteKey, size_t(c.K)), ck);
            EXPECT_EQ(Field(k.ServerWriteKey, size_t(c.K)), sk);
            EXPECT_EQ(Field(k.ClientWriteIV, size_t(c.V)), Field(block.data() + 2 * (c.M + c.K), size_t(c.V)));
            EXPECT_EQ(Field(k.ServerWriteIV, size_t(c.V)), Field(block.data() + 2 * (c.M + c.K) + c.V, size_t(c.V)));
        } else {
            EXPECT_EQ(k.KeyLength, c.F);
            // Exportable keys are stretched to F bytes by the PRF over the raw key, with client
            // random first.
            EXPECT_EQ(Field(k.ClientWriteKey, size_t(c.F)), OraclePRF(ck, "client write key", Cat({cr, sr}), size_t(c.F)));
            EXPECT_EQ(Field(k.ServerWriteKey, size_t(c.F)), OraclePRF(sk, "server write key", Cat({cr, sr}), size_t(c.F)));
            if (c.V) {
                // libcrypto will not take an empty secret: P_hash over an empty key by our own HMAC oracle.
                Bytes ivs(static_cast<size_t>(2 * c.V));
                Bytes seed = Cat({Str("IV block"), cr, sr});
                // P_MD5 and P_SHA1 with empty keys, XORed.
                auto phash = [&](const EVP_MD* md, size_t n) {
                    Bytes r, A = seed;
                    unsigned int len = 0;
                    uint8_t buf[64];
                    uint8_t empty = 0;
                    // A(1) is HMAC of the seed; each round outputs HMAC(A(i) + seed) and then
                    // advances A, the P_hash chain with an empty key.
                    HMAC(md, &empty, 0, A.data(), A.size(), buf, &len);
                    A.assign(buf, buf + len);
                    while (r.size() < n) {
                        Bytes in = Cat({A, seed});
                        HMAC(md, &empty, 0, in.data(), in.size(), buf, &len);
                        r.insert(r.end(), buf, buf + len);
                        HMAC(md, &empty, 0, A.data(), A.size(), buf, &len);
                        A.assign(buf, buf + len);
                    }
                    r.resize(n);
                    return r;
                };
                Bytes x = phash(EVP_md5(), ivs.size()), y = phash(EVP_sha1(), ivs.size());
                // XOR of P_MD5 and P_SHA1 is the TLS 1.0 PRF when both secret halves are empty;
                // the 2V bytes split client IV first, then server IV.
                for (size_t i = 0; i < ivs.size(); ++i) ivs[i] = uint8_t(x[i] ^ y[i]);
                EXPECT_EQ(Field(k.ClientWriteIV, size_t(c.V)), Field(ivs.data(), size_t(c.V)));
                EXPECT_EQ(Field(k.ServerWriteIV, size_t(c.V)), Field(ivs.data() + c.V, size_t(c.V)));
            }
        }
    }
}

TEST(TlsKeyBlock, UnknownCipherOrMacIsRefused) {
    std::mt19937 g(10);
    // A bulk cipher of bcCount and a MAC value of 9 each make key expansion fail.
    SecurityParameters p = MakeParams(g, bcCount, macSHA1);
    KeyBlock k;
    EXPECT_FALSE(TlsKeyExpansion(p, k));
    p.BulkCipher = bcAES128;
    p.MacAlgorithm = 9;
    EXPECT_FALSE(TlsKeyExpansion(p, k));
}

TEST(Ssl3KeyDerivation, RoundsMasterSecretAndKeyBlock) {
    std::mt19937 g(11);
    Bytes secret = RandomBytes(g, 48), seed = RandomBytes(g, 64);
    // Lengths cover part of one round, exactly one, one byte over, three rounds and a long block.
    for (int n : {1, 16, 17, 48, 104}) {
        Bytes out(static_cast<size_t>(n));
        Ssl3HashRounds(secret.data(), 48, seed.data(), 64, out.data(), n);
        EXPECT_EQ(out, OracleSsl3Rounds(secret, seed, size_t(n))) << n;
    }
    SecurityParameters p = MakeParams(g, bc3DES, macSHA1);
    Bytes pre = RandomBytes(g, 48);
    Ssl3MasterSecret(p, pre.data(), 48);
    const Bytes cr = Field(p.ClientRandom, 32), sr = Field(p.ServerRandom, 32);
    // SSL 3.0 master secret is three rounds (48 bytes) over the pre-master with client random then
    // server random.
    EXPECT_EQ(Field(p.MasterSecret, 48), OracleSsl3Rounds(pre, Cat({cr, sr}), 48));

    struct Case {
        uint8_t Bulk, Mac;
        int M, K, F, V;
    } Cases[] = {
        {bc3DES, macSHA1, 20, 24, 0, 8}, {bcRC4_128, macMD5, 16, 16, 0, 0}, {bcDES, macSHA1, 20, 8, 0, 8},
        {bcRC4_40, macMD5, 16, 5, 16, 0}, {bcDES40, macSHA1, 20, 5, 8, 8},
    };
    for (const Case& c : Cases) {
        SecurityParameters q = MakeParams(g, c.Bulk, c.Mac);
        KeyBlock k;
        ASSERT_TRUE(Ssl3KeyMaterial(q, k));
        const Bytes qc = Field(q.ClientRandom, 32), qs = Field(q.ServerRandom, 32), ms = Field(q.MasterSecret, 48);
        const bool exp = c.F != 0;
        // The SSL 3.0 key block also seeds with server random first.
        Bytes block = OracleSsl3Rounds(ms, Cat({qs, qc}), size_t(2 * (c.M + c.K + (exp ? 0 : c.V))));
        EXPECT_EQ(Field(k.ClientWriteMacSecret, size_t(c.M)), Field(block.data(), size_t(c.M)));
        EXPECT_EQ(Field(k.ServerWriteMacSecret, size_t(c.M)), Field(block.data() + c.M, size_t(c.M)));
        const Bytes ck = Field(block.data() + 2 * c.M, size_t(c.K)), sk = Field(block.data() + 2 * c.M + c.K, size_t(c.K));
        if (!exp) {
            EXPECT_EQ(Field(k.ClientWriteKey, size_t(c.K)), ck);
            EXPECT_EQ(Field(k.ServerWriteKey, size_t(c.K)), sk);
            EXPECT_EQ(Field(k.ClientWriteIV, size_t(c.V)), Field(block.data() + 2 * (c.M + c.K), size_t(c.V)));
        } else {
            EXPECT_EQ(k.KeyLength, c.F);
            // SSL 3.0 export keys are MD5 of raw key plus randoms, client first for the client key
            // and server first for the server key, truncated to F.
            EXPECT_EQ(Field(k.ClientWriteKey, size_t(c.F)), Field(Md5(Cat({ck, qc, qs})).data(), size_t(c.F)));
            EXPECT_EQ(Field(k.ServerWriteKey, size_t(c.F)), Field(Md5(Cat({sk, qs, qc})).data(), size_t(c.F)));
            if (c.V) {
                // Export IVs are MD5 of the two randoms alone, ordered by side, cut to V bytes.
                EXPECT_EQ(Field(k.ClientWriteIV, size_t(c.V)), Field(Md5(Cat({qc, qs})).data(), size_t(c.V)));
                EXPECT_EQ(Field(k.ServerWriteIV, size_t(c.V)), Field(Md5(Cat({qs, qc})).data(), size_t(c.V)));
            }
        }
    }
    // Ciphers and MACs SSL 3.0 cannot run are refused.
    for (auto [bulk, mac] : {std::pair{bcAES128, macSHA1}, std::pair{bc3DES, macSHA256}, std::pair{bcRC4_56, macSHA1}}) {
        SecurityParameters q = MakeParams(g, bulk, mac);
        KeyBlock k;
        EXPECT_FALSE(Ssl3KeyMaterial(q, k)) << int(bulk) << "/" << int(mac);
    }
}

TEST(Ssl3Pads, RecordMacAndOutputLength) {
    std::mt19937 g(12);
    Bytes secret = RandomBytes(g, 20), data = RandomBytes(g, 77);
    for (bool md5 : {true, false}) {
        auto h = crypto::HashClassOf(md5 ? crypto::haMD5 : crypto::haSHA1)->Create();
        // Pad1 seeds the hash with secret and pad1; the data is hashed by the caller between Pad1
        // and Pad2.
        ASSERT_TRUE(Ssl3HashPad1(secret.data(), 20, *h, false));
        h->HashData(data.data(), int64_t(data.size()));
        Bytes out(30, 0xAA);
        ASSERT_TRUE(Ssl3HashPad2(secret.data(), 20, *h, out.data(), 30));
        Bytes want = Ssl3Mac(secret, data, md5);
        // Output longer than the digest is expected zero-filled past 16 (MD5) or 20 (SHA-1) bytes.
        want.resize(30, 0);
        EXPECT_EQ(out, want) << md5;
    }
    auto h = crypto::HashClassOf(crypto::haSHA256)->Create();
    // A SHA-256 hash object is refused by Pad1.
    EXPECT_FALSE(Ssl3HashPad1(secret.data(), 20, *h, false));
}

TEST(Finished, BothVersionsWithAndWithoutAnOldStyleHello) {
    std::mt19937 g(13);
    SecurityParameters p = MakeParams(g, bcAES128, macSHA1);
    const Bytes ms = Field(p.MasterSecret, 48);
    THandshakeTranscript t;
    Bytes transcript;
    for (size_t n : {40u, 300u, 4u}) {
        Bytes m = RandomBytes(g, n);
        t.Messages.emplace_back(m.begin(), m.end());
        transcript = Cat({transcript, m});
    }
    for (bool withHello : {false, true}) {
        Bytes hashed = transcript;
        if (withHello) {
            Bytes body = RandomBytes(g, 50);
            // The old-style hello is stored with its 2-byte header, but only its 50-byte body is
            // hashed, ahead of the other messages.
            t.Ssl2Hello = Cat({Bytes{0x80, 50}, body});
            hashed = Cat({body, transcript});
        }
        for (bool client : {true, false}) {
            TSecret tls = TlsFinished(p, t, client);
            // TLS Finished: type 20, length 12, then PRF(master, label, MD5 + SHA-1 of the hashed
            // bytes) cut to 12.
            Bytes want = Cat({Bytes{20, 0, 0, 12},
                              OraclePRF(ms, client ? "client finished" : "server finished",
                                        Cat({Md5(hashed), Sha1(hashed)}), 12)});
            EXPECT_EQ(Bytes(tls.begin(), tls.end()), want) << withHello << client;

            TSecret ssl = Ssl3Finished(p, t, client);
            // SSL 3.0 hashes the sender marker after the messages and before the secret.
            Bytes sender = Str(client ? "CLNT" : "SRVR");
            // The secret and pad1 follow the messages: the hash is not restarted.
            auto fin = [&](bool md5) {
                const size_t pad = md5 ? 48 : 40;
                auto H = md5 ? Md5 : Sha1;
                return H(Cat({ms, Bytes(pad, 0x5C), H(Cat({hashed, sender, ms, Bytes(pad, 0x36)}))}));
            };
            // 0x24 is 36 bytes: the MD5 result (16) followed by the SHA-1 result (20).
            Bytes want3 = Cat({Bytes{20, 0, 0, 0x24}, fin(true), fin(false)});
            EXPECT_EQ(Bytes(ssl.begin(), ssl.end()), want3) << withHello << client;
        }
    }
    // An old-style hello that claims more than it carries is hashed only as far as it goes.
    t.Ssl2Hello = {0xFF, 0xFF, 1, 2, 3};
    // Even when the stored hello claims more bytes than it has, the TLS Finished is still 4 header
    // bytes plus 12.
    EXPECT_EQ(TlsFinished(p, t, true).size(), 16u);
}

}  // namespace
