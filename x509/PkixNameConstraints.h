#pragma once
// Name constraints of a CA certificate: permitted and excluded subtrees of
// general names, the test whether a certificate's names satisfy them, whether
// a general name lies inside a subtree, and the folding of a further CA's
// constraints into those accumulated along a certification path.
#include <string>
#include <vector>

#include "x509/PkixGeneralNames.h"

namespace x509 {

// The structure that an extension's OCTET STRING Node carries: a new, empty
// value of the module type TypeName for a typed string without contents; nil
// when the contents did not decode.
asn1::TASN1Struct* EncapsulatedValue(asn1::TASN1Struct* Node, const char* TypeName);

// Does Name end in the domain Constraint? CharSet holds the characters that
// may stand just before the ending (a constraint beginning with a dot needs none).
bool NameMatchesDomain(std::string_view Name, std::string_view Constraint, std::string_view CharSet);

class TGeneralSubtree : public TPkixRecord {
    X509_RECORD(TGeneralSubtree)
    TGeneralName* Base() const { return Field<TGeneralName>(0); }
    asn1::TIntegerWrapper* Minimum() const { return Field<asn1::TIntegerWrapper>(1); }
    asn1::TIntegerWrapper* Maximum() const { return Field<asn1::TIntegerWrapper>(2); }

    // Do all of the certificate's names of the base's kind lie inside this
    // subtree? NotApplicable: the certificate has no name of that kind.
    bool Permits(TName* SubjectName, TGeneralNames* AltNames, bool& NotApplicable);
    // Does any of the certificate's names of the base's kind lie inside it?
    bool Excludes(TName* SubjectName, TGeneralNames* AltNames, bool& NotApplicable);
    // Does the general name Name lie inside this subtree?
    bool Contains(TGeneralName* Name);

private:
    bool Matches(TName* SubjectName, TGeneralNames* AltNames, bool All, bool& NotApplicable);
};

class TGeneralSubtrees : public TPkixList {
    X509_RECORD(TGeneralSubtrees)
    TGeneralSubtree* Items(int32_t i) const { return static_cast<TGeneralSubtree*>(GetItem(i)); }
    TGeneralSubtree* Add() { return static_cast<TGeneralSubtree*>(AddItem()); }
    // This list is the new one, Accumulated the list that is changed.
    void MergePermitted(TGeneralSubtrees* Accumulated);
    void MergeExcluded(TGeneralSubtrees* Accumulated);
};

// Wraps the extension's OCTET STRING; the fields are the items of the encapsulated value.
class TNameConstraintsSyntax : public TPkixRecord {
    X509_RECORD(TNameConstraintsSyntax)
    // Nil when the value did not decode.
    TGeneralSubtrees* PermittedSubtrees() const { return FieldCount() > 0 ? Field<TGeneralSubtrees>(0) : nullptr; }
    TGeneralSubtrees* ExcludedSubtrees() const { return FieldCount() > 1 ? Field<TGeneralSubtrees>(1) : nullptr; }

    // Do the subject name and the alternative names (may be nil) satisfy
    // these constraints? A value that did not decode satisfies nothing.
    bool Check(TName* SubjectName, TGeneralNames* AltNames);
    // The constraints as a certification path applies them to a certificate
    // below the CA: each name of a kind that permitted subtrees restrict must
    // lie inside one of them (the subtrees of one kind permit together; an
    // empty subject is no directory name), and no name may lie inside an
    // excluded subtree (as Check). Hosts are DNS names that the certificate
    // names through its subject, judged as dNSName alternative names.
    bool Admits(TName* SubjectName, TGeneralNames* AltNames, const std::vector<std::string>& Hosts);
    // Folds these constraints (a further CA's) into Accumulated.
    void Merge(TNameConstraintsSyntax* Accumulated);
};

}  // namespace x509
