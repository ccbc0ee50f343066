#pragma once
// One runner for the published vector files of the block ciphers: every
// record is run once whole and once in random pieces (whole blocks for the
// block modes), decrypting the [DECRYPT] records.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "tests/crypto/CipherTestSupport.h"

namespace cryptotest {

// Feeds d to f in pieces of random sizes (multiples of Unit).
inline void InPieces(std::mt19937& rng, Bytes& d, int32_t Unit, const std::function<void(uint8_t*, int32_t)>& f) {
    size_t i = 0;
    while (i < d.size()) {
        size_t n = size_t(Unit) * (1 + rng() % 5);
        if (Unit == 1 && rng() % 3 == 0) n = 0;  // empty calls change nothing
        n = std::min(n, d.size() - i);
        f(d.data() + i, int32_t(n));
        i += n;
    }
}

// What F raised: the message, with the module for a consistency check, or
// "no failure".
inline std::string FailureText(const std::function<void()>& F) {
    try {
        F();
    } catch (const platform::EAssertionFailed& e) {
        return e.AssertMessage() + " (" + e.Module() + ")";
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return "no failure";
}

struct TVectorFile {
    std::string Path;
    crypto::TCipherClass Class;
    int32_t Ratio = 0;  // mode ratio to set after creation (0: the class's own)
};

// Runs every record of the file; the key comes from Key(record). Returns the
// number of records run.
inline int RunVectorFile(const TVectorFile& F, const std::function<Bytes(const Record&)>& Key, unsigned Seed) {
    std::mt19937 rng(Seed);
    int run = 0;
    const int32_t bs = F.Class->BlockSize();
    const uint8_t m = F.Class->Mode();
    const int32_t unit = (m == crypto::cmECB || m == crypto::cmCBC || m == crypto::cmABC) ? bs : 1;
    for (const Record& r : ReadRecords(F.Path)) {
        if (!r.Has("PLAINTEXT") || !r.Has("CIPHERTEXT")) continue;
        const bool decrypt = r.Section == "[DECRYPT]";
        const Bytes key = Key(r);
        const Bytes iv = r.Has("IV") ? r.Bin("IV") : Bytes();
        const Bytes in = decrypt ? r.Bin("CIPHERTEXT") : r.Bin("PLAINTEXT");
        const Bytes want = decrypt ? r.Bin("PLAINTEXT") : r.Bin("CIPHERTEXT");
        for (bool pieces : {false, true}) {
            auto c = Make(F.Class, key, iv);
            auto* b = static_cast<crypto::TBlockCipher*>(c.get());
            if (F.Ratio) b->SetModeRatio(F.Ratio);
            Bytes d = in;
            auto step = [&](uint8_t* p, int32_t n) {
                if (decrypt)
                    c->Decrypt(p, n);
                else
                    c->Encrypt(p, n);
            };
            if (pieces)
                InPieces(rng, d, unit, step);
            else
                step(d.data(), int32_t(d.size()));
            EXPECT_EQ(ToHex(d), ToHex(want)) << F.Path << " line " << r.Line << (pieces ? " in pieces" : "")
                                             << " seed " << Seed;
        }
        ++run;
    }
    return run;
}

}  // namespace cryptotest
