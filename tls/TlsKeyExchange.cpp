/*
 * Runs the key-exchange half of a TLS 1.0 or SSL 3.0 handshake for both client and server, over
 * RSA, Diffie-Hellman and elliptic-curve keys. Peer values are decoded into multiprecision
 * integers or curve points and range-checked. A shared premaster is then formed and turned at once
 * into the master secret held in SecurityParameters, so later key expansion and Finished checks
 * depend on these calls running first. ServerKeyExchange parameters are signed or verified over an
 * MD5 plus SHA-1 digest of both randoms and the encoded parameters, and CertificateVerify over the
 * transcript hashes. Each entry point returns an alert code, with alNone on success.
 */
#include "tls/TlsKeyExchange.h"

#include <cstring>

#include "crypto/ConstTime.h"
#include "crypto/RandomHook.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "mpint/MpECArith.h"
#include "pubkey/MpKDF.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"

namespace tls {

using mpint::PMPInteger;
using namespace pubkey;

namespace {

// Owns one integer of the pool.
struct TNum {
    // Freed in the destructor; copying is deleted so two owners never free the same integer twice.
    PMPInteger P = nullptr;
    TNum() = default;
    TNum(const TNum&) = delete;
    TNum& operator=(const TNum&) = delete;
    ~TNum() { mpint::MPDealloc(P); }
};

// Frees its point on scope exit, on success and error paths alike.
struct TPoint {
    mpint::TECPoint P;
    ~TPoint() { mpint::ECDeallocPoint(P); }
};

// Values larger than this are refused before any arithmetic runs on them.
constexpr uint32_t kMaxModulusBits = 8192;

// Reads Len octets as an unsigned base-256 number; the caller owns the result.
PMPInteger FromOctets(const void* Data, size_t Len) {
    PMPInteger X = nullptr;
    mpint::UBase256ToMPInt(X, Data, uint32_t(Len));
    return X;
}

PMPInteger FromOctets(const std::string& S) { return FromOctets(S.data(), S.size()); }

// Writes X into exactly Len octets, so a caller chooses between a fixed width (the field or
// modulus size) and the minimal one from ByteLength.
TSecret ToOctets(PMPInteger X, int32_t Len) {
    TSecret Out(size_t(Len), 0);
    mpint::MPIntToUBase256Buf(X, Out.data(), uint32_t(Len));
    return Out;
}

// Rounds the bit count up to whole octets: a 1024-bit value gives (1024 + 7) / 8 = 128.
int32_t ByteLength(PMPInteger X) { return int32_t((mpint::MPMSB(X) + 7) / 8); }

// The length is passed in bits: callers ask for 368 bits for 46 bytes and 384 for 48. An unset
// hook stops at the assertion rather than leaving the buffer unfilled.
void RandomBytes(uint8_t* Buf, int32_t Bits) {
    platform::Assert(crypto::RandomHook != nullptr, "Assertion failure", "TlsKeyExchange.cpp");
    crypto::RandomHook(Buf, Bits);
}

// The derivation must match the negotiated version, because both peers derive the same master
// secret from the same premaster.
void SetMasterSecret(SecurityParameters& Params, uint8_t VersionMinor, const TSecret& Premaster) {
    if (VersionMinor == verSsl30)
        Ssl3MasterSecret(Params, Premaster.data(), int32_t(Premaster.size()));
    else
        TlsMasterSecret(Params, Premaster.data(), int32_t(Premaster.size()));
}

// 1 < V < P - 1: a value that is neither trivial nor of order two.
bool InOpenRange(PMPInteger V, PMPInteger P) {
    // A null value or modulus is out of range. Otherwise Limit is P - 1; for P = 23 only 2 through
    // 21 pass, and a negative V fails the sign test.
    if (!V || !P) return false;
    TNum Limit;
    Limit.P = mpint::MPCopy(P);
    mpint::MPDec(Limit.P);
    TNum One;
    One.P = mpint::MPIntFromInt(1);
    return V->Sign >= 0 && mpint::MPCompare(V, One.P) > 0 && mpint::MPCompare(V, Limit.P) < 0;
}

// A DH modulus that arithmetic may run on: odd and of a sane size.
bool UsableModulus(PMPInteger P) {
    // Accepts only odd moduli of 256 to 8192 bits; the odd test also rejects every even number,
    // which cannot be a prime modulus.
    if (!P) return false;
    const uint32_t Bits = mpint::MPMSB(P);
    return P->Sign >= 0 && Bits >= 256 && Bits <= kMaxModulusBits && (mpint::MPModWord(P, 2) == 1);
}

// The smallest Diffie-Hellman group a client takes from a server: a smaller
// one is refused as too weak (a 512-bit group falls to precomputation).
constexpr uint32_t kMinServerDHBits = 1024;

// A null modulus is not reported as weak, so callers run UsableModulus first to refuse it.
bool WeakModulus(PMPInteger P) { return P && mpint::MPMSB(P) < kMinServerDHBits; }

// The smallest temporary RSA key a client encrypts its premaster to: a
// 512-bit modulus is factored in hours, and with it every session's secrets.
constexpr uint32_t kMinServerTempRSABits = 1024;

// Z = Y^X mod P without leading zero octets: every TLS peer strips them, so
// a Z kept at the length of P failed one handshake in 256 with them.
// B^X mod P for a secret X, on the key agreement's fast exponentiation.
void SecretExpMod(PMPInteger B, PMPInteger X, PMPInteger P, PMPInteger& R) {
    // The record is built only so DLSVDP_DH can compute B^X mod P into R.
    pubkey::TDLPrivateKeyRecord K;
    K.Domain.P = P;
    K.X = X;
    pubkey::DLSVDP_DH(K, B, R);
    // The record only borrowed P and X.
    K.Domain.P = nullptr;
    K.X = nullptr;
}

// The premaster keeps only ByteLength(Z) octets: with a 128-byte P and a Z whose top octet is
// zero, 127 octets go into the master secret.
TSecret DHPremaster(PMPInteger Y, PMPInteger X, PMPInteger P) {
    TNum Z;
    SecretExpMod(Y, X, P, Z.P);
    return ToOctets(Z.P, ByteLength(Z.P));
}

// The MD5 + SHA-1 digest (36 bytes) of the randoms and the parameters.
void KeyExchangeDigest(const SecurityParameters& Params, const std::string& P, uint8_t* Out36) {
    // Pass 0 writes the MD5 digest into bytes 0..15, pass 1 the SHA-1 digest into bytes 16..35.
    // Both hash the client random, the server random and the encoded parameters, in that order.
    for (int i = 0; i < 2; ++i) {
        auto H = crypto::HashClassOf(i == 0 ? crypto::haMD5 : crypto::haSHA1)->Create();
        H->HashData(Params.ClientRandom, 32);
        H->HashData(Params.ServerRandom, 32);
        H->HashData(P.data(), int64_t(P.size()));
        H->Done(Out36 + (i == 0 ? 0 : 16));
    }
}

// Checks a signature over the 36-byte digest pair by the key's family: RSA
// over both, DSA and ECDSA over the SHA-1 part.
bool VerifyDigestPair(const TTLSPublicKey& Key, const uint8_t* Digest36, const std::string& Sig) {
    // An RSA signature must be exactly the modulus length, so shorter encodings are refused before
    // verification. DSA and ECDSA check only the SHA-1 half, starting at offset 16.
    const int32_t L = int32_t(Sig.size());
    switch (Key.Family) {
        case kfIF:
            if (L != ByteLength(Key.RSA.N)) return false;
            return IFSSASignatureVerificationFromDigest(Key.RSA, Digest36, 36, false, ssTLS, crypto::haSHA1,
                                                        crypto::haSHA1, L, Sig.data());
        case kfDL:
            return DLSSASignatureVerificationFromDigest(Key.DL, Digest36 + 16, 20, crypto::haSHA1, true, L, Sig.data());
        case kfEC:
            return ECSSASignatureVerificationFromDigest(Key.EC, Digest36 + 16, 20, crypto::haSHA1, true, L, Sig.data());
        default: return false;
    }
}

// Each buffer is sized above the largest signature: the RSA modulus bytes plus one, or twice the
// group order's bytes plus 16. The result is then cut to the length the signer reports.
std::string SignDigestPair(TTLSPrivateKey& Key, const uint8_t* Digest36) {
    std::string Sig;
    int32_t L = 0;
    switch (Key.Family) {
        case kfIF:
            Sig.resize(size_t(IFPrivateKeyBits(Key.RSA) + 7) / 8 + 1);
            L = IFSSASignatureGenerationFromDigest(Key.RSA, Digest36, 36, int32_t(Sig.size()), Sig.data(), false,
                                                   ssTLS, crypto::haSHA1, crypto::haSHA1);
            break;
        case kfDL:
            Sig.resize(size_t(2 * ByteLength(Key.DL.Domain.Q) + 16));
            L = DLSSASignatureGenerationFromDigest(Key.DL, Digest36 + 16, 20, int32_t(Sig.size()), Sig.data(), true,
                                                   crypto::haSHA1);
            break;
        case kfEC:
            Sig.resize(size_t(2 * ByteLength(Key.EC.Curve.N) + 16));
            L = ECSSASignatureGenerationFromDigest(Key.EC, Digest36 + 16, 20, int32_t(Sig.size()), Sig.data(), true,
                                                   crypto::haSHA1);
            break;
        default: break;
    }
    // A negative or zero length (failure, or an unknown family) yields an empty string, which
    // callers take as failure.
    Sig.resize(size_t(std::max(L, 0)));
    return Sig;
}

// The signature family a suite's signature id needs.
uint8_t FamilyOfSignature(uint8_t Sig) {
    // sigAnon and any unknown id map to kfNone, which no key family matches.
    return Sig == sigRSA ? kfIF : Sig == sigDSS ? kfDL : Sig == sigECDSA ? kfEC : kfNone;
}

}  // namespace

// Releases the DL and EC parts; the RSA part is not released here.
TTLSPublicKey::~TTLSPublicKey() {
    DLDeallocPublicKey(DL);
    ECDeallocPublicKey(EC);
}

TTLSPrivateKey::~TTLSPrivateKey() {
    DLDeallocPrivateKey(DL);
    ECDeallocPrivateKey(EC);
}

// Maps a TLS named-curve id to its object identifier and loads the curve; any other id returns
// false and leaves Curve untouched.
bool TlsNamedCurve(uint8_t CurveID, mpint::TECCurve& Curve) {
    const char* Oid = nullptr;
    switch (CurveID) {
        case 19: Oid = "1.2.840.10045.3.1.1"; break;
        case 21: Oid = "1.3.132.0.33"; break;
        case 23: Oid = "1.2.840.10045.3.1.7"; break;
        case 24: Oid = "1.3.132.0.34"; break;
        case 25: Oid = "1.3.132.0.35"; break;
        default: return false;
    }
    return ECCurveFromOID(Oid, Curve);
}

// The octet length of the field prime, so a 256-bit P gives 32; points and EC premasters are
// encoded at this width.
int32_t TlsFieldLength(const mpint::TECCurve& Curve) { return ByteLength(Curve.P); }

// Any point already held is freed first, and it is freed again on failure, so Point is either a
// checked point on Curve or empty.
bool TlsDecodePoint(const std::string& Octets, const mpint::TECCurve& Curve, mpint::TECPoint& Point) {
    mpint::ECDeallocPoint(Point);
    const size_t N = size_t(TlsFieldLength(Curve));
    if (Octets.empty()) return false;
    const uint8_t Form = uint8_t(Octets[0]);
    bool Ok = false;
    // Forms 4, 6 and 7 carry X and Y (65 octets when N = 32). For 6 and 7 the low bit of the form
    // must equal the parity bit of Y.
    if ((Form == 4 || Form == 6 || Form == 7) && Octets.size() == 1 + 2 * N) {
        Point.X = FromOctets(Octets.data() + 1, N);
        Point.Y = FromOctets(Octets.data() + 1 + N, N);
        Ok = mpint::ECIsOnCurve(Point, Curve) && (Form == 4 || mpint::ECGetYBit(Point) == (Form & 1u));
    } else if ((Form == 2 || Form == 3) && Octets.size() == 1 + N) {
        Point.X = FromOctets(Octets.data() + 1, N);
        Ok = mpint::ECDecompressPoint(Form & 1u, Point, Curve) && mpint::ECIsOnCurve(Point, Curve);
    }
    if (!Ok) mpint::ECDeallocPoint(Point);
    return Ok;
}

// The first octet is 2 or 3 (compressed, by the Y bit) or 4 (uncompressed), followed by X and
// possibly Y, each padded to the field width.
std::string TlsEncodePoint(const mpint::TECPoint& Point, const mpint::TECCurve& Curve, bool Compressed) {
    const int32_t N = TlsFieldLength(Curve);
    std::string Out(1, char(Compressed ? 2 + mpint::ECGetYBit(Point) : 4));
    const TSecret X = ToOctets(Point.X, N);
    Out.append(X.begin(), X.end());
    if (!Compressed) {
        const TSecret Y = ToOctets(Point.Y, N);
        Out.append(Y.begin(), Y.end());
    }
    return Out;
}

// For fields wider than 24 octets the padded shared X is the premaster as it stands, for example
// 32 octets for N = 32. For 24 octets or fewer it is passed through KDF1 with SHA-1 into a
// 20-octet premaster.
TSecret EcPremaster(PMPInteger SharedX, const mpint::TECCurve& Curve) {
    const int32_t N = TlsFieldLength(Curve);
    TSecret Z = ToOctets(SharedX, N);
    if (N > 24) return Z;
    TSecret Out(20, 0);
    KDF1(Z.data(), N, nullptr, 0, crypto::haSHA1, Out.data(), 20);
    return Out;
}

// Fills Key from a decoded ServerKeyExchange and frees the family's previous values first, so one
// key record can be reused.
int32_t ServerKeyFromKeyExchange(const TInternalServerKeyExchange& Ske, TTLSPublicKey& Key) {
    switch (Ske.KeyExchange) {
        case kxRSA: case kxRSAExport: case kxRSAExport1024: {
            Key.Family = kfIF;
            IFDeallocPublicKey(Key.RSA);
            Key.RSA.PType = ifRSA1;
            Key.RSA.N = FromOctets(Ske.RSAModulus);
            Key.RSA.E = FromOctets(Ske.RSAExponent);
            if (!Key.RSA.N || !Key.RSA.E) return alIllegalParameter;
            const uint32_t Bits = mpint::MPMSB(Key.RSA.N);
            // Refuses a modulus outside 256..8192 bits or an even one, and an exponent of 0 or 1,
            // whose highest set bit is below 2.
            if (Bits < 256 || Bits > kMaxModulusBits || mpint::MPModWord(Key.RSA.N, 2) == 0 ||
                mpint::MPMSB(Key.RSA.E) < 2)
                return alIllegalParameter;
            // A key that is well formed but under 1024 bits stays stored in Key; only the returned
            // code differs.
            return Bits < kMinServerTempRSABits ? alClientRSAKeyTooSmall : alNone;
        }
        case kxDH: case kxDHE: case kxDHEExport: case kxDHEExport1024: {
            Key.Family = kfDL;
            DLDeallocPublicKey(Key.DL);
            Key.DL.Domain.P = FromOctets(Ske.DHP);
            Key.DL.Domain.G = FromOctets(Ske.DHG);
            Key.DL.Y = FromOctets(Ske.DHYs);
            // G and Ys must both lie strictly between 1 and P - 1, which rules out the trivial
            // values and P - 1, whose order is two.
            if (!UsableModulus(Key.DL.Domain.P) || !InOpenRange(Key.DL.Domain.G, Key.DL.Domain.P) ||
                !InOpenRange(Key.DL.Y, Key.DL.Domain.P))
                return alIllegalParameter;
            return WeakModulus(Key.DL.Domain.P) ? alClientDHKeyTooSmall : alNone;
        }
        case kxECDH: case kxECDHE: {
            Key.Family = kfEC;
            ECDeallocPublicKey(Key.EC);
            // Curves given by their parameters are not run: only the named
            // curves have their arithmetic checked here.
            if (Ske.CurveType != 3 || !TlsNamedCurve(Ske.CurveID, Key.EC.Curve)) return alHandshakeFailure;
            return TlsDecodePoint(Ske.PublicPoint, Key.EC.Curve, Key.EC.W) ? alNone : alIllegalParameter;
        }
        default: return alUnexpectedMessage;
    }
}

// Message is cleared first, so on any failure the caller holds no stale ClientKeyExchange. Params
// receives the master secret only on the paths that reach SetMasterSecret.
int32_t ClientKeyExchange(const TTLSPublicKey& ServerKey, SecurityParameters& Params, uint8_t VersionMinor,
                          TSecret& Message, uint8_t OfferedMinor) {
    Message.clear();
    switch (ServerKey.Family) {
        case kfIF: {
            // The highest version offered, then 46 random bytes.
            TSecret Premaster(48, 0);
            // The version bytes come from OfferedMinor, not the negotiated VersionMinor: a server
            // compares them with the client hello's version.
            Premaster[0] = verMajor;
            Premaster[1] = OfferedMinor;
            RandomBytes(Premaster.data() + 2, 368);
            SetMasterSecret(Params, VersionMinor, Premaster);
            TSecret Cipher(size_t(ByteLength(ServerKey.RSA.N)) + 1, 0);
            int32_t L = int32_t(Cipher.size());
            IFESEncryption(ServerKey.RSA, Premaster.data(), 48, nullptr, 0, crypto::haSHA1, crypto::haSHA1,
                           esPKCS1v15, Cipher.data(), L);
            if (L <= 0) return alInternalError;
            // SSL 3.0 sends the ciphertext bare; TLS 1.0 puts a 16-bit length before it.
            Message = VersionMinor == verSsl30 ? EncodeHandshake(htClientKeyExchange, Cipher.data(), L)
                                               : EncodeVector16(htClientKeyExchange, Cipher.data(), L);
            return alNone;
        }
        case kfDL: {
            const PMPInteger P = ServerKey.DL.Domain.P;
            // The same checks as ServerKeyFromKeyExchange run again, since ServerKey may be filled
            // some other way.
            if (!UsableModulus(P) || !ServerKey.DL.Domain.G || !ServerKey.DL.Y || !InOpenRange(ServerKey.DL.Y, P))
                return alIllegalParameter;
            if (WeakModulus(P)) return alClientDHKeyTooSmall;
            TNum X, Yc, Two, Limit;
            Two.P = mpint::MPIntFromInt(2);
            Limit.P = mpint::MPCopy(P);
            mpint::MPDec(Limit.P);
            // The exponent is drawn between the bounds 2 and P - 1, so it is never 0 or 1.
            mpint::MPRandomBound(X.P, Two.P, Limit.P);
            SecretExpMod(ServerKey.DL.Domain.G, X.P, P, Yc.P);
            SetMasterSecret(Params, VersionMinor, DHPremaster(ServerKey.DL.Y, X.P, P));
            // Yc is sent at the full modulus width, while the premaster in the line above is
            // stripped of leading zero octets.
            const TSecret Out = ToOctets(Yc.P, ByteLength(P));
            Message = EncodeVector16(htClientKeyExchange, Out.data(), int32_t(Out.size()));
            return alNone;
        }
        case kfEC: {
            // Refused before any key is generated, because elliptic-curve key exchange is not run
            // under SSL 3.0.
            if (VersionMinor == verSsl30) return alHandshakeFailure;
            TECPrivateKeyRecord Own;
            TPoint W;
            ECGenerateKeyPair(ServerKey.EC.Curve, Own, W.P);
            TNum Z;
            ECSVDP_DH(Own, ServerKey.EC.W, Z.P);
            SetMasterSecret(Params, VersionMinor, EcPremaster(Z.P, ServerKey.EC.Curve));
            // The temporary private key is released once the shared value is derived; W lives on
            // in its owner until it has been encoded.
            ECDeallocPrivateKey(Own);
            const std::string Point = TlsEncodePoint(W.P, ServerKey.EC.Curve, true);
            Message = EncodeVector8(htClientKeyExchange, reinterpret_cast<const uint8_t*>(Point.data()),
                                    int32_t(Point.size()));
            return alNone;
        }
        default: return alHandshakeFailure;
    }
}

// For fixed DH or ECDH the client's certified key serves as its share, so the ClientKeyExchange
// body is empty. The peers must share the DL domain or, for EC, the server point must lie on the
// client's curve.
int32_t ClientStaticKeyExchange(const TTLSPrivateKey& ClientKey, const TTLSPublicKey& ServerKey,
                                SecurityParameters& Params, uint8_t VersionMinor, TSecret& Message) {
    if (ClientKey.Family == kfDL && ServerKey.Family == kfDL) {
        const PMPInteger P = ClientKey.DL.Domain.P;
        if (!UsableModulus(P) || !ServerKey.DL.Y || !DLSameDomain(ClientKey.DL.Domain, ServerKey.DL.Domain) ||
            !InOpenRange(ServerKey.DL.Y, P))
            return alIllegalParameter;
        SetMasterSecret(Params, VersionMinor, DHPremaster(ServerKey.DL.Y, ClientKey.DL.X, P));
        Message = EncodeVector16(htClientKeyExchange, nullptr, 0);
        return alNone;
    }
    if (ClientKey.Family == kfEC && ServerKey.Family == kfEC && VersionMinor != verSsl30) {
        if (!mpint::ECIsOnCurve(ServerKey.EC.W, ClientKey.EC.Curve)) return alIllegalParameter;
        TNum Z;
        ECSVDP_DH(ClientKey.EC, ServerKey.EC.W, Z.P);
        SetMasterSecret(Params, VersionMinor, EcPremaster(Z.P, ClientKey.EC.Curve));
        Message = EncodeVector8(htClientKeyExchange, nullptr, 0);
        return alNone;
    }
    return alHandshakeFailure;
}

int32_t VerifyServerKeyExchange(const TInternalServerKeyExchange& Ske, uint8_t Sig, const TTLSPublicKey& CertKey,
                                const SecurityParameters& Params) {
    // An anonymous suite must carry no signature; a signed one must carry one made by a
    // certificate key of the family its signature id names.
    if (Sig == sigAnon) return Ske.Signature.empty() ? alNone : alDecodeError;
    if (Ske.Signature.empty()) return alUnexpectedMessage;
    if (CertKey.Family != FamilyOfSignature(Sig)) return alUnexpectedMessage;
    uint8_t Digest[36];
    KeyExchangeDigest(Params, Ske.Params, Digest);
    return VerifyDigestPair(CertKey, Digest, Ske.Signature) ? alNone : alDecryptError;
}

int32_t SignServerKeyExchange(TInternalServerKeyExchange& Ske, uint8_t Sig, TTLSPrivateKey& Key,
                              const SecurityParameters& Params, TSecret& Message) {
    // The parameters are encoded before digesting, because the signature covers exactly the octets
    // that are sent.
    Ske.Params = EncodeServerKeyExchangeParams(Ske);
    Ske.Signature.clear();
    if (Sig != sigAnon) {
        if (Key.Family != FamilyOfSignature(Sig)) return alInternalError;
        uint8_t Digest[36];
        KeyExchangeDigest(Params, Ske.Params, Digest);
        Ske.Signature = SignDigestPair(Key, Digest);
        if (Ske.Signature.empty()) return alInternalError;
    }
    Message = EncodeServerKeyExchange(Ske);
    return alNone;
}

// K is the modulus length in octets, and the ciphertext must be exactly K long in either form.
// With a 1024-bit key (K = 128), a TLS body of 130 octets starting 0x00 0x82 gives L = 128.
int32_t ServerRSAKeyExchange(const uint8_t* Body, int32_t Length, TTLSPrivateKey& Key, SecurityParameters& Params,
                             uint8_t VersionMinor, uint8_t ClientMajor, uint8_t ClientMinor) {
    if (Key.Family != kfIF) return alInternalError;
    const int32_t K = int32_t((IFPrivateKeyBits(Key.RSA) + 7) / 8);
    // TLS 1.0 carries a 2-byte length; SSL 3.0 the ciphertext alone (the
    // length form is taken from an SSL 3.0 client too).
    const uint8_t* Cipher = Body;
    int32_t L = Length;
    // Under SSL 3.0 the length prefix is taken only when it also leaves exactly K octets, so a
    // bare ciphertext whose first two octets happen to match its length minus two is still read
    // whole.
    if (Length >= 2 && ((Body[0] << 8) | Body[1]) == Length - 2 && (VersionMinor != verSsl30 || Length - 2 == K)) {
        Cipher = Body + 2;
        L = Length - 2;
    } else if (VersionMinor != verSsl30) {
        return alDecodeError;
    }
    if (L != K) return alDecodeError;
    // The random premaster is made first; the decrypted one replaces it only
    // when decryption, length and version all hold, decided without a branch.
    TSecret Premaster(48, 0), Decrypted(48, 0);
    // When decryption or the version check fails, the function still returns alNone with this
    // random premaster. The failure then shows only when the Finished messages disagree.
    RandomBytes(Premaster.data(), 384);
    const bool Ok = IFESDecryptionExpecting(Key.RSA, Cipher, L, nullptr, 0, crypto::haSHA1, crypto::haSHA1,
                                            esPKCS1v15, Decrypted.data(), 48);
    crypto::TCTMask Good = crypto::CTFromBit(Ok ? 1u : 0u);
    Good &= crypto::CTEq(Decrypted[0], ClientMajor) & crypto::CTEq(Decrypted[1], ClientMinor);
    crypto::CTCondCopy(Good, Premaster.data(), Decrypted.data(), 48);
    SetMasterSecret(Params, VersionMinor, Premaster);
    return alNone;
}

int32_t ServerDHKeyExchange(const uint8_t* Body, int32_t Length, const TTLSPublicKey* ClientCertKey,
                            TTLSPrivateKey& Key, SecurityParameters& Params, uint8_t VersionMinor) {
    // An empty Yc means the client's static DH key from its certificate is used, and its domain
    // must equal the server's.
    if (Key.Family != kfDL) return alInternalError;
    std::string Yc;
    if (DecodeVector16(Body, Length, Yc) >= 0) return alDecodeError;
    const PMPInteger P = Key.DL.Domain.P;
    TNum Y;
    if (Yc.empty()) {
        // The static DH key of the client's certificate, of the same domain.
        if (!ClientCertKey || ClientCertKey->Family != kfDL || !ClientCertKey->DL.Y ||
            !DLSameDomain(ClientCertKey->DL.Domain, Key.DL.Domain))
            return alHandshakeFailure;
        Y.P = mpint::MPCopy(ClientCertKey->DL.Y);
    } else {
        Y.P = FromOctets(Yc);
    }
    // Each Y, whether sent or taken from the certificate, must lie strictly between 1 and P - 1
    // before exponentiation.
    if (!InOpenRange(Y.P, P)) return alIllegalParameter;
    SetMasterSecret(Params, VersionMinor, DHPremaster(Y.P, Key.DL.X, P));
    return alNone;
}

// An empty point means the client's certified point is used; it must lie on the server's curve. A
// sent point must decode and check on that curve.
int32_t ServerECDHKeyExchange(const uint8_t* Body, int32_t Length, const TTLSPublicKey* ClientCertKey,
                              TTLSPrivateKey& Key, SecurityParameters& Params) {
    if (Key.Family != kfEC) return alInternalError;
    std::string Octets;
    if (DecodeVector8(Body, Length, Octets) >= 0) return alDecodeError;
    TPoint W;
    if (Octets.empty()) {
        if (!ClientCertKey || ClientCertKey->Family != kfEC ||
            !mpint::ECIsOnCurve(ClientCertKey->EC.W, Key.EC.Curve))
            return alHandshakeFailure;
        mpint::ECCopyPoint(ClientCertKey->EC.W, W.P);
    } else if (!TlsDecodePoint(Octets, Key.EC.Curve, W.P)) {
        return alIllegalParameter;
    }
    TNum Z;
    ECSVDP_DH(Key.EC, W.P, Z.P);
    // The derivation is fixed at TLS 1.0, since elliptic-curve exchange is refused under SSL 3.0
    // elsewhere in this file.
    SetMasterSecret(Params, verTls10, EcPremaster(Z.P, Key.EC.Curve));
    return alNone;
}

int32_t SignCertificateVerify(TTLSPrivateKey& Key, const SecurityParameters& Params,
                              const THandshakeTranscript& Transcript, uint8_t VersionMinor, TSecret& Message) {
    // ECDSA cannot sign an SSL 3.0 CertificateVerify here, so that case returns before any
    // hashing.
    if (Key.Family == kfEC && VersionMinor == verSsl30) return alInternalError;
    uint8_t Digest[36];
    CertificateVerifyHashes(Params, Transcript, VersionMinor, Digest);
    const std::string Sig = SignDigestPair(Key, Digest);
    // The digest is wiped before signature failure is checked, so it is cleared on both paths.
    crypto::SecureWipe(Digest, sizeof Digest);
    if (Sig.empty()) return alInternalError;
    Message = EncodeVector16(htCertificateVerify, reinterpret_cast<const uint8_t*>(Sig.data()), int32_t(Sig.size()));
    return alNone;
}

int32_t VerifyCertificateVerify(const uint8_t* Body, int32_t Length, const TTLSPublicKey& Key,
                                const SecurityParameters& Params, const THandshakeTranscript& Transcript,
                                uint8_t VersionMinor) {
    // The vector is decoded before the version check, so a malformed body reports a decode error
    // even for an SSL 3.0 EC key.
    std::string Sig;
    if (DecodeVector16(Body, Length, Sig) >= 0) return alDecodeError;
    if (Key.Family == kfEC && VersionMinor == verSsl30) return alHandshakeFailure;
    uint8_t Digest[36];
    CertificateVerifyHashes(Params, Transcript, VersionMinor, Digest);
    return VerifyDigestPair(Key, Digest, Sig) ? alNone : alDecryptError;
}

}  // namespace tls
