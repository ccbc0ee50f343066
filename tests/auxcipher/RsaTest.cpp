// RSA with PKCS#1 v1.5 blocks: block and text sizes, round trips, key
// records, refusals, agreement with OpenSSL at the sizes it accepts and with
// an independent model at 128 bits.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

#include "OracleTools.h"
#include "auxcipher/AxBase64.h"
#include "auxcipher/AxErrors.h"
#include "auxcipher/AxRSA.h"

using namespace auxcipher;
using namespace axtest;

namespace {

// A 128-bit pair in the stored record form (modulus, exponent).
const char* const PrivateA = "302502105114e2b9551424707975dacb747f5f9c021100d5b6af8ab37ac602225ef7c1f3f82673";
// Rsa128 loads PrivateA as the private key and PublicA as the public key; the model test also
// passes them as hex arguments.
const char* const PublicA = "301602105114e2b9551424707975dacb747f5f9c02027d38";

void LoadRecord(TAxRSAKey& key, const std::string& hex) {
    const std::string bytes = Unhex(hex);
    key.LoadKeyFromStream(bytes);
}

// Every test built on this uses the same fixed 128-bit pair, so results do not depend on key
// generation.
std::unique_ptr<TAxRSA> Rsa128() {
    auto rsa = std::make_unique<TAxRSA>();
    rsa->SetKeySize(aks128);
    LoadRecord(*rsa->RsaPrivateKey, PrivateA);
    LoadRecord(*rsa->RsaPublicKey, PublicA);
    return rsa;
}

// Returns the message of a platform::Exception thrown by f, or "no failure"; exceptions of other
// types pass through.
std::string Failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return "no failure";
}

std::string Model() { return std::string(MARAVEL_SOURCE_DIR) + "/tests/auxcipher/rsa_model.py"; }

}  // namespace

TEST(AxRSA, TextSizesFollowTheBlocks) {
    auto rsa = Rsa128();
    const struct {
        size_t Plain, Cipher, Chars;
    } cases[] = {{0, 16, 24}, {1, 16, 24}, {5, 16, 24}, {6, 32, 44}, {10, 32, 44}, {11, 48, 64}};
    for (const auto& c : cases) {
        const std::string plain(c.Plain, 'p');
        std::string cipher;
        rsa->EncryptStream(plain, cipher);
        EXPECT_EQ(cipher.size(), c.Cipher) << c.Plain;
        EXPECT_EQ(rsa->EncryptText(plain).size(), c.Chars) << c.Plain;
        EXPECT_EQ(rsa->CipherSizeFor(int32_t(c.Plain)), int64_t(c.Cipher)) << c.Plain;
    }
    EXPECT_EQ(rsa->Version(), "2.07");
}

TEST(AxRSA, DecryptingGivesBackExactlyTheBytesAndPaddingVaries) {
    auto rsa = Rsa128();
    const unsigned start = 128;
    std::mt19937 rng(start);
    for (size_t len : {0u, 1u, 4u, 5u, 6u, 9u, 10u, 11u, 33u}) {
        std::string plain = RandomBytes(rng, len);
        // A zero byte inside the data checks that decryption neither stops at zeros nor strips
        // them.
        if (len > 2) plain[1] = '\0';
        const std::string a = rsa->EncryptText(plain), b = rsa->EncryptText(plain);
        EXPECT_EQ(rsa->DecryptText(a), plain) << "start " << start << " len " << len;
        EXPECT_EQ(rsa->DecryptText(b), plain) << "start " << start << " len " << len;
        // The random padding makes two encryptions of the same text differ, even for the empty
        // text.
        EXPECT_NE(a, b) << len;
    }
}

TEST(AxRSA, AgreesWithAnIndependentModelAt128Bits) {
    if (!HaveCommand("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    auto rsa = Rsa128();
    const unsigned start = 31337;
    std::mt19937 rng(start);
    for (size_t len : {0u, 5u, 7u, 12u}) {
        const std::string plain = RandomBytes(rng, len);
        std::string cipher, out;
        rsa->EncryptStream(plain, cipher);
        // The model gets a command, a key record in hex, the data in hex and the block size 16;
        // its first output line is the result in hex.
        ASSERT_EQ(axtest::Run("/usr/bin/python3 " + Model() + " decrypt " + PrivateA + " '" + Hex(cipher) + "' 16", &out), 0)
            << out;
        EXPECT_EQ(out.substr(0, out.find('\n')), Hex(plain)) << "start " << start << " len " << len;

        // The reverse direction: the model encrypts with the public record and this library
        // decrypts.
        ASSERT_EQ(axtest::Run("/usr/bin/python3 " + Model() + " encrypt " + PublicA + " '" + Hex(plain) + "' 16", &out), 0);
        std::string back;
        rsa->DecryptStream(Unhex(out.substr(0, out.find('\n'))), back);
        EXPECT_EQ(back, plain) << "start " << start << " len " << len;
    }
}

TEST(AxRSA, RefusesBrokenCipherTexts) {
    auto rsa = Rsa128();
    const std::string good = rsa->EncryptText("secret phrase");
    std::string blocks;
    Base64DecodeStream(good, blocks);
    std::string shortText, emptyBlocks;
    // The 13-byte phrase fills three blocks, 48 bytes; its first 20 bytes are one whole block and
    // part of another.
    Base64EncodeStream(blocks.substr(0, 20), shortText);
    const struct {
        std::string Text, Error;
    } cases[] = {
        {good.substr(0, 24) + "\r\n" + good.substr(24), "Invalid Base64 Character"},
        {good.substr(0, good.size() - 1), "Invalid Base64 Character"},
        {shortText, "RSA decoding error: Block too small"},
        {"", "RSA decoding error: Block too small"},
    };
    // A line break inside the text is refused as a bad character, as is a text one character
    // short; both short inputs fail on block size.
    for (const auto& c : cases) EXPECT_EQ(Failure([&] { rsa->DecryptText(c.Text); }), c.Error) << c.Text;
    // A block that decrypts to a number without the type byte on top.
    std::string zero(16, '\0');
    std::string zeroText;
    Base64EncodeStream(zero, zeroText);
    EXPECT_EQ(Failure([&] { rsa->DecryptText(zeroText); }), "RSA decoding error: Block too small");
}

// Files: a round trip of several blocks with zero bytes and a short last
// block; a damaged, truncated or missing input ends in a clear error and
// leaves the output file as it was.
TEST(AxRSA, FilesRoundTripAndDamagedInputFailsClearly) {
    auto rsa = Rsa128();
    TTempDir dir;
    const unsigned start = 4102;
    std::mt19937 rng(start);
    std::string plain = RandomBytes(rng, 1003);  // 200 blocks and 3 bytes
    // Zeros at the start, in the middle and at the very end must survive the round trip.
    plain[0] = plain[500] = plain[1002] = '\0';
    WriteFile(dir.File("plain"), plain);
    rsa->EncryptFile(dir.File("plain"), dir.File("cipher"));
    const std::string cipher = ReadFile(dir.File("cipher"));
    // 1003 bytes at 5 per block make 201 blocks of 16 bytes, 3216 in all, which CipherSizeFor must
    // predict.
    ASSERT_EQ(int64_t(cipher.size()), rsa->CipherSizeFor(int32_t(plain.size())));
    rsa->DecryptFile(dir.File("cipher"), dir.File("back"));
    EXPECT_EQ(ReadFile(dir.File("back")), plain) << "start " << start;
    // The same bytes as the stream operations give.
    std::string viaStream;
    // Decrypting the file's bytes as a stream shows files and streams share one format.
    rsa->DecryptStream(cipher, viaStream);
    EXPECT_EQ(viaStream, plain);

    std::string zeroedBlock = cipher;
    // Zeroes the third block, bytes 32 to 47, leaving the blocks around it intact.
    std::fill(zeroedBlock.begin() + 32, zeroedBlock.begin() + 48, '\0');
    const struct {
        const char* What;
        std::string Input;
        std::string Error;
    } cases[] = {
        {"truncated inside a block", cipher.substr(0, cipher.size() - 5), "RSA decoding error: Block too small"},
        {"empty", "", "RSA decoding error: Block too small"},
        {"a block of zeros", zeroedBlock, "RSA decoding error: Block too small"},
        {"plain text as cipher text", std::string(32, 'x'), ""},  // any decoding error
    };
    for (const auto& c : cases) {
        WriteFile(dir.File("damaged"), c.Input);
        // The output file is filled beforehand so the check below shows that a failed decrypt
        // leaves it untouched.
        WriteFile(dir.File("out"), "kept");
        const std::string error = Failure([&] { rsa->DecryptFile(dir.File("damaged"), dir.File("out")); });
        // An empty expected error accepts any message that begins with the decoding prefix; rfind
        // at position 0 is a prefix test.
        if (!c.Error.empty())
            EXPECT_EQ(error, c.Error) << c.What;
        else
            EXPECT_EQ(error.rfind("RSA decoding error: ", 0), 0u) << c.What << ": " << error;
        EXPECT_EQ(ReadFile(dir.File("out")), "kept") << c.What;
    }
    const std::string missing = dir.File("missing");
    EXPECT_EQ(Failure([&] { rsa->EncryptFile(missing, dir.File("out")); }), "Cannot open file \"" + missing + "\"");
    EXPECT_EQ(Failure([&] { rsa->DecryptFile(missing, dir.File("out")); }), "Cannot open file \"" + missing + "\"");
    const std::string noFolder = dir.File("no/such/folder");
    EXPECT_EQ(Failure([&] { rsa->EncryptFile(dir.File("plain"), noFolder); }), "Cannot create file \"" + noFolder + "\"");
}

TEST(AxRSA, KeyRecordsReadTheStoredForm) {
    TAxRSAKey key(aks128);
    // 00 before a byte above 128 is dropped; before 128 or less it is kept.
    LoadRecord(key, "300a" "020300817f" "0203008001");
    EXPECT_EQ(key.Modulus.ByteCount(), 2);
    EXPECT_EQ(key.Modulus.ByteAt(1), 0x81);
    EXPECT_EQ(key.Exponent.ByteCount(), 3);
    EXPECT_EQ(key.Exponent.ByteAt(1), 0x00);
    EXPECT_EQ(key.Exponent.ByteAt(2), 0x80);

    const struct {
        std::string Hex, Error;
    } bad[] = {
        {"3103020101020101", "Invalid RSA Key"},
        {"0403020101020101", "Invalid RSA Key"},
        {"30060201010301ff", "Invalid Asymmetric Key"},
        {"3006020101020501", "Invalid Asymmetric Key"},
        {"300402010102", "Invalid Asymmetric Key"},
        {"30", "Invalid Asymmetric Key"},
        {"", "Invalid Asymmetric Key"},
        {"3006028f000000000000", "Invalid Asymmetric Key"},
    };
    // Each bad record goes into a fresh key so one failed load cannot affect the next.
    for (const auto& c : bad) {
        TAxRSAKey k(aks128);
        EXPECT_EQ(Failure([&] { LoadRecord(k, c.Hex); }), c.Error) << c.Hex;
    }
    TAxRSAKey k(aks128);
    // A long run of 0x30 bytes is refused with the same message as a short record.
    EXPECT_EQ(Failure([&] { k.LoadKeyFromStream(std::string(4098, '\x30')); }), "Invalid Asymmetric Key");
}

TEST(AxRSA, KeyRecordsRoundTripWithLongLengthsAndPassPhrases) {
    auto rsa = std::make_unique<TAxRSA>();
    rsa->SetKeySize(aks256);
    rsa->GenerateKeyPair();
    std::string stored;
    rsa->RsaPrivateKey->StoreKeyToStream(stored);
    // 0x30 opens the record, as RecordOf below also writes it.
    EXPECT_EQ(stored[0], '\x30');
    TAxRSAKey plainCopy(aks256);
    plainCopy.LoadKeyFromStream(stored);
    EXPECT_EQ(plainCopy.Modulus.CompareWith(rsa->RsaPrivateKey->Modulus), 0);
    EXPECT_EQ(plainCopy.Exponent.CompareWith(rsa->RsaPrivateKey->Exponent), 0);

    // A long number needs the long length form, for the field and the record.
    TAxRSAKey big(aks1024);
    std::mt19937 rng(99);
    const std::string n = RandomBytes(rng, 200) + "\x01";
    big.Modulus.LoadBytes(n.data(), int32_t(n.size()));
    big.Exponent.LoadBytes("\x01\x01", 2);
    std::string bigStored;
    big.StoreKeyToStream(bigStored);
    // The record's second byte must be 0x81, the long form with one length byte, since a 201-byte
    // number makes the body longer than 127 bytes.
    EXPECT_EQ(uint8_t(bigStored[1]), 0x81);
    TAxRSAKey bigBack(aks1024);
    bigBack.LoadKeyFromStream(bigStored);
    EXPECT_EQ(bigBack.Modulus.CompareWith(big.Modulus), 0);

    TTempDir dir;
    rsa->RsaPublicKey->Passphrase = platform::TSecureBytes("open sesame");
    rsa->RsaPublicKey->StoreKeyToFile(dir.File("pub.key"));
    const std::string onDisk = ReadFile(dir.File("pub.key"));
    // The file is stored as a whole number of 8-byte blocks.
    EXPECT_EQ(onDisk.size() % 8, 0u);
    TAxRSAKey back(aks256);
    back.Passphrase = platform::TSecureBytes("open sesame");
    back.LoadKeyFromFile(dir.File("pub.key"));
    EXPECT_EQ(back.Modulus.CompareWith(rsa->RsaPublicKey->Modulus), 0);
    EXPECT_EQ(back.Exponent.CompareWith(rsa->RsaPublicKey->Exponent), 0);
    TAxRSAKey wrong(aks256);
    wrong.Passphrase = platform::TSecureBytes("open sesame!");
    // A passphrase off by one character must make the load fail.
    EXPECT_THROW(wrong.LoadKeyFromFile(dir.File("pub.key")), platform::Exception);
}

TEST(AxRSA, GeneratedPairsWorkAndAnAbortKeepsTheOldKeys) {
    auto rsa = Rsa128();
    // A freshly generated pair replaces the fixed one and must round-trip text.
    rsa->GenerateKeyPair();
    EXPECT_EQ(rsa->DecryptText(rsa->EncryptText("after generation")), "after generation");
    const std::string before = rsa->EncryptText("kept");
    int calls = 0;
    // Asks to stop on the second progress call; the count check below also shows no further calls
    // follow.
    rsa->OnProgress = [&](TAxRSA&, bool& abort) { abort = ++calls == 2; };
    EXPECT_EQ(Failure([&] { rsa->GenerateKeyPair(); }), "RSA key pair failure");
    EXPECT_EQ(calls, 2);
    // A text made with the pair from before the aborted run still decrypts, so the abort kept that
    // pair.
    EXPECT_EQ(rsa->DecryptText(before), "kept");
}

namespace {

struct TOpenSslKey {
    std::string Pem;
    std::string ModulusBe, PublicBe, PrivateBe;
};

// Fetches a named number of the key; BN_bn2bin writes it big-endian in the fewest bytes, with no
// sign byte.
std::string BnBytes(EVP_PKEY* pkey, const char* name) {
    BIGNUM* b = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &b);
    std::string s(size_t(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
    BN_free(b);
    return s;
}

// The stored record of (modulus, exponent) given big-endian magnitudes,
// built here from OpenSSL's numbers by reversing their bytes.
std::string RecordOf(std::string n, std::string e) {
    auto integer = [](std::string be) {
        // Reverses the big-endian bytes so the least significant comes first, then adds a zero
        // byte in front when that byte is above 128, the rule the loader follows in
        // KeyRecordsReadTheStoredForm.
        std::string le(be.rbegin(), be.rend());
        if (uint8_t(le[0]) > 128) le.insert(le.begin(), '\0');
        std::string f = "\x02";
        // A field under 128 bytes takes its length in one byte; a longer one takes 0x81 and one
        // byte, so fields stop at 255 bytes. A 128-byte modulus gets 02 81 80, or 02 81 81 with
        // the added zero byte.
        if (le.size() < 128) {
            f += char(le.size());
        } else {
            f += "\x81";
            f += char(le.size());
        }
        return f + le;
    };
    const std::string body = integer(n) + integer(e);
    std::string r = "\x30";
    // The record length uses the same forms, plus 0x82 with two big-endian length bytes once the
    // body reaches 256 bytes.
    if (body.size() < 128) {
        r += char(body.size());
    } else if (body.size() < 256) {
        r += "\x81";
        r += char(body.size());
    } else {
        r += "\x82";
        r += char(body.size() >> 8);
        r += char(body.size() & 0xFF);
    }
    return r + body;
}

}  // namespace

TEST(AxRSA, AgreesWithOpenSslPkeyutl) {
    if (!HaveCommand("openssl")) GTEST_SKIP() << "openssl command not installed";
    const struct {
        TAxAsymKeySize Size;
        int Bits;
    } sizes[] = {{aks512, 512}, {aks1024, 1024}};
    for (const auto& s : sizes) {
        TTempDir dir;
        // Generates a key and its public half as PEM files with the openssl command; n, e and d
        // are then read through the library.
        ASSERT_EQ(axtest::Run("openssl genrsa -out " + dir.File("k.pem") + " " + std::to_string(s.Bits) +
                              " 2>/dev/null && openssl rsa -in " + dir.File("k.pem") + " -pubout -out " +
                              dir.File("pub.pem") + " 2>/dev/null"),
                  0);
        FILE* f = fopen(dir.File("k.pem").c_str(), "r");
        ASSERT_NE(f, nullptr);
        EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        fclose(f);
        ASSERT_NE(pkey, nullptr);
        const std::string n = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_N), e = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_E),
                          d = BnBytes(pkey, OSSL_PKEY_PARAM_RSA_D);
        EVP_PKEY_free(pkey);

        // OpenSSL's own DER record (SEQUENCE of two INTEGERs with long
        // lengths) parses; read least significant first, its contents are
        // the big-endian numbers, with the sign byte dropped.
        ASSERT_EQ(axtest::Run("openssl rsa -in " + dir.File("k.pem") + " -RSAPublicKey_out -outform DER -out " +
                              dir.File("pub.der") + " 2>/dev/null"),
                  0);
        TAxRSAKey der(s.Size);
        der.LoadKeyFromStream(ReadFile(dir.File("pub.der")));
        std::string derModulus(n.size(), '\0');
        ASSERT_EQ(der.Modulus.ByteCount(), int32_t(n.size()));
        der.Modulus.StoreBytes(derModulus.data(), int32_t(n.size()));
        EXPECT_EQ(Hex(derModulus), Hex(n)) << s.Bits;

        TAxRSA rsa;
        rsa.SetKeySize(s.Size);
        // The public record is (n, e) and the private record (n, d), both built from OpenSSL's
        // numbers.
        rsa.RsaPublicKey->LoadKeyFromStream(RecordOf(n, e));
        rsa.RsaPrivateKey->LoadKeyFromStream(RecordOf(n, d));
        const int32_t block = CipherBlockSize(s.Size), plainBlock = PlainBlockSize(s.Size);

        std::mt19937 rng(uint32_t(s.Bits));
        // plainBlock + 7 bytes fill one block and part of a second, so two cipher blocks come out.
        const std::string plain = RandomBytes(rng, size_t(plainBlock + 7));
        std::string cipher;
        rsa.EncryptStream(plain, cipher);
        ASSERT_EQ(cipher.size(), size_t(2 * block));
        std::string recovered;
        for (int b = 0; b < 2; ++b) {
            std::string c = cipher.substr(size_t(b * block), size_t(block));
            // Our blocks hold the number least significant byte first and OpenSSL's most
            // significant first, so each block is reversed before openssl decrypts it and each
            // result is reversed back.
            std::reverse(c.begin(), c.end());
            WriteFile(dir.File("c"), c);
            ASSERT_EQ(axtest::Run("openssl pkeyutl -decrypt -inkey " + dir.File("k.pem") +
                                  " -pkeyopt rsa_padding_mode:pkcs1 -in " + dir.File("c") + " -out " +
                                  dir.File("p") + " 2>/dev/null"),
                      0)
                << s.Bits << " block " << b;
            std::string p = ReadFile(dir.File("p"));
            std::reverse(p.begin(), p.end());
            recovered += p;
        }
        EXPECT_EQ(Hex(recovered), Hex(plain)) << s.Bits;

        // The other way: OpenSSL encrypts the reversed data, we decrypt.
        std::string chunk = plain.substr(0, size_t(plainBlock));
        std::string reversed(chunk.rbegin(), chunk.rend());
        WriteFile(dir.File("q"), reversed);
        ASSERT_EQ(axtest::Run("openssl pkeyutl -encrypt -pubin -inkey " + dir.File("pub.pem") +
                              " -pkeyopt rsa_padding_mode:pkcs1 -in " + dir.File("q") + " -out " + dir.File("qc") +
                              " 2>/dev/null"),
                  0);
        std::string qc = ReadFile(dir.File("qc"));
        std::reverse(qc.begin(), qc.end());
        std::string back;
        rsa.DecryptStream(qc, back);
        EXPECT_EQ(Hex(back), Hex(chunk)) << s.Bits;
    }
}

TEST(AxRSA, HostileBytesAreRefusedCleanly) {
    // Random and mutated inputs for every decoder of outside bytes: only the
    // library's errors may come out, and nothing is read out of bounds.
    auto rsa = Rsa128();
    const std::string record = Unhex(PrivateA);
    const std::string text = rsa->EncryptText("hostile");
    const unsigned start = 666;
    std::mt19937 rng(start);
    for (int i = 0; i < 400; ++i) {
        std::string r = record, t = text;
        // One to four changes per round: any byte of the record, and characters of the text
        // replaced from a set of Base64 symbols, padding, a line break and a comma.
        for (int k = 0; k < 1 + int(rng() % 4); ++k) {
            r[rng() % r.size()] = char(rng());
            t[rng() % t.size()] = "+/=A\n,"[rng() % 6];
        }
        // The record is then cut to a random length from zero to its full size.
        r.resize(rng() % (r.size() + 1));
        const std::string noise = RandomBytes(rng, rng() % 64);
        TAxRSAKey key(aks128);
        // Only EAxError is caught, so any other exception escapes and fails the test.
        for (const std::string& bytes : {r, noise}) {
            try {
                key.LoadKeyFromStream(bytes);
            } catch (const EAxError&) {
            }
        }
        for (const std::string& in : {t, noise}) {
            try {
                rsa->DecryptText(in);
            } catch (const EAxError&) {
            }
            std::string out;
            try {
                rsa->DecryptStream(in, out);
            } catch (const EAxError&) {
            }
        }
    }
    // Prints the seed so a failing run can be repeated.
    SUCCEED() << "start " << start;
}
