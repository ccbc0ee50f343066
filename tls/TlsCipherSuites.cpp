/*
 * Maps two-byte TLS cipher-suite codes to key-exchange, signature, bulk-cipher and MAC ids, and
 * builds display names from them. Codes with high byte 0 are looked up in a fixed table. Codes
 * with high byte 0xFF are decoded arithmetically from the low byte. DecodeCipherSuite tries the
 * table first. The bulk table and both name tables are indexed directly by id, so their row order
 * must follow the bulk and MAC enums.
 */
#include "tls/TlsCipherSuites.h"

#include <cstdio>

namespace tls {

namespace {

using F = TCipherFamily;
using T = TCipherType;

// One row per bulk id in enum order, with fields as in TBulkCipherInfo. The export rows take 5 or
// 7 key octets and expand them to 16 (RC4) or 8 (DES). Counter-mode rows are typed as stream
// ciphers even though their IV is a block's size.
const TBulkCipherInfo kBulk[bcCount] = {
    {F::cfNone, 0, 0, 0, T::ctNone, false, false, true},
    {F::cfArc4, 16, 0, 0, T::ctStream, false, false, true},
    {F::cfArc4, 5, 16, 0, T::ctStream, false, true, true},
    {F::cfArc4, 7, 16, 0, T::ctStream, false, true, false},
    {F::cfDes, 8, 0, 8, T::ctBlock, false, false, true},
    {F::cfDes, 24, 0, 8, T::ctBlock, false, false, true},
    {F::cfDes, 5, 8, 8, T::ctBlock, false, true, true},
    {F::cfDes, 7, 8, 8, T::ctBlock, false, true, false},
    {F::cfAes, 16, 0, 16, T::ctBlock, false, false, false},
    {F::cfAes, 32, 0, 16, T::ctBlock, false, false, false},
    {F::cfAes, 24, 0, 16, T::ctBlock, false, false, false},
    {F::cfAes, 16, 0, 16, T::ctStream, true, false, false},
    {F::cfAes, 24, 0, 16, T::ctStream, true, false, false},
    {F::cfAes, 32, 0, 16, T::ctStream, true, false, false},
    {F::cfTwoFish, 16, 0, 16, T::ctBlock, false, false, false},
    {F::cfTwoFish, 24, 0, 16, T::ctBlock, false, false, false},
    {F::cfTwoFish, 32, 0, 16, T::ctBlock, false, false, false},
    {F::cfTwoFish, 16, 0, 16, T::ctStream, true, false, false},
    {F::cfTwoFish, 24, 0, 16, T::ctStream, true, false, false},
    {F::cfTwoFish, 32, 0, 16, T::ctStream, true, false, false},
    {F::cfBlowFish, 16, 0, 8, T::ctBlock, false, false, false},
    {F::cfBlowFish, 16, 0, 8, T::ctStream, true, false, false},
    {F::cfHelix, 32, 0, 0, T::ctStream, false, false, false},
};

// A row of the high-byte-0 table: the low code byte and the key-exchange, signature, bulk and MAC
// ids it stands for.
struct TStandardSuite {
    uint8_t Lo, Kx, Sig, Bulk, Mac;
};

// Searched linearly, and the first match wins. Unlisted low bytes such as 0x06, 0x07 or 0x3B do
// not decode.
const TStandardSuite kStandard[] = {
    {0x00, kxNone, sigAnon, bcNull, macSHA1},
    {0x01, kxRSA, sigRSA, bcNull, macMD5},
    {0x02, kxRSA, sigRSA, bcNull, macSHA1},
    {0x03, kxRSAExport, sigRSA, bcRC4_40, macMD5},
    {0x04, kxRSA, sigRSA, bcRC4_128, macMD5},
    {0x05, kxRSA, sigRSA, bcRC4_128, macSHA1},
    {0x08, kxRSAExport, sigRSA, bcDES40, macSHA1},
    {0x09, kxRSA, sigRSA, bcDES, macSHA1},
    {0x0A, kxRSA, sigRSA, bc3DES, macSHA1},
    {0x0B, kxDH, sigDSS, bcDES40, macSHA1},
    {0x0C, kxDH, sigDSS, bcDES, macSHA1},
    {0x0D, kxDH, sigDSS, bc3DES, macSHA1},
    {0x0E, kxDH, sigRSA, bcDES40, macSHA1},
    {0x0F, kxDH, sigRSA, bcDES, macSHA1},
    {0x10, kxDH, sigRSA, bc3DES, macSHA1},
    {0x11, kxDHEExport, sigDSS, bcDES40, macSHA1},
    {0x12, kxDHE, sigDSS, bcDES, macSHA1},
    {0x13, kxDHE, sigDSS, bc3DES, macSHA1},
    {0x14, kxDHEExport, sigRSA, bcDES40, macSHA1},
    {0x15, kxDHE, sigRSA, bcDES, macSHA1},
    {0x16, kxDHE, sigRSA, bc3DES, macSHA1},
    {0x17, kxDH, sigAnon, bcRC4_40, macMD5},
    {0x18, kxDH, sigAnon, bcRC4_128, macMD5},
    {0x19, kxDH, sigAnon, bcDES40, macSHA1},
    {0x1A, kxDH, sigAnon, bcDES, macSHA1},
    {0x1B, kxDH, sigAnon, bc3DES, macSHA1},
    {0x2F, kxRSA, sigRSA, bcAES128, macSHA1},
    {0x30, kxDH, sigDSS, bcAES128, macSHA1},
    {0x31, kxDH, sigRSA, bcAES128, macSHA1},
    {0x32, kxDHE, sigDSS, bcAES128, macSHA1},
    {0x33, kxDHE, sigRSA, bcAES128, macSHA1},
    {0x34, kxDH, sigAnon, bcAES128, macSHA1},
    {0x35, kxRSA, sigRSA, bcAES256, macSHA1},
    {0x36, kxDH, sigDSS, bcAES256, macSHA1},
    {0x37, kxDH, sigRSA, bcAES256, macSHA1},
    {0x38, kxDHE, sigDSS, bcAES256, macSHA1},
    {0x39, kxDHE, sigRSA, bcAES256, macSHA1},
    {0x3A, kxDH, sigAnon, bcAES256, macSHA1},
    {0x48, kxECDH, sigECDSA, bcRC4_128, macSHA1},
    {0x49, kxECDH, sigECDSA, bcDES, macSHA1},
    {0x4A, kxECDH, sigECDSA, bc3DES, macSHA1},
    {0x4B, kxECDH, sigECDSA, bcAES128, macSHA1},
    {0x4C, kxECDH, sigECDSA, bcAES256, macSHA1},
    {0x4E, kxECDH, sigRSA, bcRC4_128, macSHA1},
    {0x4F, kxECDH, sigRSA, bcDES, macSHA1},
    {0x50, kxECDH, sigRSA, bc3DES, macSHA1},
    {0x51, kxECDH, sigRSA, bcAES128, macSHA1},
    {0x52, kxECDH, sigRSA, bcAES256, macSHA1},
    {0x56, kxECDH, sigAnon, bcRC4_128, macSHA1},
    {0x57, kxECDH, sigAnon, bcDES, macSHA1},
    {0x58, kxECDH, sigAnon, bc3DES, macSHA1},
    {0x62, kxRSAExport1024, sigRSA, bcDES56, macSHA1},
    {0x63, kxDHEExport1024, sigDSS, bcDES56, macSHA1},
    {0x64, kxRSAExport1024, sigRSA, bcRC4_56, macSHA1},
    {0x65, kxDHEExport1024, sigDSS, bcRC4_56, macSHA1},
    {0x66, kxDHE, sigDSS, bcRC4_128, macSHA1},
};

// Every name but Helix's ends in an underscore, because CipherSuiteName appends the MAC name and
// Helix gets none.
const char* const kCipherNames[bcCount] = {
    "WITH_NULL_",           "WITH_RC4_128_",         "EXPORT_WITH_RC4_40_",   "EXPORT1024_WITH_RC4_56_",
    "WITH_DES_CBC_",        "WITH_3DES_EDE_CBC_",    "EXPORT_WITH_DES_CBC_",  "EXPORT1024_WITH_DES_CBC_",
    "WITH_AES_128_CBC_",    "WITH_AES_256_CBC_",     "WITH_AES_192_CBC_",     "WITH_AES_128_CTR_",
    "WITH_AES_192_CTR_",    "WITH_AES_256_CTR_",     "WITH_TWOFISH_128_CBC_", "WITH_TWOFISH_192_CBC_",
    "WITH_TWOFISH_256_CBC_", "WITH_TWOFISH_128_CTR_", "WITH_TWOFISH_192_CTR_", "WITH_TWOFISH_256_CTR_",
    "WITH_BLOWFISH_128_CBC_", "WITH_BLOWFISH_128_CTR_", "WITH_HELIX_128",
};

const char* const kMacNames[] = {"SHA", "MD5", "RIPEMD160", "SHA256", "SHA384", "SHA512"};

// A key-exchange and signature pair with no name here, such as ECDH with DSS, yields an empty
// prefix, so the name runs straight from the "TLS_" prefix to the cipher.
const char* KeyExchangeName(uint8_t Kx, uint8_t Sig) {
    switch (Kx) {
        case kxNone:
            return "NULL_";
        case kxRSA:
        case kxRSAExport:
        case kxRSAExport1024:
            return "RSA_";
        case kxDH:
            return Sig == sigAnon ? "DH_anon_" : Sig == sigRSA ? "DH_RSA_" : Sig == sigDSS ? "DH_DSS_" : "";
        case kxDHE:
        case kxDHEExport:
        case kxDHEExport1024:
            return Sig == sigRSA ? "DHE_RSA_" : Sig == sigDSS ? "DHE_DSS_" : Sig == sigECDSA ? "DHE_ECDSA_" : "";
        case kxECDH:
            return Sig == sigRSA ? "ECDH_RSA_" : Sig == sigECDSA ? "ECDH_ECDSA_" : "";
        case kxECDHE:
            return Sig == sigRSA     ? "ECDHE_RSA_"
                   : Sig == sigDSS   ? "ECDHE_DSS_"
                   : Sig == sigECDSA ? "ECDHE_ECDSA_"
                                     : "";
        default:
            return "";
    }
}

}  // namespace

// Ids at or above bcCount get nullptr, so callers must check before dereferencing.
const TBulkCipherInfo* BulkCipherInfo(uint8_t Bulk) noexcept { return Bulk < bcCount ? &kBulk[Bulk] : nullptr; }

int32_t MacLength(uint8_t Mac) noexcept {
    // Digest sizes in MAC-id order: SHA-1 20, MD5 16, RIPEMD-160 20, SHA-256 32, SHA-384 48,
    // SHA-512 64.
    static const int32_t kLen[] = {20, 16, 20, 32, 48, 64};
    return Mac < 6 ? kLen[Mac] : 0;
}

bool DecodeStandardCipherSuite(uint8_t Hi, uint8_t Lo, uint8_t& Bulk, uint8_t& Mac, uint8_t& Kx,
                               uint8_t& Sig) noexcept {
    if (Hi != 0) return false;
    for (const TStandardSuite& S : kStandard) {
        if (S.Lo != Lo) continue;
        Bulk = S.Bulk;
        Mac = S.Mac;
        Kx = S.Kx;
        Sig = S.Sig;
        return true;
    }
    return false;
}

bool DecodePrivateCipherSuite(uint8_t Hi, uint8_t Lo, uint8_t& Bulk, uint8_t& Mac, uint8_t& Kx,
                              uint8_t& Sig) noexcept {
    // 0xFF,0xFF is left undecoded. 0xFC to 0xFE are the three Helix suites, and 0x00 to 0xFB
    // follow the arithmetic rule below.
    if (Hi != 0xFF || Lo == 0xFF) return false;
    if (Lo >= 0xFC) {
        static const uint8_t kKx[] = {kxDHE, kxDHE, kxECDHE};
        static const uint8_t kSig[] = {sigRSA, sigDSS, sigECDSA};
        // Lo - 0xFC is 0, 1 or 2, giving DHE with RSA, DHE with DSS, or ECDHE with ECDSA.
        Kx = kKx[Lo - 0xFC];
        Sig = kSig[Lo - 0xFC];
        Bulk = bcHelix;
        Mac = macSHA1;  // ignored: Helix authenticates by itself
        return true;
    }
    static const uint8_t kSigs[] = {sigRSA, sigDSS, sigECDSA};
    static const uint8_t kCbc[] = {bcAES128, bcAES192, bcAES256, bcTwoFish128, bcTwoFish192, bcTwoFish256,
                                   bcBlowFish128};
    static const uint8_t kCtr[] = {bcAES128CTR, bcAES192CTR, bcAES256CTR, bcTwoFish128CTR, bcTwoFish192CTR,
                                   bcTwoFish256CTR, bcBlowFish128CTR};
    // The low bit picks DHE or ECDHE. The rest, x = Lo >> 1 in 0..125, is a mixed-radix number:
    // signature x % 3, MAC group (x / 3) % 3, and cipher q = x / 9 in 0..13. Values q 0..6 index
    // the CBC list and 7..13 the same ciphers in counter mode. Example 0x2B: it is odd, so ECDHE;
    // x = 21; signature 0 is RSA; group 7 % 3 = 1 is RIPEMD-160; q = 2 is AES-256 CBC.
    Kx = (Lo & 1) ? kxECDHE : kxDHE;
    const int x = Lo >> 1;
    Sig = kSigs[x % 3];
    const int m = (x / 3) % 3;
    const int q = x / 9;
    const int r = q % 7;
    Bulk = q < 7 ? kCbc[r] : kCtr[r];
    // In group 2 the hash follows the key size: the 192-bit ciphers (r 1 and 4) get SHA-384, the
    // 256-bit ones (r 2 and 5) get SHA-512, and the 128-bit ones get SHA-256.
    if (m == 0)
        Mac = macSHA1;
    else if (m == 1)
        Mac = macRipeMD160;
    else
        Mac = (r == 1 || r == 4) ? macSHA384 : (r == 2 || r == 5) ? macSHA512 : macSHA256;
    return true;
}

bool DecodeCipherSuite(uint8_t Hi, uint8_t Lo, uint8_t& Bulk, uint8_t& Mac, uint8_t& Kx, uint8_t& Sig) noexcept {
    // The standard decoder rejects every high byte but 0, and the private decoder rejects every
    // high byte but 0xFF.
    return DecodeStandardCipherSuite(Hi, Lo, Bulk, Mac, Kx, Sig) || DecodePrivateCipherSuite(Hi, Lo, Bulk, Mac, Kx, Sig);
}

std::string CipherSuiteName(uint8_t Hi, uint8_t Lo) {
    uint8_t Bulk = 0, Mac = 0, Kx = 0, Sig = 0;
    std::string Name;
    if (DecodeCipherSuite(Hi, Lo, Bulk, Mac, Kx, Sig)) {
        // Private codes get the "X_TLS_" prefix, so 0xFF,0x2B reads
        // "X_TLS_ECDHE_RSA_WITH_AES_256_CBC_RIPEMD160 (ff,2b)".
        Name = Hi < 255 ? "TLS_" : "X_TLS_";
        Name += KeyExchangeName(Kx, Sig);
        Name += kCipherNames[Bulk];
        // No MAC name for Helix, since the decoder's SHA-1 for it is only a placeholder.
        if (Bulk != bcHelix && Mac < 6) Name += kMacNames[Mac];
    } else {
        Name = "unknown";
    }
    char Codes[16];
    // Codes print as unpadded lower-case hex, such as " (0,a)". The longest, " (ff,ff)", fits the
    // 16-octet buffer.
    std::snprintf(Codes, sizeof Codes, " (%x,%x)", Hi, Lo);
    return Name + Codes;
}

}  // namespace tls
