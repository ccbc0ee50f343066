/*
 * Shared helpers of the cipher modules: the identifiers of the private arc, and the PCFB and
 * PipedPCFB loops. The loops run over any block cipher's EncryptBlock and EncryptBlockToDst and
 * keep their registers in caller buffers, so a stream continues across calls.
 */
#include "crypto/CxModes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace crypto::detail {

const char* PrivateOid(int Number) {
    // Built once on first use and never changed afterwards, so the returned pointers stay valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 256; ++i) v.push_back("1.3.6.1.4.1.12847.1." + std::to_string(i));
        return v;
    }();
    // at throws std::out_of_range outside 0..255; a negative Number converts to a huge index.
    return names.at(size_t(Number)).c_str();
}

void CryptPCFB(TBlockCipher& C, uint8_t* Reg, int32_t Bs, int32_t Ratio, uint8_t* P, int32_t Count,
               bool Decrypting) {
    // Example: Bs 8 with Ratio 0 or 8 gives 4-byte segments.
    const int32_t r = (Ratio >= 1 && Ratio < Bs) ? Ratio : Bs / 2;
    // Holds one segment; segments are shorter than Bs, so block sizes up to 32 fit.
    uint8_t c[32];
    for (int32_t i = 0; i < Count;) {
        const int32_t seg = std::min(r, Count - i);
        C.EncryptBlock(Reg);
        for (int32_t j = 0; j < seg; ++j) {
            const uint8_t in = P[i + j];
            const uint8_t out = in ^ Reg[j];
            c[j] = Decrypting ? in : out;
            P[i + j] = out;
        }
        std::memmove(Reg, Reg + seg, size_t(Bs - seg));
        std::memcpy(Reg + Bs - seg, c, size_t(seg));
        i += seg;
    }
    SecureWipe(c, sizeof c);
}

void CryptPipedPCFB(TBlockCipher& C, uint8_t* Area, int32_t Bs, uint8_t* P, int32_t Count, bool Decrypting) {
    uint8_t* r1 = Area;
    uint8_t* r2 = Area + Bs;
    uint8_t* t = Area + 2 * Bs;
    auto add = [Bs](uint8_t* Dst, const uint8_t* Src) {
        if (Bs == 16)
            Add128(Dst, Src);
        else
            Add64(Dst, Src);
    };
    // k holds one block: Bs is 8 or 16, matching the 64- and 128-bit sums.
    uint8_t k[16];
    int32_t i = 0;
    for (; i + Bs <= Count; i += Bs) {
        std::memcpy(k, r1, size_t(Bs));
        add(k, r2);
        C.EncryptBlockToDst(t, k);
        std::memcpy(k, r1, size_t(Bs));
        add(k, t);
        C.EncryptBlock(k);
        if (Decrypting) {
            std::memcpy(r2, P + i, size_t(Bs));
            XorBytes(P + i, k, Bs);
        } else {
            XorBytes(P + i, k, Bs);
            std::memcpy(r2, P + i, size_t(Bs));
        }
        std::memcpy(r1, t, size_t(Bs));
    }
    if (i < Count) {
        std::memcpy(k, r1, size_t(Bs));
        add(k, r2);
        C.EncryptBlockToDst(t, k);
        add(r1, t);
        C.EncryptBlock(r1);
        XorBytes(P + i, r1, Count - i);
    }
    SecureWipe(k, sizeof k);
}

}  // namespace crypto::detail
