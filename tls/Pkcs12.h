#pragma once
// PKCS #12: the password-based key derivation (keys, IVs and MAC keys from a
// password), the six password-based encryption identifiers and their
// ciphers, and the files themselves: the MAC-protected PFX, its content
// infos and safe bags with private keys, certificates and CRLs.
//
// Every structure is a node of the ASN.1 engine. A build routine replaces
// the node held by its in/out argument (the caller releases it with
// ASN1FreeAndNil); a reading routine answers false for anything that does not
// hold and, when asked, says why in Reason, never raising or asserting on the
// contents of a file.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "asn1/Asn1.h"
#include "crypto/Kdf.h"
#include "crypto/SecUtils.h"
#include "platform/SecureBytes.h"
#include "tls/TlsKeyRingComponent.h"

namespace tls {

// ---------------------------------------------------------------------------
// Key derivation

// Derives from a password in the PKCS #12 form (big-endian UTF-16 code units
// and two zero bytes; an empty password is a key of length 0) and a salt;
// the derived bytes become the object's own key. SHA-1 (the default), MD5
// and MD2 only.
class TPKCS12KDF : public crypto::TPBKDF {
public:
    TPKCS12KDF();
    // Any other class than TSHA1, TMD5 or TMD2 is an assertion failure.
    void SetHashClass(crypto::THashClass HashClass) override;
    void DeriveKeyIterated(const crypto::ISecretKey* Password, const crypto::ISecretKey* Salt, int32_t Iterations,
                           int32_t KeyLen) override;
    // The purpose byte that fills the diversifier block.
    virtual uint8_t DiversifierID() const = 0;
};

// Key material.
class TPKCS12KDF1 : public TPKCS12KDF {
public:
    static constexpr uint8_t ClassDiversifierID = 1;
    uint8_t DiversifierID() const override { return ClassDiversifierID; }
};
// Initialisation vectors.
class TPKCS12KDF2 : public TPKCS12KDF {
public:
    static constexpr uint8_t ClassDiversifierID = 2;
    uint8_t DiversifierID() const override { return ClassDiversifierID; }
};
// MAC keys.
class TPKCS12KDF3 : public TPKCS12KDF {
public:
    static constexpr uint8_t ClassDiversifierID = 3;
    uint8_t DiversifierID() const override { return ClassDiversifierID; }
};

// Whether the derivation runs over this hash class (SHA-1, MD5, MD2).
bool PKCS12KDFSupportsHash(crypto::THashClass HashClass) noexcept;

// ---------------------------------------------------------------------------
// Password-based encryption

// The identifiers 1.2.840.113549.1.12.1.N, N = 1..6.
inline constexpr const char* kPKCS12PBEPrefix = "1.2.840.113549.1.12.1";
enum TPKCS12PBE : int32_t {
    pbeNone = 0,            // not encrypted
    pbeSHA1RC4_128 = 1,
    pbeSHA1RC4_40 = 2,
    pbeSHA1_3DES3 = 3,      // three-key triple DES
    pbeSHA1_3DES2 = 4,      // two-key triple DES
    pbeSHA1RC2_128 = 5,
    pbeSHA1RC2_40 = 6,
};

struct TPBECipher {
    std::string AlgorithmID;           // the identifier's dotted text
    crypto::TCipherClass CipherClass = nullptr;
    crypto::ISecretKeyRef Key;
    crypto::ISecretKeyRef IV;          // empty key for RC4
};

// The cipher, key (from TPKCS12KDF1) and IV (8 bytes from TPKCS12KDF2, none
// for RC4) of scheme N; false, with no cipher class, for N outside 1..6.
bool PBESetup(int32_t N, const crypto::ISecretKey* Password, const crypto::ISecretKey* Salt, int32_t Iterations,
              TPBECipher& Result);
// The same from an AlgorithmIdentifier node { algorithm, params { salt,
// iterations OPTIONAL } OPTIONAL }. False for any other identifier (Reason
// then names the scheme found) and for parameters that do not hold.
bool ParsePBEParams(asn1::TASN1Struct* AlgorithmIdentifier, const crypto::ISecretKey* Password, TPBECipher& Result,
                    std::string* Reason = nullptr);

// Data padded to whole blocks (1 to 8 bytes, each the pad count; none for
// RC4) and encrypted with the scheme's cipher.
platform::TSecureBytes PBEEncrypt(const TPBECipher& Cipher, std::string_view Data);
// Decrypted in place of a copy; padding is left on the result.
platform::TSecureBytes PBEDecrypt(const TPBECipher& Cipher, std::string_view Data);

// A short name of a scheme identifier for messages: "PBES2 (PBKDF2,
// AES-256-CBC)", "pbeWithSHAAnd3-KeyTripleDES-CBC", "SHA-256", or the dotted
// identifier itself when it is not one this code knows by name.
std::string PKCS12SchemeName(asn1::TASN1Struct* AlgorithmIdentifier);

// ---------------------------------------------------------------------------
// Files

// Bag types and attribute identifiers.
inline constexpr const char* id_keyBag = "1.2.840.113549.1.12.10.1.1";
inline constexpr const char* id_pkcs8ShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
inline constexpr const char* id_certBag = "1.2.840.113549.1.12.10.1.3";
inline constexpr const char* id_crlBag = "1.2.840.113549.1.12.10.1.4";
inline constexpr const char* id_x509Certificate = "1.2.840.113549.1.9.22.1";
inline constexpr const char* id_sdsiCertificate = "1.2.840.113549.1.9.22.2";
inline constexpr const char* id_x509CRL = "1.2.840.113549.1.9.23.1";
inline constexpr const char* id_friendlyName = "1.2.840.113549.1.9.20";
inline constexpr const char* id_localKeyId = "1.2.840.113549.1.9.21";
inline constexpr const char* id_cspName = "1.3.6.1.4.1.311.17.1";

// PFX { version 3, authSafe data, macData (with a password: HMAC-SHA-1 over
// the authenticated safe's DER, 20-byte random salt) }.
void BuildPFX(asn1::TASN1Struct* AuthenticatedSafe, const crypto::ISecretKey* Password, int32_t Iterations,
              asn1::TASN1Struct*& PFX);
// Checks the MAC with Password and decodes the authenticated safe into
// AuthenticatedSafe (untouched on failure). A PFX without a MAC, or with a
// MAC whose hash the derivation does not run over, is refused.
bool VerifyPFX(asn1::TASN1Struct* PFX, const crypto::ISecretKey* Password, asn1::TASN1Struct*& AuthenticatedSafe,
               std::string* Reason = nullptr);

// A data content info (PBE = pbeNone) or an encryptedData content info
// under scheme PBE holding the SafeContents' DER.
void SafeContentsToContentInfo(asn1::TASN1Struct* SafeContents, const crypto::ISecretKey* Password,
                               int32_t Iterations, asn1::TASN1Struct*& ContentInfo, int32_t PBE);
bool ContentInfoToSafeContents(asn1::TASN1Struct* ContentInfo, const crypto::ISecretKey* Password,
                               asn1::TASN1Struct*& SafeContents, std::string* Reason = nullptr);

// A key bag (PBE = pbeNone) or a shrouded key bag, with the local key id and
// friendly name when not empty and the CSP name always.
void BuildKeyBag(asn1::TASN1Struct* PrivateKeyInfo, const crypto::ISecretKey* Password, std::string_view LocalKeyID,
                 asn1::TASN1Struct*& SafeBag, int32_t PBE, int32_t Iterations, std::u16string_view CSPName,
                 std::u16string_view FriendlyName);
void BuildCertBag(asn1::TASN1Struct* Certificate, std::string_view LocalKeyID, std::u16string_view FriendlyName,
                  asn1::TASN1Struct*& SafeBag);
// Written with the x509CRL type; either that or the certificate type is read.
void BuildCRLBag(asn1::TASN1Struct* CRL, asn1::TASN1Struct*& SafeBag);
// PrivateKeyInfo { 0, rsaEncryption NULL, RSAPrivateKey, [0] { keyUsage } }.
void BuildRSAPrivateKeyInfo(asn1::TASN1Struct* RSAPrivateKey, uint16_t KeyUsage, asn1::TASN1Struct*& PrivateKeyInfo);

bool ExtractPrivateKeyInfo(asn1::TASN1Struct* SafeBag, const crypto::ISecretKey* Password,
                           asn1::TASN1Struct*& PrivateKeyInfo, std::string& LocalKeyID, std::u16string& FriendlyName,
                           std::string* Reason = nullptr);
bool ExtractCertificate(asn1::TASN1Struct* SafeBag, asn1::TASN1Struct*& Certificate, std::string& LocalKeyID);
bool ExtractCRL(asn1::TASN1Struct* SafeBag, asn1::TASN1Struct*& CRL);
bool ExtractRSAPrivateKey(asn1::TASN1Struct* PrivateKeyInfo, asn1::TASN1Struct*& RSAPrivateKey);

// ---------------------------------------------------------------------------
// Whole files

// A file that could not be opened: the message says why (the scheme that is
// not supported, a MAC that does not match, a damaged structure).
class EPKCS12Error : public platform::Exception {
public:
    using platform::Exception::Exception;
};

struct TPKCS12Key {
    platform::TSecureBytes PrivateKeyInfo;  // DER
    std::string LocalKeyID;
    std::u16string FriendlyName;
};
struct TPKCS12Certificate {
    std::string DER;
    std::string LocalKeyID;
};
// What a file holds, each list in file order.
struct TPKCS12Contents {
    std::vector<TPKCS12Key> Keys;
    std::vector<TPKCS12Certificate> Certificates;
    std::vector<std::string> CRLs;
    bool Empty() const { return Keys.empty() && Certificates.empty() && CRLs.empty(); }
};

// Opens a whole file: MAC, every content info, every bag. Contents is
// replaced only when all of it opened, so a failure (EPKCS12Error) leaves the
// caller's state as it was. Without a password, OnPassword is asked (with a
// new, empty key, to be filled in the PKCS #12 form); a key left empty means
// the user cancelled: false, Contents untouched.
bool ReadPKCS12(std::string_view Data, const crypto::ISecretKey* Password, const TPasswordEvent& OnPassword,
                TPKCS12Contents& Contents);

// One item of a file being written: a certificate (with optional local key
// id and friendly name) or a CRL.
struct TPKCS12WriteItem {
    bool IsCRL = false;
    std::string DER;
    std::string LocalKeyID;
    std::u16string FriendlyName;
};
// The layout the internal server exports: the RSA key as a shrouded key bag
// (three-key triple DES) in a data content, the certificates and CRLs in
// order in an encryptedData content (40-bit RC2), a SHA-1 MAC; Iterations
// for all three. Returns the file's DER.
std::string WritePKCS12(asn1::TASN1Struct* RSAPrivateKey, uint16_t KeyUsage, const crypto::ISecretKey* Password,
                        std::string_view KeyLocalKeyID, std::u16string_view CSPName,
                        std::u16string_view KeyFriendlyName, const std::vector<TPKCS12WriteItem>& Items,
                        int32_t Iterations);

}  // namespace tls
