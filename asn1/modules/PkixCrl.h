/*
 * Holds the ASN.1 source of a certificate revocation list module as compile-time text. A
 * CertificateList wraps a to-be-signed TBSCertList together with its signature algorithm and
 * signature bits. The TBSCertList carries the issuer, the update times, an optional sequence of
 * RevokedCertificate entries and optional list extensions under tag [0]. Both kinds of extension
 * choose the type of extnValue through a TYPE-IDENTIFIER table indexed by the extnId of the same
 * sequence, and each listed value is an OCTET STRING that ENCAPSULATES the inner type. Name, Time,
 * GeneralNames and the other imported types are not defined here; the IMPORTS clause names them
 * from PKIX-Cert.
 */
#pragma once
// The PKIX-CRL module text: certificate revocation lists and their extensions.
#include <string_view>

namespace asn1::modules {

// A constexpr string_view over a raw literal, so the text needs no escaping and no runtime
// construction; only the asn1 delimiter must not appear in it. The identifiers extend id-ce
// (2.5.29) with arcs 18, 20, 21, 23, 24, 27, 28, 29 and 35. EncapsulatedGeneralNames appears in
// both tables: under id-ce-certificateIssuer for entries and under id-ce-issuerAltName for the
// list.
inline constexpr std::string_view PkixCrl = R"asn1(PKIX-CRL DEFINITIONS ::=
BEGIN

IMPORTS AlgorithmIdentifier, Name, Time, EncapsulatedGeneralNames, EncapsulatedAuthorityKeyIdentifier, EncapsulatedInteger, GeneralNames, RelativeDistinguishedName FROM PKIX-Cert;

CertificateList ::= SEQUENCE {
     tbsCertList	TBSCertList,
     signatureAlgorithm	AlgorithmIdentifier,
     signature	BIT STRING}

TBSCertList ::= SEQUENCE {
     version	INTEGER OPTIONAL,
     signatureAlgorithm	AlgorithmIdentifier,
     issuer	Name,
     thisUpdate	Time,
     nextUpdate	Time OPTIONAL,
     revokedCertificates	SEQUENCE OF RevokedCertificate OPTIONAL,
     crlExtensions	[0] CRLExtensions OPTIONAL}

RevokedCertificate ::= SEQUENCE {
     userCertificate	CertificateSerialNumber,
     revocationDate	Time,
     crlEntryExtensions	EntryExtensions OPTIONAL}

CertificateSerialNumber ::= INTEGER

EntryExtensions ::= SEQUENCE OF EntryExtension

EntryExtension ::= SEQUENCE {
     extnId	OBJECT,
     critical	BOOLEAN DEFAULT 010100,
     extnValue	EntryExtnValue.&Type(&extnId)}

EntryExtnValue ::= TYPE-IDENTIFIER {
     {EncapsulatedCRLReason	IDENTIFIED BY id-ce-reasonCode}|
     {EncapsulatedHoldInstruction	IDENTIFIED BY id-ce-instructionCode}|
     {EncapsulatedGeneralizedTime	IDENTIFIED BY id-ce-invalidityDate}|
     {EncapsulatedGeneralNames	IDENTIFIED BY id-ce-certificateIssuer}}

EncapsulatedCRLReason ::= OCTET STRING ENCAPSULATES CRLReason

CRLReason ::= ENUMERATED

EncapsulatedHoldInstruction ::= OCTET STRING ENCAPSULATES HoldInstruction

HoldInstruction ::= OBJECT

EncapsulatedGeneralizedTime ::= OCTET STRING ENCAPSULATES GeneralizedTime

id-ce-reasonCode OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 21 }

id-ce-instructionCode OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 23 }

id-ce-invalidityDate OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 24 }

id-ce-certificateIssuer OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 29 }

CRLExtensions ::= SEQUENCE OF CRLExtension

CRLExtension ::= SEQUENCE {
     extnId	OBJECT,
     critical	BOOLEAN DEFAULT 010100,
     extnValue	CRLExtnValue.&Type(&extnId)}

CRLExtnValue ::= TYPE-IDENTIFIER {
     {EncapsulatedAuthorityKeyIdentifier	IDENTIFIED BY id-ce-authorityKeyIdentifier}|
     {EncapsulatedGeneralNames	IDENTIFIED BY id-ce-issuerAltName}|
     {EncapsulatedOctetInteger	IDENTIFIED BY id-ce-cRLNumber}|
     {EncapsulatedOctetInteger	IDENTIFIED BY id-ce-deltaCRLIndicator}|
     {EncapsulatedIssuingDistPointSyntax	IDENTIFIED BY id-ce-issuingDistributionPoint}}

EncapsulatedOctetInteger ::= OCTET STRING ENCAPSULATES INTEGER

EncapsulatedIssuingDistPointSyntax ::= OCTET STRING ENCAPSULATES IssuingDistPointSyntax

IssuingDistPointSyntax ::= SEQUENCE {
     distributionPoint	[0] DistributionPointName OPTIONAL,
     onlyContainsUserCerts	[1] IMPLICIT BOOLEAN DEFAULT 810100,
     onlyContainsCACerts	[2] IMPLICIT BOOLEAN DEFAULT 820100,
     onlySomeReasons	[3] IMPLICIT BIT STRING OPTIONAL,
     indirectCRL	[4] IMPLICIT BOOLEAN DEFAULT 840100}

DistributionPointName ::= CHOICE {
     fullName	[0] IMPLICIT GeneralNames,
     nameRelativeToCRLIssuer	[1] IMPLICIT RelativeDistinguishedName}

id-ce-authorityKeyIdentifier OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 35 }

id-ce-issuerAltName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 18 }

id-ce-cRLNumber OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 20 }

id-ce-deltaCRLIndicator OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 27 }

id-ce-issuingDistributionPoint OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 28 }

END
)asn1";

}  // namespace asn1::modules
