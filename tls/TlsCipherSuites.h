// The cipher-suite catalogue: two-byte suite codes decoded into key exchange,
// signature, bulk cipher and MAC ids, the sizes of each bulk cipher, and the
// names shown in option lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tls {

// Key exchange ids.
enum : uint8_t {
    kxNone = 0,
    kxRSA = 1,
    kxDH = 2,
    kxDHE = 3,
    kxRSAExport = 4,
    kxDHEExport = 5,
    kxRSAExport1024 = 6,
    kxDHEExport1024 = 7,
    kxECDH = 8,
    kxECDHE = 9,
};

// Signature ids.
enum : uint8_t { sigAnon = 0, sigRSA = 1, sigDSS = 2, sigECDSA = 3 };

// MAC ids follow the hash algorithm numbering of the crypto library.
enum : uint8_t { macSHA1 = 0, macMD5 = 1, macRipeMD160 = 2, macSHA256 = 3, macSHA384 = 4, macSHA512 = 5 };

// Bulk cipher ids.
enum : uint8_t {
    bcNull = 0,
    bcRC4_128 = 1,
    bcRC4_40 = 2,
    bcRC4_56 = 3,
    bcDES = 4,
    bc3DES = 5,
    bcDES40 = 6,
    bcDES56 = 7,
    bcAES128 = 8,
    bcAES256 = 9,
    bcAES192 = 10,
    bcAES128CTR = 11,
    bcAES192CTR = 12,
    bcAES256CTR = 13,
    bcTwoFish128 = 14,
    bcTwoFish192 = 15,
    bcTwoFish256 = 16,
    bcTwoFish128CTR = 17,
    bcTwoFish192CTR = 18,
    bcTwoFish256CTR = 19,
    bcBlowFish128 = 20,
    bcBlowFish128CTR = 21,
    bcHelix = 22,
    bcCount = 23,
};

enum class TCipherType : uint8_t { ctNone, ctStream, ctBlock };

enum class TCipherFamily : uint8_t { cfNone, cfArc4, cfDes, cfAes, cfTwoFish, cfBlowFish, cfHelix };

// What the record layer and the key derivation need to know of a bulk cipher.
struct TBulkCipherInfo {
    TCipherFamily Family;
    uint8_t KeyLength;    // key material per direction taken from the key block
    uint8_t FinalLength;  // derived export key length; 0 when not exportable
    uint8_t IVLength;
    TCipherType Type;
    bool CounterMode;
    bool Exportable;
    bool Ssl3;            // known to SSL 3.0
};

// The entry of a bulk id; nullptr for an id outside the catalogue.
const TBulkCipherInfo* BulkCipherInfo(uint8_t Bulk) noexcept;

// The MAC length of a MAC id (the digest size of its hash); 0 for an unknown id.
int32_t MacLength(uint8_t Mac) noexcept;

// An ordered list of two-byte suite codes.
struct TCipherSuite {
    uint8_t Hi;
    uint8_t Lo;
};
using TCipherSuites = std::vector<TCipherSuite>;

// The fixed table of the 0x00,xx range. On false the outputs are not meaningful.
bool DecodeStandardCipherSuite(uint8_t Hi, uint8_t Lo, uint8_t& Bulk, uint8_t& Mac, uint8_t& Kx,
                               uint8_t& Sig) noexcept;
// The arithmetic rule of the private 0xFF,xx range.
bool DecodePrivateCipherSuite(uint8_t Hi, uint8_t Lo, uint8_t& Bulk, uint8_t& Mac, uint8_t& Kx,
                              uint8_t& Sig) noexcept;
// The standard decoder, then the private one.
bool DecodeCipherSuite(uint8_t Hi, uint8_t Lo, uint8_t& Bulk, uint8_t& Mac, uint8_t& Kx, uint8_t& Sig) noexcept;

// "TLS_RSA_WITH_3DES_EDE_CBC_SHA (0,a)", or "unknown (%x,%x)".
std::string CipherSuiteName(uint8_t Hi, uint8_t Lo);

}  // namespace tls
