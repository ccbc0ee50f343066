/*
 * Holds the ASN.1 source of the PKCS-10 certification-request module as a compile-time string
 * view. It imports RDNSequence, SubjectPublicKeyInfo, Extensions and AlgorithmIdentifier from
 * PKIX-Cert by name, so whatever processes this text also needs that module's text.
 */
#pragma once
// The PKCS-10 module text: certification requests.
#include <string_view>

namespace asn1::modules {

// The raw string delimiter asn1 lets the text carry quotes and parentheses unescaped. Each
// CRIAttribute's value set takes its type from typeID through the three CRIAttributeType entries.
// DirectoryString is defined here as well as in PKIX-Cert because it is not among the imports.
inline constexpr std::string_view Pkcs10 = R"asn1(PKCS-10 {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-10(10) modules(1) pKCS-10(1) } DEFINITIONS ::=
BEGIN

IMPORTS RDNSequence, SubjectPublicKeyInfo, Extensions, AlgorithmIdentifier FROM PKIX-Cert;

CertificationRequest ::= SEQUENCE {
     certificationRequestInfo	CertificationRequestInfo,
     signatureAlgorithm	AlgorithmIdentifier,
     signature	BIT STRING}

CertificationRequestInfo ::= SEQUENCE {
     version	INTEGER,
     subject	RDNSequence,
     subjectPKInfo	SubjectPublicKeyInfo,
     attributes	[0] IMPLICIT CRIAttributes}

CRIAttributes ::= SET OF CRIAttribute

CRIAttribute ::= SEQUENCE {
     typeID	OBJECT,
     value	SET OF CRIAttributeType.&Type(&typeID)}

CRIAttributeType ::= TYPE-IDENTIFIER {
     {DirectoryString	IDENTIFIED BY pkcs-9-at-challengePassword}|
     {Extensions	IDENTIFIED BY pkcs-9-at-extensionRequest}|
     {UTF8STRING	IDENTIFIED BY id-regCtrl-regToken}}

pkcs-9-at-challengePassword OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 7 }

pkcs-9-at-extensionRequest OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 14 }

id-regCtrl-regToken OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) dod(6) internet(1) security(5) mechanisms(5) pkix(7) id-pkip(5) id-regCtrl(1) 1 }

DirectoryString ::= CHOICE {
     teletexString	TeletexString,
     printableString	PrintableString,
     universalString	UniversalString,
     utf8String	UTF8STRING,
     bmpString	BMPString}

END
)asn1";

}  // namespace asn1::modules
