// The cipher-OID catalogue and the key-ring password derivations.
#include "tls/TlsCipherOids.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "crypto/CxArc4.h"
#include "crypto/CxBlowFish.h"
#include "crypto/CxDes.h"
#include "crypto/CxRijndael.h"
#include "crypto/CxTwoFish.h"
#include "crypto/MpYarrow.h"
#include "platform/Exceptions.h"
#include "platform/SecureBytes.h"
#include "pubkey/MpKDF.h"

namespace tls {

using crypto::ISecretKey;
using crypto::ISecretKeyRef;
using crypto::TCipherClass;
using crypto::THashAlgorithm;

namespace {

// The module name that the assert in DeriveContentKey reports.
const char* const kModule = "TlsCipherOids";

// A fixed OID with its algorithm, mode and key length in bytes; keys under these OIDs carry no IV.
struct TStandardOID {
    const char* OID;
    uint8_t Algorithm;
    uint8_t Mode;
    int32_t KeyLength;
};

// Standard identifiers. Triple-DES CBC is read under both arcs: the key
// ring's own pkcs-3 value and the one the triple-DES CBC class names itself
// by, so that a file whose content cipher is that class reads back.
constexpr TStandardOID kStandard[] = {
    {"1.2.840.113549.1.3.7", caDES, crypto::cmCBC, 24},
    {"1.2.840.113549.3.7", caDES, crypto::cmCBC, 24},
    {"1.2.840.113549.1.3.4", caARC4, crypto::cmOFB, 32},
    {"2.16.840.1.101.3.4.1.1", caAES, crypto::cmECB, 16},
    {"2.16.840.1.101.3.4.1.2", caAES, crypto::cmCBC, 16},
    {"2.16.840.1.101.3.4.1.3", caAES, crypto::cmOFB, 16},
    {"2.16.840.1.101.3.4.1.4", caAES, crypto::cmCFB, 16},
    {"2.16.840.1.101.3.4.1.5", caAES, crypto::cmKeyWrap, 16},
    {"2.16.840.1.101.3.4.1.21", caAES, crypto::cmECB, 24},
    {"2.16.840.1.101.3.4.1.22", caAES, crypto::cmCBC, 24},
    {"2.16.840.1.101.3.4.1.23", caAES, crypto::cmOFB, 24},
    {"2.16.840.1.101.3.4.1.24", caAES, crypto::cmCFB, 24},
    {"2.16.840.1.101.3.4.1.25", caAES, crypto::cmKeyWrap, 24},
    {"2.16.840.1.101.3.4.1.41", caAES, crypto::cmECB, 32},
    {"2.16.840.1.101.3.4.1.42", caAES, crypto::cmCBC, 32},
    {"2.16.840.1.101.3.4.1.43", caAES, crypto::cmOFB, 32},
    {"2.16.840.1.101.3.4.1.44", caAES, crypto::cmCFB, 32},
    {"2.16.840.1.101.3.4.1.45", caAES, crypto::cmKeyWrap, 32},
};

// Modes of the key-and-IV runs, in arc order; 0xFF marks a gap. The
// Blowfish arcs have no gap.
constexpr uint8_t kNone = 0xFF;
// Each entry is one run of arcs, one arc per key size. The fifth entry is a gap, so AES arcs 13 to
// 15 resolve to nothing.
constexpr uint8_t kRunModes[8] = {crypto::cmCTR, crypto::cmABC, crypto::cmPCFB, crypto::cmPipedPCFB,
                                  kNone,         crypto::cmCBC, crypto::cmOFB,  crypto::cmCFB};
// Like kRunModes but without the gap: 7 runs of 6 key sizes fill Blowfish arcs 91 to 132.
constexpr uint8_t kBlowFishRunModes[7] = {crypto::cmCTR, crypto::cmABC, crypto::cmPCFB, crypto::cmPipedPCFB,
                                          crypto::cmCBC, crypto::cmOFB, crypto::cmCFB};

// Algorithm, mode and key octets (without the IV) of key-and-IV arc N.
bool KeyAndIVArc(uint32_t N, uint8_t& Algorithm, uint8_t& Mode, int32_t& KeyOctets) {
    // One arc range per algorithm. A run holds Sizes key sizes, starting at Smallest bytes and
    // growing by Step.
    struct TFamily {
        uint32_t First, Last;
        uint8_t Algorithm;
        uint32_t Sizes;  // key sizes per run
        int32_t Smallest, Step;
    };
    // AES, Twofish and DES each have 8 runs of 3 (24 arcs); Blowfish has 7 runs of 6 (42 arcs).
    // Arcs between the ranges, such as 25 to 30, match no family.
    static constexpr TFamily kFamilies[] = {
        {1, 24, caAES, 3, 16, 8},
        {31, 54, caTwoFish, 3, 16, 8},
        {61, 84, caDES, 3, 8, 8},
        {91, 132, caBlowFish, 6, 16, 8},
    };
    for (const TFamily& f : kFamilies) {
        if (N < f.First || N > f.Last) continue;
        const uint32_t i = N - f.First;
        // The run index picks the mode: AES arc 5 gives i = 4, which is run 1 and mode cmABC.
        Mode = f.Algorithm == caBlowFish ? kBlowFishRunModes[i / f.Sizes] : kRunModes[i / f.Sizes];
        if (Mode == kNone) return false;
        Algorithm = f.Algorithm;
        // Uses N - 1 rather than i. Because each First - 1 is a multiple of its Sizes, the two
        // agree: AES arc 5 gives 16 + 8 × 1 = 24 bytes, and Blowfish arc 100 gives 16 + 8 × 3 =
        // 40.
        KeyOctets = f.Smallest + f.Step * int32_t((N - 1) % f.Sizes);
        return true;
    }
    return false;
}

// IV octets that a key-and-IV key carries for the class.
int32_t IVOctets(TCipherClass C) {
    // The vector size in blocks times the block size; a class with no vector gives 0.
    const int32_t v = C->VectorSize();
    return v > 0 ? v * C->BlockSize() : 0;
}

THashAlgorithm SchemeHash(int32_t Scheme) {
    static constexpr THashAlgorithm kWeak[6] = {crypto::haSHA1,   crypto::haMD5,    crypto::haRipeMD160,
                                                crypto::haSHA256, crypto::haSHA384, crypto::haSHA512};
    // Schemes 8 to 13 index kWeak, so 12 gives SHA-384; callers keep Scheme at 13 or below.
    if (Scheme >= 8) return kWeak[Scheme - 8];
    // Schemes 0, 1, 2 and 6 use SHA-1; schemes 3, 4, 5 and 7 use SHA-256.
    return Scheme < 3 || Scheme == 6 ? crypto::haSHA1 : crypto::haSHA256;
}

std::string_view Octets(const ISecretKey* K) {
    // Empty for a null key, a key with no bytes, or a null buffer. Otherwise the view points into
    // the key and is valid only while the key lives.
    if (!K || K->KeyLen() <= 0 || !K->Key()) return {};
    return {static_cast<const char*>(K->Key()), size_t(K->KeyLen())};
}

// The DER contents of an OID text (empty text: none).
std::string OIDContents(const std::string& OIDText) {
    if (OIDText.empty()) return {};
    asn1::TASN1Struct* n = nullptr;
    // A temporary node with universal tag 6 (OBJECT IDENTIFIER) parses the text. Only its content
    // octets are returned, without tag or length.
    asn1::ASN1NewNode(n, 0, false, 6);
    std::string c;
    try {
        n->SetContentAsText(std::string_view(OIDText));
        c.assign(n->Contents());
    } catch (...) {
        asn1::ASN1FreeAndNil(n);
        throw;
    }
    asn1::ASN1FreeAndNil(n);
    return c;
}

void TooLarge() { throw platform::Exception("Too large paramater for key derivation function"); }

// Copies the output bytes into a new secret key of the same length.
ISecretKeyRef NewKey(const platform::TSecureBytes& Out) {
    ISecretKeyRef k(new crypto::TSecretKey());
    k->SetKey(Out.data(), int32_t(Out.size()), 0);
    return k;
}

// Runs Derive(P, Out) once, then Iterations - 1 times more with the Len
// octets of P at Pos overwritten by the previous output.
template <class TDerive>
void Rounds(platform::TSecureBytes& P, size_t Pos, size_t Len, int32_t Iterations, platform::TSecureBytes& Out,
            TDerive&& Derive) {
    Derive(P, Out);
    // n is zero when the salt is empty or no output was asked for, and then only the first round
    // runs. With 16 salt bytes and 24 output bytes, each later round copies the first 16 output
    // bytes over the salt.
    const size_t n = std::min(Len, Out.size());
    for (int32_t i = 1; i < Iterations && n > 0; ++i) {
        std::memcpy(P.data() + Pos, Out.data(), n);
        Derive(P, Out);
    }
}

}  // namespace

// ---------------------------------------------------------------- catalogue

std::string CipherFamilyOID(TCipherClass C) {
    // The first match wins, tested from Rijndael through ARC4. A class derived from one of these
    // gets that family's OID; any other class gives empty text.
    if (!C) return {};
    if (C->InheritsFrom(crypto::TRijndael_ECB::ClassRef())) return idAesOID;
    if (C->InheritsFrom(crypto::TTwoFish_ECB::ClassRef())) return idTwofishOID;
    if (C->InheritsFrom(crypto::TBlowFish_ECB::ClassRef())) return idBlowfishOID;
    if (C->InheritsFrom(crypto::T3DES_ECB::ClassRef())) return tripleDESOID;
    if (C->InheritsFrom(crypto::TARC4::ClassRef())) return arcfourOID;
    return {};
}

bool CipherClassFromOID(const std::string& OID, bool& KeyAndIV, int32_t& KeyLength, TCipherClass& CipherClass) {
    // Reset first so that a failed lookup never leaves KeyAndIV true; KeyLength and CipherClass
    // change only on success.
    KeyAndIV = false;
    for (const TStandardOID& s : kStandard) {
        if (OID != s.OID) continue;
        TCipherClass c = crypto::FindCipherClass(s.Algorithm, s.Mode);
        // A listed OID whose class is not found fails at once, without trying the private arcs.
        if (!c) return false;
        KeyLength = s.KeyLength;
        CipherClass = c;
        return true;
    }
    // "1.3.6.1.4.1.12847.1." followed by one decimal arc.
    const std::string_view prefix = idKivCiphersOID;
    // Needs the prefix, a dot and at least one more character.
    if (OID.size() <= prefix.size() + 1 || OID.compare(0, prefix.size(), prefix) != 0 || OID[prefix.size()] != '.')
        return false;
    const std::string_view arc = std::string_view(OID).substr(prefix.size() + 1);
    // Allows at most three digits and no leading zero: ".92" is arc 92, while ".092" and ".1000"
    // fail.
    if (arc.size() > 3 || (arc.size() > 1 && arc[0] == '0')) return false;
    uint32_t n = 0;
    for (char ch : arc) {
        if (ch < '0' || ch > '9') return false;
        n = n * 10 + uint32_t(ch - '0');
    }
    uint8_t algorithm = 0, mode = 0;
    int32_t keyOctets = 0;
    // Arc 0, or an arc in a gap, fails here.
    if (!KeyAndIVArc(n, algorithm, mode, keyOctets)) return false;
    TCipherClass c = crypto::FindCipherClass(algorithm, mode);
    if (!c) return false;
    KeyAndIV = true;
    // For key-and-IV OIDs the length counts the key and the IV together: a 24-byte key with 16 IV
    // octets gives 40.
    KeyLength = keyOctets + IVOctets(c);
    CipherClass = c;
    return true;
}

bool CipherOIDFromClass(int32_t KeyLength, TCipherClass CipherClass, bool KeyAndIV, std::string& OID) {
    if (!CipherClass) return false;
    // The inverse of CipherClassFromOID: the IV octets are taken off again before the private OID
    // is looked up.
    const char* text = KeyAndIV ? CipherClass->PrivateOID(KeyLength - IVOctets(CipherClass))
                                : CipherClass->OID(KeyLength);
    // A null text becomes empty, and an empty OID reports failure.
    OID = text ? text : "";
    return !OID.empty();
}

// ---------------------------------------------------------------- derivations

bool KDFByScheme(const ISecretKey* Password, int32_t Scheme, int32_t Iterations, ISecretKeyRef& Key,
                 int32_t KeyLength, const std::string& SuppPubInfo, const ISecretKey* Salt,
                 const std::string& OIDText) {
    // Only schemes 0 to 13 exist; nothing else about the arguments is checked here.
    if (Scheme < 0 || Scheme > 13) return false;
    const THashAlgorithm hash = SchemeHash(Scheme);
    // A negative length derives zero bytes.
    const int32_t k = KeyLength > 0 ? KeyLength : 0;
    const std::string_view z = Octets(Password), salt = Octets(Salt);
    switch (Scheme) {
        // Schemes 0 and 3 hand the raw keys to the library's password KDFs.
        case 0: crypto::PasswordKDFSHA1FromKeys(Password, Salt, Iterations, k, Key); return true;
        case 3: crypto::PasswordKDFSHA256FromKeys(Password, Salt, Iterations, k, Key); return true;
        case 1:
        case 4: {
            // Schemes 1 and 4: the first round's P is the salt, and each later round's P is the
            // previous output. At least one round runs, even for a count below 1.
            platform::TSecureBytes p(salt), out(static_cast<size_t>(k));
            // Each further round takes the previous output as P.
            for (int32_t i = 0; i < std::max<int32_t>(Iterations, 1); ++i) {
                if (i) p = out;
                pubkey::KDF2(z.data(), int32_t(z.size()), p.data(), int32_t(p.size()), hash, out.data(), k);
            }
            Key = NewKey(out);
            return true;
        }
        case 2:
        case 5: {
            const std::string oid = OIDContents(OIDText);
            // The length byte must stay in DER short form, so the OID contents may be at most 127
            // bytes.
            if (oid.size() > 127) TooLarge();
            platform::TSecureBytes p;
            // P is 06, the OID length, the OID contents, four zero bytes, the salt, then
            // SuppPubInfo.
            p.push_back('\x06');
            p.push_back(char(oid.size()));
            p.append(oid);
            p.append(std::string_view("\0\0\0\0", 4));
            // Marks where the salt starts, so later rounds overwrite it with the previous output.
            const size_t saltPos = p.size();
            p.append(salt);
            p.append(SuppPubInfo);
            platform::TSecureBytes out(static_cast<size_t>(k));
            Rounds(p, saltPos, salt.size(), Iterations, out,
                   [&](platform::TSecureBytes& P, platform::TSecureBytes& O) {
                       pubkey::KDFOIDOtherInfo(z.data(), int32_t(z.size()), P.data(), int32_t(P.size()), hash,
                                               O.data(), k);
                   });
            Key = NewKey(out);
            return true;
        }
        case 6:
        case 7: {
            const std::string oid = OIDContents(OIDText);
            const size_t m = oid.size(), s = salt.size(), u = SuppPubInfo.size();
            // Sizes a DER SEQUENCE { SEQUENCE { OID, OCTET STRING of four zeros }, [0] { OCTET
            // STRING salt }, [2] { OCTET STRING SuppPubInfo } }, with each tagged part present
            // only when it is non-empty. The fixed 12 bytes are the two SEQUENCE headers, the OID
            // header and the 6-byte octet string; each present part adds 4 header bytes.
            const size_t total = m + 12 + (s ? s + 4 : 0) + (u ? u + 4 : 0);
            // Keeps every length in one short-form byte. With a 9-byte OID, a 32-byte salt and no
            // SuppPubInfo, total is 9 + 12 + 36 = 57 and the outer length is 55.
            if (total > 129) TooLarge();
            platform::TSecureBytes p;
            p.push_back('\x30');
            p.push_back(char(total - 2));
            p.push_back('\x30');
            p.push_back(char(m + 8));
            p.push_back('\x06');
            p.push_back(char(m));
            p.append(oid);
            p.append(std::string_view("\x04\x04\0\0\0\0", 6));
            // With no salt, saltPos stays 0 and Rounds gets Len 0, so only one round runs.
            size_t saltPos = 0;
            if (s) {
                p.push_back('\xA0');
                p.push_back(char(s + 2));
                p.push_back('\x04');
                p.push_back(char(s));
                saltPos = p.size();
                p.append(salt);
            }
            if (u) {
                p.push_back('\xA2');
                p.push_back(char(u + 2));
                p.push_back('\x04');
                p.push_back(char(u));
                p.append(SuppPubInfo);
            }
            platform::TSecureBytes out(static_cast<size_t>(k));
            Rounds(p, saltPos, s, Iterations, out, [&](platform::TSecureBytes& P, platform::TSecureBytes& O) {
                pubkey::KDFDEROtherInfo(z.data(), int32_t(z.size()), P.data(), int32_t(P.size()), hash, O.data(), k);
            });
            Key = NewKey(out);
            return true;
        }
        default:
            // Schemes 8 to 13 use the weak v2 password KDF with the hash from kWeak.
            crypto::WeakPasswordKDFv2FromKeys(Password, Salt, Iterations, hash, k, Key);
            return true;
    }
}

namespace {

// Returns the node named Name inside Record, or null when the record or the field is absent.
asn1::TASN1Struct* RecordField(asn1::TASN1Struct* Record, std::string_view Name) {
    asn1::PASN1Struct p = Record ? Record->FindField(Name) : nullptr;
    return p ? *p : nullptr;
}

}  // namespace

void DeriveContentKey(const ISecretKey* Password, int32_t Scheme, int32_t Iterations, ISecretKeyRef& Key,
                      int32_t KeyLength, asn1::TASN1Struct* Record, const std::string& SuppPubInfo,
                      const std::string& OIDText) {
    platform::Assert(Scheme >= 0 && Scheme <= 13, "Assertion failure", kModule);
    if (Record) {
        // The scheme and the count are recorded first so that DeriveContentKeyFromInfo can repeat
        // the derivation.
        if (asn1::TASN1Struct* f = RecordField(Record, "kdfScheme")) f->SetContentAsInteger(Scheme);
        if (asn1::TASN1Struct* f = RecordField(Record, "kdfIterations")) f->SetContentAsInteger(Iterations);
    }
    const bool saltOfKeyLength = Scheme == 1 || Scheme == 2 || Scheme == 4 || Scheme == 5 || Scheme == 6 ||
                                 Scheme == 7;
    // Schemes 1, 2 and 4 to 7 take a salt of KeyLength bytes (0 for a non-positive length);
    // schemes 0, 3 and 8 to 13 take 32 bytes.
    const int32_t saltLen = saltOfKeyLength ? (KeyLength > 0 ? KeyLength : 0) : 32;
    ISecretKeyRef salt(new crypto::TSecretKey());
    salt->SetLength(saltLen);
    // RawRandom takes the size in bits, hence the factor of 8.
    if (saltLen > 0) crypto::RawRandom(salt->Key(), saltLen * 8);
    // Scheme is asserted in range above, and out-of-range is the only case in which KDFByScheme
    // returns false.
    KDFByScheme(Password, Scheme, Iterations, Key, KeyLength, SuppPubInfo, salt.Get(), OIDText);
    // The fresh salt is stored so the key can be derived again from the record.
    if (Record)
        if (asn1::TASN1Struct* f = RecordField(Record, "kdfParameter")) f->SetContents(Octets(salt.Get()));
}

bool DeriveContentKeyFromInfo(const ISecretKey* Password, const std::string& OIDText, const std::string& SuppPubInfo,
                              ISecretKeyRef& Key, int32_t KeyLength, asn1::TASN1Struct* Record) {
    asn1::TASN1Struct* scheme = RecordField(Record, "kdfScheme");
    asn1::TASN1Struct* parameter = RecordField(Record, "kdfParameter");
    asn1::TASN1Struct* iterations = RecordField(Record, "kdfIterations");
    // The scheme and the salt are required; the iteration count may be absent.
    if (!scheme || !parameter) return false;
    int32_t s = 0, n = 1;
    try {
        s = scheme->ContentAsInteger();
        // Absent, the count takes its DEFAULT of 1.
        if (iterations && !iterations->Contents().empty()) n = iterations->ContentAsInteger();
    } catch (const platform::Exception&) {
        // A malformed integer makes the function return false instead of throwing.
        return false;
    }
    // The same scheme range as KDFByScheme, plus a count of at least 1.
    if (s < 0 || s > 13 || n < 1) return false;
    const std::string_view saltText = parameter->Contents();
    if (saltText.empty()) return false;
    // Schemes 6 and 7 need a salt of exactly KeyLength bytes, the length DeriveContentKey writes
    // for them: a 16-byte salt with KeyLength 32 fails.
    if ((s == 6 || s == 7) && int64_t(saltText.size()) != int64_t(KeyLength)) return false;
    ISecretKeyRef salt(new crypto::TSecretKey());
    salt->SetKey(saltText.data(), int32_t(saltText.size()), 0);
    return KDFByScheme(Password, s, n, Key, KeyLength, SuppPubInfo, salt.Get(), OIDText);
}

}  // namespace tls
