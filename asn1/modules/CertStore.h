#pragma once
// The CertStore module text: the signed certificate list.
#include <string_view>

namespace asn1::modules {

inline constexpr std::string_view CertStore = R"asn1(CertStore DEFINITIONS ::=
BEGIN

IMPORTS AlgorithmIdentifier FROM PKIX-Cert;

CertStore ::= SEQUENCE {
     certList	ANY,
     signatureAlgorithm	AlgorithmIdentifier,
     signature	BIT STRING}

END
)asn1";

}  // namespace asn1::modules
