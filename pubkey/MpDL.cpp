/*
 * Discrete-log signatures and key agreement over a domain P, Q, G with optional J. The DL* helpers
 * copy and free the domain's integers and key records. Signing hashes the data, turns the digest
 * into f for the record's scheme, and runs DLSP_DSA or DLSP_NR. Each draws a fresh per-signature
 * pair from DLGenerateKeyPair. Verification decodes the pair and runs the matching DLVP_*. Key
 * agreement checks the peer value, forms the shared value with or without the cofactor and passes
 * it to DeriveAgreedKey.
 */
#include "pubkey/MpDL.h"

#include "mpint/MpKaratsuba.h"
#include "pubkey/MpSigForms.h"
#include "pubkey/PkInternal.h"

namespace pubkey {

using namespace detail;
using namespace mpint;

namespace {

constexpr const char* kModule = "MpDL";

// Bits rounded up to whole octets: 160 bits gives 20, 161 gives 21.
uint32_t Octets(PMPInteger x) { return (Bits(x) + 7) / 8; }
bool Present(PMPInteger x) { return x && !MPIsZero(x); }
// One significant bit and a positive sign means the value 1.
bool IsOne(PMPInteger x) { return x && Bits(x) == 1 && x->Sign > 0; }

PMPInteger CopyOrNil(PMPInteger x) { return x ? MPCopy(x) : nullptr; }

// R := B^E mod M, on the processor's vector multiply-add instructions where
// it has them and M suits, else by the general routines; a secret exponent
// walks fixed windows with masked table reads either way.
void DLExpMod(PMPInteger B, PMPInteger E, PMPInteger M, bool Secret, PMPInteger& R) {
    // VectorExpMod returns true only when it has computed R itself.
    if (VectorExpMod(B, E, M, Secret, R)) return;
    if (Secret)
        MPSecretExpMod(B, E, M, R);
    else
        MPExpMod(B, E, M, R);
}

// f as scheme 0 signs it: the digest with only its rightmost bits(q) bits.
void RightmostBits(const void* Digest, int32_t DigestLen, uint32_t N, PMPInteger& f) {
    // Checked before the length is cast to unsigned.
    Check(DigestLen >= 0, "Assertion failure", kModule);
    OS2IP(f, Digest, uint32_t(DigestLen), N);
}

// f of the signature scheme; false for NR's recovered form (bits(q) - 1).
void SchemeInput(uint8_t Scheme, const void* Digest, int32_t DigestLen, crypto::THashAlgorithm Hash, PMPInteger Q,
                 PMPInteger& f) {
    if (Scheme == dlsDSA)
        RightmostBits(Digest, DigestLen, Bits(Q), f);
    else if (Scheme == dlsNR)
        EMSA1(Digest, DigestLen, Hash, Bits(Q) - 1, f);
    else
        EMSA1(Digest, DigestLen, Hash, Bits(Q), f);
}

}  // namespace

void DLCopyDomain(TDLDomain& Dst, const TDLDomain& Src) {
    // Dst is freed first, so Dst and Src must not be the same domain.
    DLDeallocDomain(Dst);
    Dst.P = CopyOrNil(Src.P);
    Dst.Q = CopyOrNil(Src.Q);
    Dst.G = CopyOrNil(Src.G);
    Dst.J = CopyOrNil(Src.J);
}

void DLDeallocDomain(TDLDomain& Domain) {
    for (PMPInteger* x : {&Domain.P, &Domain.Q, &Domain.G, &Domain.J}) {
        MPDealloc(*x);
        *x = nullptr;
    }
}

void DLDeallocPrivateKey(TDLPrivateKeyRecord& Key) {
    DLDeallocDomain(Key.Domain);
    MPDealloc(Key.X);
    // Resetting the record also clears its Flags.
    Key = TDLPrivateKeyRecord();
}

void DLDeallocPublicKey(TDLPublicKeyRecord& Key) {
    DLDeallocDomain(Key.Domain);
    MPDealloc(Key.Y);
    Key = TDLPublicKeyRecord();
}

bool DLSameDomain(const TDLDomain& A, const TDLDomain& B) {
    auto eq = [](PMPInteger a, PMPInteger b) { return a && b && MPCompare(a, b) == 0; };
    // P and G must be present and equal on both sides. Q and J are compared only when both have a
    // nonzero one, so a missing Q matches any Q.
    if (!eq(A.P, B.P) || !eq(A.G, B.G)) return false;
    if (Present(A.Q) && Present(B.Q) && !eq(A.Q, B.Q)) return false;
    if (Present(A.J) && Present(B.J) && !eq(A.J, B.J)) return false;
    return true;
}

bool DLValidatePublicKey(const TDLPublicKeyRecord& Key) {
    const TDLDomain& d = Key.Domain;
    if (!d.P || !d.Q || !d.G || !Key.Y) return false;
    if (Bits(d.P) <= 2 || !MPIsProbablePrime(d.P, 4)) return false;
    if (Bits(d.Q) <= 2 || !MPIsProbablePrime(d.Q, 4)) return false;
    // Bits(G) > 2 rejects G below 4, and G must stay below P.
    if (Bits(d.G) <= 2 || d.G->Sign < 0 || MPCompare(d.G, d.P) >= 0) return false;
    TMP t;
    DLExpMod(d.G, d.Q, d.P, false, t.P);
    // G^Q mod P must be 1.
    if (!IsOne(t)) return false;
    // With J: P must equal Q*J + 1, and Q must not divide J.
    if (Present(d.J)) {
        TMP pq;
        MPMul2(d.Q, d.J, pq.P);
        MPInc(pq.P);
        if (MPCompare(pq, d.P) != 0) return false;
        TMP jq;
        MPMod2(d.J, d.Q, jq.P);
        if (MPIsZero(jq)) return false;
    } else {
        TMP q2, r;
        MPMul2(d.Q, d.Q, q2.P);
        MPMod2(d.P, q2, r.P);
        // Without J, P mod Q^2 below 2 is rejected.
        if (Bits(r) <= 1) return false;
    }
    // Y must lie in 2 .. P-1, and Y^Q mod P must be 1.
    if (Key.Y->Sign < 0 || Bits(Key.Y) < 2 || MPCompare(Key.Y, d.P) >= 0) return false;
    DLExpMod(Key.Y, d.Q, d.P, false, t.P);
    return IsOne(t);
}

bool DLValidateKeyPair(const TDLPrivateKeyRecord& Private, const TDLPublicKeyRecord& Public) {
    if (!Private.X || !DLSameDomain(Private.Domain, Public.Domain) || !DLValidatePublicKey(Public)) return false;
    TMP y;
    // Recomputes G^X with the exponent treated as secret and compares it with the public Y.
    DLExpMod(Private.Domain.G, Private.X, Private.Domain.P, true, y.P);
    return MPCompare(y, Public.Y) == 0;
}

void DLGenerateKeyPair(const TDLDomain& Domain, PMPInteger& X, PMPInteger& Y) {
    Check(Domain.P && Domain.Q && Domain.G && Bits(Domain.Q) > 1, "Assertion failure", kModule);
    TMP one(1);
    // MPRandomBound draws X with bounds 1 and Q; the Check above requires Q >= 2.
    MPRandomBound(X, one, Domain.Q);
    DLExpMod(Domain.G, X, Domain.P, true, Y);
}

void DLGeneratePrivateKey(const TDLDomain& Domain, TDLPrivateKeyRecord& Private, PMPInteger& Y) {
    // The address test stops DLCopyDomain from freeing a domain it is copying onto itself.
    if (&Private.Domain != &Domain) DLCopyDomain(Private.Domain, Domain);
    DLGenerateKeyPair(Private.Domain, Private.X, Y);
}

void DLGenerateParameters(uint32_t PBits, uint32_t QBits, TDLPrivateKeyRecord& Private, TDLPublicKeyRecord& Public) {
    Check(QBits > 2 && PBits > QBits, "Assertion failure", kModule);
    TDLDomain d;
    for (;;) {
        DLDeallocDomain(d);
        TDLPrimeParams params;
        params.QBits = QBits;
        // d takes over the Q and J that MPRandomPrime leaves in params, and each new pass frees
        // the previous attempt.
        MPRandomPrime(d.P, PBits, 3, &params);
        d.Q = params.Q;
        d.J = params.J;
        MPPow2Mod(d.J, d.P, d.G);
        // The loop repeats until G is at least 2.
        if (Bits(d.G) >= 2) break;
    }
    DLCopyDomain(Private.Domain, d);
    DLCopyDomain(Public.Domain, d);
    DLDeallocDomain(d);
    DLGenerateKeyPair(Private.Domain, Private.X, Public.Y);
}

void DLPublicKeyFromPrivate(const TDLPrivateKeyRecord& Private, TDLPublicKeyRecord& Public) {
    Check(Private.X && Private.Domain.P, "Assertion failure", kModule);
    DLCopyDomain(Public.Domain, Private.Domain);
    // Copying Flags keeps the public record on the same scheme.
    Public.Flags = Private.Flags;
    DLExpMod(Private.Domain.G, Private.X, Private.Domain.P, true, Public.Y);
}

void DLSP_DSA(const TDLPrivateKeyRecord& Private, PMPInteger f, PMPInteger& r, PMPInteger& s) {
    const TDLDomain& d = Private.Domain;
    Check(Private.X && d.Q && f, "Assertion failure", kModule);
    for (;;) {
        TMP u, v;
        DLGenerateKeyPair(d, u.P, v.P);
        // r = (G^u mod P) mod Q; a zero r draws a new pair.
        MPMod2(v, d.Q, r);
        if (MPIsZero(r)) continue;
        TMP t, inv;
        MPMulMod2(Private.X, r, d.Q, t.P);
        MPAdd(t.P, f);
        ModPositive(t.P, d.Q);
        MPInvMod(u, d.Q, inv.P);
        // s = (X*r + f) / u mod Q. With Q = 11, X = 3, r = 5, f = 4 and u = 2: t = 19 mod 11 = 8,
        // the inverse of 2 is 6, and s = 48 mod 11 = 4. A zero s draws again.
        MPMulMod2(t, inv, d.Q, s);
        if (!MPIsZero(s)) return;
    }
}

void DLSP_NR(const TDLPrivateKeyRecord& Private, PMPInteger f, PMPInteger& c, PMPInteger& d) {
    const TDLDomain& dom = Private.Domain;
    Check(Private.X && dom.Q && f, "Assertion failure", kModule);
    for (;;) {
        TMP u, v;
        DLGenerateKeyPair(dom, u.P, v.P);
        // c = (v + f) mod Q, where a zero c draws again; d = (u - X*c) mod Q may be 0.
        MPAdd2(v, f, c);
        ModPositive(c, dom.Q);
        if (MPIsZero(c)) continue;
        TMP t;
        MPMulMod2(Private.X, c, dom.Q, t.P);
        MPSub2(u, t, d);
        ModPositive(d, dom.Q);
        return;
    }
}

// A domain and key that verification can compute with, whatever a peer or a
// certificate sent: p odd above 2, q above 1, g and y positive below p. (Not
// a validation: a bad domain only makes signatures fail, never the arithmetic.)
bool UsableForVerification(const TDLPublicKeyRecord& Public) {
    const TDLDomain& d = Public.Domain;
    if (!Positive(d.P) || !Positive(d.Q) || !Positive(d.G) || !Positive(Public.Y)) return false;
    if (MPMSB(d.P) < 2 || MPModWord(d.P, 2) == 0 || MPMSB(d.Q) < 2) return false;
    return MPCompare(d.G, d.P) < 0 && MPCompare(Public.Y, d.P) < 0;
}

bool DLVP_DSA(const TDLPublicKeyRecord& Public, PMPInteger r, PMPInteger s, PMPInteger f) {
    const TDLDomain& d = Public.Domain;
    if (!UsableForVerification(Public)) return false;
    // r and s must lie in 1 .. Q-1.
    if (!Positive(r) || !Positive(s) || MPCompare(r, d.Q) >= 0 || MPCompare(s, d.Q) >= 0) return false;
    TMP w, u1, u2, a, b;
    MPInvMod(s, d.Q, w.P);
    if (!Positive(w.P)) return false;  // q not prime: s has no inverse
    // u1 = f*w and u2 = r*w mod Q; the signature holds when (G^u1 * Y^u2 mod P) mod Q equals r.
    MPMod2(f, d.Q, u1.P);
    MPMulMod(u1.P, w, d.Q);
    MPMulMod2(r, w, d.Q, u2.P);
    DLExpMod(d.G, u1, d.P, false, a.P);
    DLExpMod(Public.Y, u2, d.P, false, b.P);
    MPMulMod(a.P, b, d.P);
    MPMod(a.P, d.Q);
    return MPCompare(a, r) == 0;
}

bool DLVP_NR(const TDLPublicKeyRecord& Public, PMPInteger c, PMPInteger d, PMPInteger& f) {
    const TDLDomain& dom = Public.Domain;
    if (!UsableForVerification(Public)) return false;
    // c must lie in 1 .. Q-1 and d in 0 .. Q-1.
    if (!Positive(c) || MPCompare(c, dom.Q) >= 0 || !d || d->Sign < 0 || MPCompare(d, dom.Q) >= 0) return false;
    TMP a, b;
    DLExpMod(dom.G, d, dom.P, false, a.P);
    DLExpMod(Public.Y, c, dom.P, false, b.P);
    MPMulMod(a.P, b, dom.P);
    MPMod(a.P, dom.Q);
    // Recovers f = (c - (G^d * Y^c mod P mod Q)) mod Q; the caller compares it.
    MPSub2(c, a, f);
    ModPositive(f, dom.Q);
    return true;
}

int32_t DLSSASignatureGenerationFromDigest(const TDLPrivateKeyRecord& Private, const void* Digest, int32_t DigestLen,
                                           int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash) {
    uint8_t scheme = DLScheme(Private.Flags);
    // Of the accepted schemes, only dlsNR uses the NR primitive; all the others sign as DSA.
    if (scheme > dlsDSAEMSA1) throw platform::Exception("DLSSASignatureGeneration: Unsupported scheme");
    TMP f, r, s;
    SchemeInput(scheme, Digest, DigestLen, Hash, Private.Domain.Q, f.P);
    if (scheme == dlsNR)
        DLSP_NR(Private, f, r.P, s.P);
    else
        DLSP_DSA(Private, f, r.P, s.P);
    // Each half of the pair is sized to Q's octet length.
    return EncodeSignaturePair(r, s, Octets(Private.Domain.Q), DER, SigSize, Sig);
}

bool DLSSASignatureVerificationFromDigest(const TDLPublicKeyRecord& Public, const void* Digest, int32_t DigestLen,
                                          crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig) {
    uint8_t scheme = DLScheme(Public.Flags);
    if (scheme > dlsDSAEMSA1) throw platform::Exception("DLSSASignatureVerification: Unsupported scheme");
    // A missing Q or Y, or a pair that does not decode, gives false instead of an exception.
    if (!Public.Domain.Q || !Public.Y) return false;
    TMP r, s, f;
    if (!DecodeSignaturePair(Sig, SigLen, Octets(Public.Domain.Q), DER, r.P, s.P)) return false;
    SchemeInput(scheme, Digest, DigestLen, Hash, Public.Domain.Q, f.P);
    if (scheme != dlsNR) return DLVP_DSA(Public, r, s, f);
    TMP g;
    // NR verifies by comparing the recovered value with the f built from the digest.
    return DLVP_NR(Public, r, s, g.P) && MPCompare(f, g) == 0;
}

int32_t DLSSASignatureGeneration(const TDLPrivateKeyRecord& Private, const void* Data, int32_t DataLen,
                                 int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash) {
    // SignatureDigest raises with the given message when the hash is not supported.
    auto d = SignatureDigest(Data, DataLen, Hash, "DLSSASignatureGeneration: Unsupported hash algorithm");
    return DLSSASignatureGenerationFromDigest(Private, d->data(), int32_t(d->size()), SigSize, Sig, DER, Hash);
}

bool DLSSASignatureVerification(const TDLPublicKeyRecord& Public, const void* Data, int32_t DataLen,
                                crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig) {
    auto d = SignatureDigest(Data, DataLen, Hash, "DLSSASignatureVerification: Unsupported hash algorithm");
    return DLSSASignatureVerificationFromDigest(Public, d->data(), int32_t(d->size()), Hash, DER, SigLen, Sig);
}

void DLSVDP_DH(const TDLPrivateKeyRecord& Private, PMPInteger Y, PMPInteger& z) {
    DLExpMod(Y, Private.X, Private.Domain.P, true, z);
}

bool DLSVDP_DHC(const TDLPrivateKeyRecord& Private, PMPInteger Y, PMPInteger& z) {
    const TDLDomain& d = Private.Domain;
    TMP j;
    // j is J when present, else (P-1)/Q, and fails when Q does not divide P-1.
    if (Present(d.J)) {
        j.P = MPCopy(d.J);
    } else {
        TMP pm1(MPCopy(d.P));
        MPDec(pm1.P);
        TMP q(MPCopy(d.Q));
        MPAssign(pm1, j.P);
        TMP quot;
        LargeDiv(j.P, q, quot.P);  // j.P keeps the remainder
        if (!MPIsZero(j)) return false;
        MPAssign(quot, j.P);
    }
    TMP t, e;
    MPInvMod(j, d.Q, t.P);
    MPMulMod(t.P, Private.X, d.Q);
    // e = j * ((j^-1 mod Q) * X mod Q); raising Y to e clears any factor outside the order-Q
    // subgroup.
    MPMul2(j, t, e.P);
    DLExpMod(Y, e, d.P, true, z);
    // Bits(z) > 1 rejects a shared value of 0 or 1.
    return Bits(z) > 1;
}

bool DLKeyAgreement(const TDLPrivateKeyRecord& Private, PMPInteger Y, TAgreementData* Data, int32_t OutLen,
                    void* Out, uint8_t Selector, crypto::THashAlgorithm Hash, bool Cofactor, int32_t PLen,
                    const void* P) {
    const TDLDomain& d = Private.Domain;
    Check(Private.X && d.P && d.Q, "Assertion failure", kModule);
    // The peer's value must lie in 2 .. p - 2.
    if (!Y || Y->Sign < 0 || Bits(Y) < 2) return false;
    TMP pm1(MPCopy(d.P));
    MPDec(pm1.P);
    if (MPCompare(Y, pm1) >= 0) return false;
    TMP z;
    if (Cofactor) {
        if (!DLSVDP_DHC(Private, Y, z.P)) return false;
    } else {
        TMP t;
        // Without the cofactor, Y^Q mod P must be 1 before Y is raised to the private X.
        DLExpMod(Y, d.Q, d.P, false, t.P);
        if (!IsOne(t)) return false;
        DLSVDP_DH(Private, Y, z.P);
    }
    // The shared value is written in P's full octet length, keeping leading zero octets.
    TBlock Z(Octets(d.P));
    I2OSP(z, Z.data(), uint32_t(Z.size()));
    return DeriveAgreedKey(Selector, Z.data(), int32_t(Z.size()), Data, OutLen, Out, Hash, PLen, P);
}

}  // namespace pubkey
