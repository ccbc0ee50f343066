/*
 * Holds the ASN.1 source of the PKIX-Cert module as a compile-time string view; PKCS-10 imports
 * four of its types by module name. Unlike PKCS-10, its header carries no object identifier. Many
 * fields are open types: a TYPE-IDENTIFIER table maps an identifier in a sibling field to the type
 * of the value, as in AlgorithmID, DigParams, AttrValue and ExtnValue. ExtnAttr's table is keyed
 * by integers rather than object identifiers. ENCAPSULATES marks BIT STRING or OCTET STRING types
 * whose contents are a further encoded value of the named type.
 */
#pragma once
// The PKIX-Cert module text: certificates, algorithm identifiers, names, keys and extensions.
#include <string_view>

namespace asn1::modules {

// SubjectPublicKeyInfo picks its key type through the path &/algorithm/algorithm, which reaches
// the OBJECT inside the nested AlgorithmIdentifier rather than a direct sibling. DEFAULT values
// are written as strings of hex digits rather than in ASN.1 value notation. Some object
// identifiers use unnamed arcs in parentheses, such as (2), and the last three identifiers build
// on one another by name instead of listing every arc. PDSParameter is reused through plain type
// assignments for many of the ExtnAttr entries. The ")asn1"" sequence ends the literal, so the
// module text must never contain it.
inline constexpr std::string_view PkixCert = R"asn1(PKIX-Cert DEFINITIONS ::=
BEGIN

Certificate ::= SEQUENCE {
     tbsCertificate	TBSCertificate,
     signatureAlgorithm	AlgorithmIdentifier,
     signature	BIT STRING}

TBSCertificate ::= SEQUENCE {
     version	[0] IMPLICIT Version DEFAULT A003020100,
     serialNumber	INTEGER,
     signature	AlgorithmIdentifier,
     issuer	Name,
     validity	Validity,
     subject	Name,
     subjectPublicKeyInfo	SubjectPublicKeyInfo,
     issuerUniqueID	[1] IMPLICIT BIT STRING OPTIONAL,
     subjectUniqueID	[2] IMPLICIT BIT STRING OPTIONAL,
     extensions	[3] IMPLICIT ImplExtensions OPTIONAL}

Version ::= SEQUENCE {
     version	INTEGER}

AlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT,
     parameters	AlgorithmID.&Type(&algorithm) OPTIONAL}

AlgorithmID ::= TYPE-IDENTIFIER {
     {NULL	IDENTIFIED BY rsaEncryption}|
     {NULL	IDENTIFIED BY md5WithRSAEncryption}|
     {NULL	IDENTIFIED BY sha1WithRSAEncryption}|
     {Dss-Params	IDENTIFIED BY id-dsa}|
     {Dss-Params	IDENTIFIED BY id-nr}|
     {NULL	IDENTIFIED BY id-dsa-with-sha1}|
     {DomainParameters	IDENTIFIED BY dhpublicnumber}|
     {NULL	IDENTIFIED BY sha256WithRSAEncryption}|
     {NULL	IDENTIFIED BY sha384WithRSAEncryption}|
     {NULL	IDENTIFIED BY sha512WithRSAEncryption}|
     {NULL	IDENTIFIED BY md2WithRSAEncryption}|
     {NULL	IDENTIFIED BY ecdsa-with-SHA1}|
     {EcpkParameters	IDENTIFIED BY id-ecPublicKey}|
     {RSAES-OAEP-params	IDENTIFIED BY id-RSAES-OAEP}|
     {RSASSA-PSS-params	IDENTIFIED BY id-RSASSA-PSS}|
     {RSASSA-PSS-params	IDENTIFIED BY id-rw}|
     {EcpkParameters	IDENTIFIED BY id-ecnr}|
     {NULL	IDENTIFIED BY id-nr-with-sha1}|
     {NULL	IDENTIFIED BY id-ecnr-with-sha1}}

RSAES-OAEP-params ::= SEQUENCE {
     hashFunc	[0] DigestAlgorithmIdentifier OPTIONAL,
     maskGenFunc	[1] MGFAlgorithmIdentifier OPTIONAL,
     pSourceFunc	[2] PSAlgorithmIdentifier OPTIONAL}

DigestAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT DEFAULT 06052B0E03021A,
     parameters	DigParams.&Type(&algorithm) OPTIONAL}

DigParams ::= TYPE-IDENTIFIER {
     {NULL	IDENTIFIED BY sha-1}|
     {NULL	IDENTIFIED BY md2}|
     {NULL	IDENTIFIED BY md5}|
     {NULL	IDENTIFIED BY id-ripeMD160}|
     {NULL	IDENTIFIED BY sha256}|
     {NULL	IDENTIFIED BY sha384}|
     {NULL	IDENTIFIED BY sha512}}

sha-1 OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) oiw(14) secsig(3) algorithms(2) 26 }

md5 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) digestAlgorithm(2) 5 }

md2 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) digestAlgorithm(2) 2 }

id-ripeMD160 OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) teletrust(36) (3) hashAlgorithm(2) 1 }

sha256 OBJECT IDENTIFIER ::= {  (2) (16) (840) (1) (101) (3) (4) (2) 1 }

sha384 OBJECT IDENTIFIER ::= {  (2) (16) (840) (1) (101) (3) (4) (2) 2 }

sha512 OBJECT IDENTIFIER ::= {  (2) (16) (840) (1) (101) (3) (4) (2) 3 }

MGFAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT DEFAULT 06092A864886F70D010108,
     parameters	MGFParams.&Type(&algorithm) OPTIONAL}

MGFParams ::= TYPE-IDENTIFIER {
     {DigestAlgorithmIdentifier	IDENTIFIED BY id-mgf1}}

id-mgf1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 8 }

PSAlgorithmIdentifier ::= SEQUENCE {
     algorithm	OBJECT DEFAULT 06092A864886F70D010109,
     parameters	PSParams.&Type(&algorithm) OPTIONAL}

PSParams ::= TYPE-IDENTIFIER {
     {PEmptyString	IDENTIFIED BY id-pSpecified}}

PEmptyString ::= OCTET STRING

id-pSpecified OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 9 }

id-RSAES-OAEP OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 7 }

RSASSA-PSS-params ::= SEQUENCE {
     hashFunc	[0] DigestAlgorithmIdentifier OPTIONAL,
     maskGenFunc	[1] MGFAlgorithmIdentifier OPTIONAL}

id-RSASSA-PSS OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 10 }

id-rw OBJECT IDENTIFIER ::= {  iso(1) org(3) dod(6) internet(1) private(4) enterprise(1) corvex(12847) corvex(4) ssa(1) 1 }

DomainParameters ::= SEQUENCE {
     p	INTEGER,
     g	INTEGER,
     q	INTEGER,
     j	INTEGER OPTIONAL,
     validationParms	ValidationParms OPTIONAL}

ValidationParms ::= SEQUENCE {
     seed	BIT STRING,
     pgenCounter	INTEGER}

dhpublicnumber OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) ansi-x942(10046) number-type(2) 1 }

rsaEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 1 }

sha1WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 5 }

sha256WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 11 }

sha384WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 12 }

sha512WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 13 }

md2WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 2 }

md5WithRSAEncryption OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-1(1) 4 }

Dss-Params ::= SEQUENCE {
     p	INTEGER,
     q	INTEGER,
     g	INTEGER}

id-dsa OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) x9-57(10040) x9cm(4) 1 }

id-nr OBJECT IDENTIFIER ::= {  iso(1) org(3) dod(6) internet(1) private(4) enterprise(1) corvex(12847) corvex(4) ssa(1) 2 }

id-ecnr OBJECT IDENTIFIER ::= {  iso(1) org(3) dod(6) internet(1) private(4) enterprise(1) corvex(12847) corvex(4) ssa(1) 3 }

id-nr-with-sha1 OBJECT IDENTIFIER ::= {  iso(1) org(3) dod(6) internet(1) private(4) enterprise(1) corvex(12847) corvex(4) ssa(1) nr(2) 1 }

id-ecnr-with-sha1 OBJECT IDENTIFIER ::= {  iso(1) org(3) dod(6) internet(1) private(4) enterprise(1) corvex(12847) corvex(4) ssa(1) ecnr(3) 1 }

id-dsa-with-sha1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) x9-57(10040) x9cm(4) 3 }

ecdsa-with-SHA1 OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) x9-62(10045) signatures(4) 1 }

id-ecPublicKey OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) x9-62(10045) keyType(2) 1 }

EcpkParameters ::= CHOICE {
     ecParameters	ECParameters,
     namedCurve	OBJECT}

ECParameters ::= SEQUENCE {
     version	INTEGER,
     fieldID	FieldID,
     curve	Curve,
     base	OCTET STRING,
     order	INTEGER,
     cofactor	INTEGER OPTIONAL}

FieldID ::= SEQUENCE {
     fieldType	OBJECT,
     parameters	INTEGER}

Curve ::= SEQUENCE {
     a	OCTET STRING,
     b	OCTET STRING,
     seed	BIT STRING OPTIONAL}

Name ::= CHOICE {
     rdnSequence	RDNSequence}

RDNSequence ::= SEQUENCE OF RelativeDistinguishedName

RelativeDistinguishedName ::= SET OF AttributeTypeAndValue

AttributeTypeAndValue ::= SEQUENCE {
     attrType	OBJECT,
     attrValue	AttrValue.&Type(&attrType)}

AttrValue ::= TYPE-IDENTIFIER {
     {DirectoryString	IDENTIFIED BY id-at-name}|
     {DirectoryString	IDENTIFIED BY id-at-surname}|
     {DirectoryString	IDENTIFIED BY id-at-givenName}|
     {DirectoryString	IDENTIFIED BY id-at-initials}|
     {DirectoryString	IDENTIFIED BY id-at-generationQualifier}|
     {DirectoryString	IDENTIFIED BY id-at-commonName}|
     {DirectoryString	IDENTIFIED BY id-at-localityName}|
     {DirectoryString	IDENTIFIED BY id-at-stateOrProvinceName}|
     {DirectoryString	IDENTIFIED BY id-at-organizationName}|
     {DirectoryString	IDENTIFIED BY id-at-organizationalUnitName}|
     {DirectoryString	IDENTIFIED BY id-at-title}|
     {ANSIString	IDENTIFIED BY id-at-dnQualifier}|
     {ANSIString	IDENTIFIED BY id-at-country}|
     {EmailAddress	IDENTIFIED BY emailAddress}}

DirectoryString ::= CHOICE {
     teletexString	TeletexString,
     printableString	PrintableString,
     universalString	UniversalString,
     utf8String	UTF8STRING,
     bmpString	BMPString}

id-at-name OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 41 }

id-at-surname OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 4 }

id-at-givenName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 42 }

id-at-initials OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 43 }

id-at-generationQualifier OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 44 }

id-at-commonName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 3 }

id-at-localityName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 7 }

id-at-stateOrProvinceName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 8 }

id-at-organizationName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 10 }

id-at-organizationalUnitName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 11 }

id-at-title OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 12 }

ANSIString ::= CHOICE {
     printableString	PrintableString,
     utf8String	UTF8STRING}

id-at-dnQualifier OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 46 }

id-at-country OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) attributeType(4) 6 }

EmailAddress ::= CHOICE {
     ia5String	IA5String,
     utf8String	UTF8STRING}

emailAddress OBJECT IDENTIFIER ::= {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) 1 }

Validity ::= SEQUENCE {
     notBefore	Time,
     notAfter	Time}

Time ::= CHOICE {
     utcTime	UTCTime,
     generalTime	GeneralizedTime}

SubjectPublicKeyInfo ::= SEQUENCE {
     algorithm	AlgorithmIdentifier,
     subjectPublicKey	EncapsulatedPublicKey.&Type(&/algorithm/algorithm)}

EncapsulatedPublicKey ::= TYPE-IDENTIFIER {
     {EncapsulatedRSAKey	IDENTIFIED BY rsaEncryption}|
     {EncapsulatedInteger	IDENTIFIED BY dhpublicnumber}|
     {EncapsulatedInteger	IDENTIFIED BY id-dsa}|
     {EncapsulatedInteger	IDENTIFIED BY id-nr}|
     {ECPublicKey	IDENTIFIED BY id-ecPublicKey}|
     {EncapsulatedRSAKey	IDENTIFIED BY id-RSAES-OAEP}|
     {EncapsulatedRSAKey	IDENTIFIED BY id-RSASSA-PSS}|
     {EncapsulatedRSAKey	IDENTIFIED BY id-rw}|
     {ECPublicKey	IDENTIFIED BY id-ecnr}}

EncapsulatedRSAKey ::= BIT STRING ENCAPSULATES RSAKey

RSAKey ::= SEQUENCE {
     modulus	INTEGER,
     publicExponent	INTEGER}

EncapsulatedInteger ::= BIT STRING ENCAPSULATES INTEGER

ECPublicKey ::= BIT STRING

ImplExtensions ::= SEQUENCE {
     extensions	Extensions}

Extensions ::= SEQUENCE OF Extension

Extension ::= SEQUENCE {
     extnID	OBJECT,
     critical	BOOLEAN DEFAULT 010100,
     extnValue	ExtnValue.&Type(&extnID)}

ExtnValue ::= TYPE-IDENTIFIER {
     {EncapsulatedAuthorityKeyIdentifier	IDENTIFIED BY id-ce-authorityKeyIdentifier}|
     {EncapsulatedKeyIdentifier	IDENTIFIED BY id-ce-subjectKeyIdentifier}|
     {EncapsulatedBitString	IDENTIFIED BY id-ce-keyUsage}|
     {EncapsulatedExtendedKeyUsage	IDENTIFIED BY id-ce-extKeyUsage}|
     {EncapsulatedPrivateKeyUsagePeriod	IDENTIFIED BY id-ce-privateKeyUsagePeriod}|
     {EncapsulatedCertificatePolicies	IDENTIFIED BY id-ce-certificatePolicies}|
     {EncapsulatedPolicyMappings	IDENTIFIED BY id-ce-policyMappings}|
     {EncapsulatedGeneralNames	IDENTIFIED BY id-ce-subjectAltName}|
     {EncapsulatedGeneralNames	IDENTIFIED BY id-ce-issuerAltName}|
     {EncapsulatedBasicConstraints	IDENTIFIED BY id-ce-basicConstraints}|
     {EncapsulatedNameConstraints	IDENTIFIED BY id-ce-nameConstraints}|
     {EncapsulatedPolicyConstraints	IDENTIFIED BY id-ce-policyConstraints}|
     {EncapsulatedCRLDistributionPoints	IDENTIFIED BY id-ce-cRLDistributionPoints}|
     {EncapsulatedSubjectDirectoryAttributes	IDENTIFIED BY id-ce-subjectDirectoryAttributes}|
     {EncapsulatedAuthorityInfoAccess	IDENTIFIED BY id-pe-authorityInfoAccess}|
     {EncapsulatedBitString	IDENTIFIED BY netscape-cert-type}}

EncapsulatedAuthorityKeyIdentifier ::= OCTET STRING ENCAPSULATES AuthorityKeyIdentifier

AuthorityKeyIdentifier ::= SEQUENCE {
     keyIdentifier	[0] IMPLICIT OCTET STRING OPTIONAL,
     authorityCertIssuer	[1] IMPLICIT GeneralNames OPTIONAL,
     authorityCertSerialNumber	[2] IMPLICIT INTEGER OPTIONAL}

id-ce-authorityKeyIdentifier OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 35 }

EncapsulatedKeyIdentifier ::= OCTET STRING ENCAPSULATES OCTET STRING

id-ce-subjectKeyIdentifier OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 14 }

EncapsulatedBitString ::= OCTET STRING ENCAPSULATES BIT STRING

id-ce-keyUsage OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 15 }

EncapsulatedExtendedKeyUsage ::= OCTET STRING ENCAPSULATES ExtKeyUsageSyntax

ExtKeyUsageSyntax ::= SEQUENCE OF OBJECT

id-ce-extKeyUsage OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 37 }

EncapsulatedPrivateKeyUsagePeriod ::= OCTET STRING ENCAPSULATES PrivateKeyUsagePeriod

PrivateKeyUsagePeriod ::= SEQUENCE {
     notBefore	[0] IMPLICIT GeneralizedTime OPTIONAL,
     notAfter	[1] IMPLICIT GeneralizedTime OPTIONAL}

id-ce-privateKeyUsagePeriod OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 16 }

EncapsulatedCertificatePolicies ::= OCTET STRING ENCAPSULATES CertificatePolicies

CertificatePolicies ::= SEQUENCE OF PolicyInformation

PolicyInformation ::= SEQUENCE {
     policyIdentifier	OBJECT,
     policyQualifiers	SEQUENCE OF PolicyQualifierInfo OPTIONAL}

PolicyQualifierInfo ::= SEQUENCE {
     policyQualifierId	OBJECT,
     qualifier	Qualifier.&Type(&policyQualifierID)}

Qualifier ::= TYPE-IDENTIFIER {
     {IA5String	IDENTIFIED BY id-qt-cps}|
     {UserNotice	IDENTIFIED BY id-qt-unotice}}

id-qt-cps OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) dod(6) internet(1) security(5) mechanisms(5) pkix(7) id-qt(2) 1 }

id-qt-unotice OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) dod(6) internet(1) security(5) mechanisms(5) pkix(7) id-qt(2) 2 }

UserNotice ::= SEQUENCE {
     noticeRef	NoticeReference OPTIONAL,
     explicitText	DisplayText OPTIONAL}

NoticeReference ::= SEQUENCE {
     organization	DisplayText,
     noticeNumbers	SEQUENCE OF INTEGER}

DisplayText ::= CHOICE {
     visibleString	VisibleString,
     bmpString	BMPString,
     utf8String	UTF8STRING}

id-ce-certificatePolicies OBJECT IDENTIFIER ::= {  (2) (5) (29) 32 }

EncapsulatedPolicyMappings ::= OCTET STRING ENCAPSULATES PolicyMappingsSyntax

PolicyMappingsSyntax ::= SEQUENCE OF PolicyMapping

PolicyMapping ::= SEQUENCE {
     issuerDomainPolicy	OBJECT,
     subjectDomainPolicy	OBJECT}

id-ce-policyMappings OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 33 }

EncapsulatedGeneralNames ::= OCTET STRING ENCAPSULATES GeneralNames

id-ce-subjectAltName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 17 }

id-ce-issuerAltName OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 18 }

EncapsulatedBasicConstraints ::= OCTET STRING ENCAPSULATES BasicConstraintsSyntax

BasicConstraintsSyntax ::= SEQUENCE {
     cA	BOOLEAN DEFAULT 010100,
     pathLenConstraint	INTEGER OPTIONAL}

id-ce-basicConstraints OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 19 }

EncapsulatedNameConstraints ::= OCTET STRING ENCAPSULATES NameConstraintsSyntax

id-ce-nameConstraints OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 30 }

EncapsulatedPolicyConstraints ::= OCTET STRING ENCAPSULATES PolicyConstraintsSyntax

PolicyConstraintsSyntax ::= SEQUENCE {
     requireExplicitPolicy	[0] IMPLICIT INTEGER OPTIONAL,
     inhibitPolicyMapping	[1] IMPLICIT INTEGER OPTIONAL}

id-ce-policyConstraints OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 36 }

EncapsulatedCRLDistributionPoints ::= OCTET STRING ENCAPSULATES CRLDistributionPointsSyntax

CRLDistributionPointsSyntax ::= SEQUENCE OF DistributionPoint

DistributionPoint ::= SEQUENCE {
     distributionPoint	[0] DistributionPointName OPTIONAL,
     reasons	[1] IMPLICIT BIT STRING OPTIONAL,
     cRLIssuer	[2] IMPLICIT GeneralNames OPTIONAL}

DistributionPointName ::= CHOICE {
     fullName	[0] IMPLICIT GeneralNames,
     nameRelativeToCRLIssuer	[1] IMPLICIT RelativeDistinguishedName}

id-ce-cRLDistributionPoints OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 31 }

EncapsulatedSubjectDirectoryAttributes ::= OCTET STRING ENCAPSULATES AttributesSyntax

AttributesSyntax ::= SEQUENCE OF Attribute

Attribute ::= SEQUENCE {
     attributeType	OBJECT,
     attributeValue	SET OF AttrValue.&Type(&attributeType)}

id-ce-subjectDirectoryAttributes OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) ds(5) id-ce(29) 9 }

EncapsulatedAuthorityInfoAccess ::= OCTET STRING ENCAPSULATES AuthorityInfoAccessSyntax

AuthorityInfoAccessSyntax ::= SEQUENCE OF AccessDescription

AccessDescription ::= SEQUENCE {
     accessMethod	OBJECT,
     accessLocation	GeneralName}

id-pe-authorityInfoAccess OBJECT IDENTIFIER ::= {  iso(1) identified-organization(3) dod(6) internet(1) security(5) mechanisms(5) pkix(7) id-pe(1) 1 }

GeneralNames ::= SEQUENCE OF GeneralName

GeneralName ::= CHOICE {
     otherName	[0] IMPLICIT AnotherName,
     rfc822Name	[1] IMPLICIT IA5String,
     dNSName	[2] IMPLICIT IA5String,
     x400Address	[3] IMPLICIT ORAddress,
     directoryName	[4] Name,
     ediPartyName	[5] IMPLICIT EDIPartyName,
     uniformResourceIdentifier	[6] IMPLICIT IA5String,
     iPAddress	[7] IMPLICIT OCTET STRING,
     registeredID	[8] IMPLICIT OBJECT}

GNName ::= SEQUENCE {
     name	Name}

AnotherName ::= SEQUENCE {
     type-id	OBJECT,
     value	[0] ANY}

ORAddress ::= SEQUENCE {
     built-in-standard-attributes	BuiltInStandardAttributes,
     built-in-domain-defined-attributes	BuiltInDomainDefinedAttributes OPTIONAL,
     extension-attributes	ExtensionAttributes OPTIONAL}

BuiltInStandardAttributes ::= SEQUENCE {
     country-name	[APPLICATION 1] CountryName OPTIONAL,
     administration-domain-name	[APPLICATION 2] AdministrationDomainName OPTIONAL,
     network-address	[0] NumericString OPTIONAL,
     terminal-identifier	[1] PrintableString OPTIONAL,
     private-domain-name	[2] PrivateDomainName OPTIONAL,
     organization-name	[3] PrintableString OPTIONAL,
     numeric-user-identifier	[4] NumericString OPTIONAL,
     personal-name	[5] PersonalName OPTIONAL,
     organizational-unit-names	[6] SEQUENCE OF PrintableString OPTIONAL}

CountryName ::= CHOICE {
     x121-dcc-code	NumericString,
     iso-3166-alpha2-code	PrintableString}

AdministrationDomainName ::= CHOICE {
     numeric	NumericString,
     printable	PrintableString}

PrivateDomainName ::= CHOICE {
     numeric	NumericString,
     printable	PrintableString}

PersonalName ::= SET {
     surname	[0] PrintableString,
     given-name	[1] PrintableString OPTIONAL,
     initials	[2] PrintableString OPTIONAL,
     generation-qualifier	[3] PrintableString OPTIONAL}

BuiltInDomainDefinedAttributes ::= SEQUENCE OF BuiltInDomainDefinedAttribute

BuiltInDomainDefinedAttribute ::= SEQUENCE {
     typeName	PrintableString,
     value	PrintableString}

ExtensionAttributes ::= SET OF ExtensionAttribute

ExtensionAttribute ::= SEQUENCE {
     extension-attribute-type	[0] INTEGER,
     extension-attribute-value	[1] ExtnAttr.&Type(&/extension-attribute-type/)}

ExtnAttr ::= TYPE-IDENTIFIER {
     {CommonName	IDENTIFIED BY 1}|
     {TeletexCommonName	IDENTIFIED BY 2}|
     {TeletexOrganizationName	IDENTIFIED BY 3}|
     {TeletexPersonalName	IDENTIFIED BY 4}|
     {TeletexOrganizationalUnitNames	IDENTIFIED BY 5}|
     {TeletexDomainDefinedAttributes	IDENTIFIED BY 6}|
     {PDSName	IDENTIFIED BY 7}|
     {PhysicalDeliveryCountryName	IDENTIFIED BY 8}|
     {PostalCode	IDENTIFIED BY 9}|
     {PhysicalDeliveryOfficeName	IDENTIFIED BY 10}|
     {PhysicalDeliveryOfficeNumber	IDENTIFIED BY 11}|
     {ExtensionORAddressComponents	IDENTIFIED BY 12}|
     {PhysicalDeliveryPersonalName	IDENTIFIED BY 13}|
     {PhysicalDeliveryOrganizationName	IDENTIFIED BY 14}|
     {ExtensionPhysicalDeliveryAddressComponents	IDENTIFIED BY 15}|
     {UnformattedPostalAddress	IDENTIFIED BY 16}|
     {StreetAddress	IDENTIFIED BY 17}|
     {PostOfficeBoxAddress	IDENTIFIED BY 18}|
     {PosteRestanteAddress	IDENTIFIED BY 19}|
     {UniquePostalName	IDENTIFIED BY 20}|
     {LocalPostalAttributes	IDENTIFIED BY 21}|
     {ExtendedNetworkAddress	IDENTIFIED BY 22}|
     {TerminalType	IDENTIFIED BY 23}}

CommonName ::= PrintableString

TeletexCommonName ::= TeletexString

TeletexOrganizationName ::= TeletexString

TeletexPersonalName ::= SET {
     surname	[0] TeletexString,
     given-name	[1] TeletexString OPTIONAL,
     initials	[2] TeletexString OPTIONAL,
     generation-qualifier	[3] TeletexString OPTIONAL}

TeletexOrganizationalUnitNames ::= SEQUENCE OF TeletexString

TeletexDomainDefinedAttributes ::= SEQUENCE OF TeletexDomainDefinedAttribute

TeletexDomainDefinedAttribute ::= SEQUENCE {
     typeName	TeletexString,
     value	TeletexString}

PDSName ::= PrintableString

PhysicalDeliveryCountryName ::= CHOICE {
     x121-dcc-code	NumericString,
     iso-3166-alpha2-code	PrintableString}

PostalCode ::= CHOICE {
     numeric-code	NumericString,
     printable-code	PrintableString}

PDSParameter ::= SET {
     printable-string	PrintableString OPTIONAL,
     teletex-string	TeletexString OPTIONAL}

PhysicalDeliveryOfficeName ::= PDSParameter

PhysicalDeliveryOfficeNumber ::= PDSParameter

ExtensionORAddressComponents ::= PDSParameter

PhysicalDeliveryPersonalName ::= PDSParameter

PhysicalDeliveryOrganizationName ::= PDSParameter

ExtensionPhysicalDeliveryAddressComponents ::= PDSParameter

UnformattedPostalAddress ::= SET {
     printable-address	SEQUENCE OF PrintableString OPTIONAL,
     teletex-string	TeletexString OPTIONAL}

StreetAddress ::= PDSParameter

PostOfficeBoxAddress ::= PDSParameter

PosteRestanteAddress ::= PDSParameter

UniquePostalName ::= PDSParameter

LocalPostalAttributes ::= PDSParameter

ExtendedNetworkAddress ::= CHOICE {
     e163-4-address	E163_4Address,
     psap-address	[0] PresentationAddress}

E163_4Address ::= SEQUENCE {
     number	[0] NumericString,
     sub-address	[1] NumericString OPTIONAL}

PresentationAddress ::= SEQUENCE {
     pSelector	[0] OCTET STRING OPTIONAL,
     sSelector	[1] OCTET STRING OPTIONAL,
     tSelector	[2] OCTET STRING OPTIONAL,
     nAddresses	[3] SET OF OCTET STRING}

TerminalType ::= INTEGER

EDIPartyName ::= SEQUENCE {
     nameAssigner	[0] IMPLICIT DirectoryString OPTIONAL,
     partyName	[1] IMPLICIT DirectoryString}

NameConstraintsSyntax ::= SEQUENCE {
     permittedSubtrees	[0] IMPLICIT GeneralSubtrees OPTIONAL,
     excludedSubtrees	[1] IMPLICIT GeneralSubtrees OPTIONAL}

GeneralSubtrees ::= SEQUENCE OF GeneralSubtree

GeneralSubtree ::= SEQUENCE {
     base	GeneralName,
     minimum	[0] IMPLICIT INTEGER DEFAULT 800100,
     maximum	[1] IMPLICIT INTEGER OPTIONAL}

netscape OBJECT IDENTIFIER ::= {  joint-iso-ccitt(2) country(16) us(840) organization(1) netscape(113730) }

netscape-cert-extension OBJECT IDENTIFIER ::= {  netscape 1 }

netscape-cert-type OBJECT IDENTIFIER ::= {  netscape-cert-extension 1 }

END
)asn1";

}  // namespace asn1::modules
