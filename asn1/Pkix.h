#pragma once
// The process-wide registry of named object identifiers (filled by the
// module compiler from value assignments), the fixed table of well-known
// names, the digest identifiers and the key-usage set. Identifiers travel as
// dotted decimal text ("1.2.840.113549.1.1.1").
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/SecUtils.h"
#include "platform/Startup.h"

namespace asn1 {

// Parses and registers one value assignment such as
// "id-mgf1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 8 }".
// Returns the dotted identifier; Name receives the assigned name. A failed
// declaration leaves the registry as it was.
std::string RegisterOID(std::string_view Declaration, std::string* Name = nullptr);
// The identifier registered under Name (letter case ignored); empty when unknown.
std::string NameToOID(std::string_view Name);
// The label of the identifier's last arc when every arc is in the tree, else
// brace text from the longest known prefix; empty for an empty identifier.
std::string OIDToRegisteredName(std::string_view Dotted);
// The value assignment of a registered identifier; empty when its last arc
// carries no label or it is not in the tree.
std::string OIDDeclaration(std::string_view Dotted);
// The registered name, else the fixed table's name, else brace text.
std::string OIDToName(std::string_view Dotted);
// "{ " [+ PrefixName + " "] + each arc of Dotted after Prefix and a blank + "}".
std::string OIDBraceText(std::string_view Prefix, std::string_view PrefixName, std::string_view Dotted);
// True when Dotted equals Prefix or continues it on a whole arc.
bool OIDHasPrefix(std::string_view Dotted, std::string_view Prefix);

std::string HashAlgorithmToOID(crypto::THashAlgorithm Algorithm);
bool OIDToHashAlgorithm(std::string_view Dotted, crypto::THashAlgorithm& Algorithm);

// Bit n of a TKeyUsage is the item of value n; bits 0..7 match the first
// octet of a key-usage BIT STRING read from its least significant bit.
enum TKeyUsageItem : uint8_t {
    encipherOnly = 0,
    cRLSign = 1,
    keyCertSign = 2,
    keyAgreement = 3,
    dataEncipherment = 4,
    keyEncipherment = 5,
    nonRepudiation = 6,
    digitalSignature = 7,
    decipherOnly = 8,
};
using TKeyUsage = uint16_t;
constexpr TKeyUsage KeyUsageBit(TKeyUsageItem i) { return static_cast<TKeyUsage>(1u << i); }

// Start and end of the name registry: the lists are emptied and the engine's
// name hooks set (cleared at the end).
void InitOIDRegistry();
void DoneOIDRegistry();

}  // namespace asn1
