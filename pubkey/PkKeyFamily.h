#pragma once
// What the discrete-logarithm and elliptic-curve key classes share (not a
// public header): agreement with a peer's object or info, and the rules for
// attaching a certificate's key info to a private key. THolder owns a public
// record R for its scope.
#include "pubkey/MpPK.h"

namespace pubkey::detail {

// A peer object of class TPublic is loaded for the call and unloaded after it.
template <class TPublic, class TAgree>
bool AgreeWithObject(TMPSecretKey* Self, IMPPublicKey* PeerKey, TAgree&& Agree) {
    auto* peer = dynamic_cast<TPublic*>(PeerKey);
    if (!peer) return false;
    TKeyLock lock(Self);
    if (!peer->Loaded) peer->Loaded = peer->DecodeKey();
    if (!peer->Loaded) return false;
    bool ok = Agree(peer->Record());
    peer->UnloadKey();
    return ok;
}

// The peer's key read from an info of kind TInfo.
template <class TInfo, class THolder, class TRead, class TAgree>
bool AgreeWithInfo(TMPSecretKey* Self, IPKPublicKeyInfo* PeerInfo, TRead&& Read, TAgree&& Agree) {
    auto* info = dynamic_cast<TInfo*>(PeerInfo);
    if (!info) return false;
    THolder peer;
    if (!Read(info, peer.R)) return false;
    TKeyLock lock(Self);
    return Agree(peer.R);
}

// Whether a private key keeps Info: an info of another kind is dropped; one
// that names an algorithm must hold the key's public key (checked with the
// key locked, unless it is being generated); an empty one receives it
// (WritePublic, the key locked).
template <class TInfo, class THolder, class TRead, class TValidate, class TWrite>
bool AcceptPublicKeyInfo(TMPSecretKey* Self, IPKPublicKeyInfo* Info, bool Generating, TRead&& Read,
                         TValidate&& Validate, TWrite&& WritePublic) {
    auto* info = dynamic_cast<TInfo*>(Info);
    if (!info) return false;
    if (!info->AlgorithmOID().empty()) {
        THolder pub;
        if (!Read(info, pub.R)) return false;
        if (Generating) return true;
        TKeyLock lock(Self);
        return Self->Loaded && Validate(pub.R);
    }
    TKeyLock lock(Self);
    return Self->Loaded && WritePublic(info);
}

}  // namespace pubkey::detail
