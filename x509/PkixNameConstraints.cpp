/*
 * Tests a certificate's subject and alternative names against name-constraint subtrees, and folds
 * a further CA's constraints into those gathered so far. TNameConstraintsSyntax binds its
 * permitted and excluded TGeneralSubtrees from the extension's encapsulated value. Check and
 * Admits pass over these lists and call each TGeneralSubtree's Permits, Excludes or Contains.
 * Those compare one name kind at a time, using helpers for domain endings, URI hosts, IPv4 ranges,
 * directory-name prefixes and O/R addresses. Merge drops each gathered permitted subtree that no
 * new subtree covers, and appends each new excluded subtree that no gathered one covers.
 */
#include "x509/PkixNameConstraints.h"

#include <algorithm>
#include <functional>

#include "x509/PkixComponents.h"

namespace x509 {

using namespace asn1;

namespace {

// These are the separators allowed just before a matched ending: a dot or an at sign for a
// mailbox, only a dot for a host.
constexpr std::string_view kMailChars = ".@";
constexpr std::string_view kHostChars = ".";

bool SameIgnoringCase(std::string_view A, std::string_view B) {
    // Names of different lengths are never equal, so the loop below can index both.
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

// The host of a URI: after the first colon and the slashes that follow it, up
// to the next slash or colon; a text without a colon is taken whole.
std::string_view UriHost(std::string_view Uri) {
    size_t colon = Uri.find(':');
    if (colon == std::string_view::npos) return Uri;
    std::string_view rest = Uri.substr(colon + 1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest.substr(0, rest.find_first_of("/:"));
}

// An IPv4 address (4 octets) against an address with its mask (8 octets).
bool AddressInRange(std::string_view Address, std::string_view Range) {
    if (Address.size() != 4 || Range.size() != 8) return false;
    for (size_t i = 0; i < 4; ++i) {
        uint8_t mask = static_cast<uint8_t>(Range[4 + i]);
        // A zero mask octet ends the test as inside, so later octets are not looked at. A mask
        // octet that is neither 0 nor 0xFF fixes nothing. Example: A.B.x.y against A.B.0.0 with
        // mask FF.FF.0.0 gives true at the third octet.
        if (mask == 0) return true;
        if (mask == 0xFF && Address[i] != Range[i]) return false;
    }
    return true;
}

// A range (address and mask) inside another: every octet that the outer mask
// fixes is fixed by the inner mask too, to the same value.
bool RangeInRange(std::string_view Inner, std::string_view Outer) {
    if (Inner.size() != 8 || Outer.size() != 8) return false;
    for (size_t i = 0; i < 4; ++i) {
        uint8_t mask = static_cast<uint8_t>(Outer[4 + i]);
        if (mask == 0) return true;
        // An inner mask that leaves a fixed outer octet open makes the inner range wider than the
        // outer one, so it fails.
        if (mask == 0xFF && (Inner[i] != Outer[i] || static_cast<uint8_t>(Inner[4 + i]) != 0xFF)) return false;
    }
    return true;
}

// Two attribute values: a PrintableString on either side compares trimmed,
// with runs of spaces collapsed and ASCII case ignored; others exactly.
bool ValuesEqual(TASN1Struct* A, TASN1Struct* B) {
    try {
        // Both values are first read as text. If either is not text, the conversion throws, and
        // the catch falls through to comparing tags and raw octets.
        std::string a = WideStringToUTF8(A->ContentAsWideString()), b = WideStringToUTF8(B->ContentAsWideString());
        if (A->EffectiveTag() == 19 || B->EffectiveTag() == 19)
            return SameIgnoringCase(CollapseSpaces(a), CollapseSpaces(b));
        // Different tags whose values are both text compare by their UTF-8 text. Equal tags other
        // than PrintableString fall through to the octet comparison.
        if (A->EffectiveTag() != B->EffectiveTag()) return a == b;
    } catch (const platform::Exception&) {
        // Not text: compared by encoding below.
    }
    return A->EffectiveTag() == B->EffectiveTag() && A->ContentAsOctets() == B->ContentAsOctets();
}

bool RdnEqual(TRelativeDistinguishedName* A, TRelativeDistinguishedName* B) {
    // The counts must be equal, and each attribute of A must be found in B, in any order.
    if (A->FieldCount() != B->FieldCount()) return false;
    for (int32_t i = 0; i < A->FieldCount(); ++i) {
        TAttributeTypeAndValue* a = A->Items(i);
        bool found = false;
        for (int32_t k = 0; k < B->FieldCount() && !found; ++k) {
            TAttributeTypeAndValue* b = B->Items(k);
            found = a->GetAttrType() == b->GetAttrType() &&
                    ValuesEqual(a->AttrValue()->DataNode, b->AttrValue()->DataNode);
        }
        if (!found) return false;
    }
    return true;
}

// Is Name at or below Base in the directory tree: are Base's RDNs, all of
// them, the first RDNs of Name?
bool NameInSubtree(TName* Name, TName* Base) {
    if (!Name || !Base) return false;
    TRdnsequence *n = Name->RdnSequence(), *b = Base->RdnSequence();
    // A base with more RDNs than the name cannot be its prefix. A base with no RDNs holds every
    // name that has an RDN sequence.
    if (!n || !b || b->FieldCount() > n->FieldCount()) return false;
    for (int32_t i = 0; i < b->FieldCount(); ++i)
        if (!RdnEqual(b->Items(i), n->Items(i))) return false;
    return true;
}

// An unselected choice reads as empty, and OraddressMatches treats an empty base field as
// unconstrained.
std::string ChoiceText(TPkixChoice* C) { return C->GetSelected() ? Narrow8(C->GetValue()) : std::string(); }

// An O/R address against the base's; Running is the result before any field is compared.
bool OraddressMatches(TOraddress* Name, TOraddress* Base, bool Running) {
    if (!Name || !Base) return false;
    TBuiltInStandardAttributes *n = Name->Built_In_Standard_Attributes(), *b = Base->Built_In_Standard_Attributes();
    TPersonalName *np = n->Personal_Name(), *bp = b->Personal_Name();
    const std::pair<std::string, std::string> fields[] = {
        {ChoiceText(n->Country_Name()), ChoiceText(b->Country_Name())},
        {ChoiceText(n->Administration_Domain_Name()), ChoiceText(b->Administration_Domain_Name())},
        {n->GetNetwork_Address(), b->GetNetwork_Address()},
        {n->GetTerminal_Identifier(), b->GetTerminal_Identifier()},
        {ChoiceText(n->Private_Domain_Name()), ChoiceText(b->Private_Domain_Name())},
        {n->GetOrganization_Name(), b->GetOrganization_Name()},
        {n->GetNumeric_User_Identifier(), b->GetNumeric_User_Identifier()},
        {np->GetSurname(), bp->GetSurname()},
        {np->GetGiven_Name(), bp->GetGiven_Name()},
        {np->GetInitials(), bp->GetInitials()},
        {np->GetGeneration_Qualifier(), bp->GetGeneration_Qualifier()},
    };
    for (const auto& [nv, bv] : fields) {
        // An empty base field does not constrain, but a set one must equal the name's field
        // exactly. Running keeps the last comparison, so it stays as passed in when the base sets
        // none of these fields.
        if (bv.empty()) continue;
        Running = nv == bv;
        if (!Running) return false;
    }
    TSequenceOfPrintableString *nu = n->Organizational_Unit_Names(), *bu = b->Organizational_Unit_Names();
    // When the base lists organizational units, each unit of the name must be one of them.
    if (bu->FieldCount() > 0)
        for (int32_t i = 0; i < nu->FieldCount(); ++i) {
            Running = false;
            for (int32_t k = 0; k < bu->FieldCount() && !Running; ++k) Running = nu->Items(i) == bu->Items(k);
            if (!Running) return false;
        }
    TBuiltInDomainDefinedAttributes *nd = Name->Built_In_Domain_Defined_Attributes(),
                                    *bd = Base->Built_In_Domain_Defined_Attributes();
    // Each of the name's domain-defined attributes must have the same value as the base's
    // attribute of that type. When the base has no attribute of that type, Running keeps its
    // earlier value, and the attribute passes or fails with it.
    for (int32_t i = 0; i < nd->FieldCount(); ++i) {
        for (int32_t k = 0; k < bd->FieldCount(); ++k)
            if (bd->Items(k)->GetTypeName() == nd->Items(i)->GetTypeName()) {
                Running = bd->Items(k)->GetValue() == nd->Items(i)->GetValue();
                break;
            }
        if (!Running) return false;
    }
    TExtensionAttributes *ne = Name->Extension_Attributes(), *be = Base->Extension_Attributes();
    for (int32_t i = 0; i < ne->FieldCount(); ++i) {
        TExtensionAttribute* a = ne->Items(i);
        // An extension attribute is compared only when the base has one of the same type; one
        // missing from the base does not constrain.
        TExtensionAttribute* b = be->FindAttribute(a->Extension_Attribute_Value()->GetChoice());
        if (b && !ASN1StructEquals(a->DataNode, b->DataNode)) return false;
    }
    return Running;
}

}  // namespace

bool NameMatchesDomain(std::string_view Name, std::string_view Constraint, std::string_view CharSet) {
    // An empty constraint holds every name. Examples: "x.b.c" against "b.c" is true, because '.'
    // is in the set. "xb.c" against "b.c" is false, because 'x' is not. "x.b.c" against ".b.c" is
    // true, because of the leading dot.
    if (Constraint.empty()) return true;
    if (Name.size() < Constraint.size()) return false;
    if (Name.size() > Constraint.size()) {
        char before = Name[Name.size() - Constraint.size() - 1];
        if (CharSet.find(before) == std::string_view::npos && Constraint.front() != '.') return false;
    }
    return SameIgnoringCase(Name.substr(Name.size() - Constraint.size()), Constraint);
}

X509_CTOR(TGeneralSubtree, TPkixRecord, "GeneralSubtree") {
    // The base is added first and the two integers after it, so Base, Minimum and Maximum read
    // fields 0, 1 and 2.
    TASN1Struct* base = Component(DataNode, 0);
    AddFieldWrapper(ClassOf<TGeneralName>(), base, nullptr, base);
    Bind(ClassOf<TIntegerWrapper>(), Component(DataNode, 1));
    Bind(ClassOf<TIntegerWrapper>(), Component(DataNode, 2));
}

// Every name of the base's kind that the certificate carries is tested: with
// All, each must lie inside the subtree; without, one is enough. The subject
// name always counts as a directory name, and its e-mail attributes as
// mailboxes beside the alternative names.
bool TGeneralSubtree::Matches(TName* SubjectName, TGeneralNames* AltNames, bool All, bool& NotApplicable) {
    TGeneralName* base = Base();
    int32_t kind = base->GetChoice();
    NotApplicable = false;
    std::function<bool(TGeneralName*)> inside;
    // Only these kinds get a test. Any other kind returns false with NotApplicable false, so Check
    // fails a permitted subtree of that kind, and an excluded one never excludes.
    switch (kind) {
        case gneRfc822Name:
        case gneDNSName:
        case gneUniformResourceIdentifier:
        case gneIPAddress:
        case gneX400Address:
            inside = [this](TGeneralName* Name) { return Contains(Name); };
            break;
        case gneDirectoryName:
            inside = [base](TGeneralName* Name) { return NameInSubtree(Name->AsDirectoryName(), base->AsDirectoryName()); };
            break;
        default:
            // otherName, ediPartyName, registeredID, nothing: applies and never matches.
            return false;
    }
    int32_t seen = 0, matched = 0;
    auto judge = [&](bool In) {
        ++seen;
        if (In) ++matched;
    };
    // The subject counts as one directory name, judged beside any alternative directory names.
    if (kind == gneDirectoryName && SubjectName) judge(NameInSubtree(SubjectName, base->AsDirectoryName()));
    if (kind == gneRfc822Name && SubjectName) {
        TRdnsequence* rdns = SubjectName->RdnSequence();
        std::string constraint = base->GetAsRfc822Name();
        for (int32_t i = 0; rdns && i < rdns->FieldCount(); ++i)
            for (int32_t k = 0; k < rdns->Items(i)->FieldCount(); ++k) {
                TAttributeTypeAndValue* a = rdns->Items(i)->Items(k);
                if (a->IsAttrType(aveEmailAddress))
                    judge(NameMatchesDomain(Narrow8(a->AttrValue()->GetValue()), constraint, kMailChars));
            }
    }
    for (int32_t i = 0; AltNames && i < AltNames->FieldCount(); ++i)
        if (AltNames->Items(i)->GetChoice() == kind) judge(inside(AltNames->Items(i)));
    // When no name of the kind was seen, NotApplicable tells the caller to skip this subtree. For
    // directory names it stays false, so a missing subject still fails to permit.
    if (seen == 0) {
        NotApplicable = kind != gneDirectoryName;
        return false;
    }
    // Example: take two DNS alternative names, one of them inside. Permits (All) gives false, and
    // Excludes gives true.
    return All ? matched == seen : matched > 0;
}

bool TGeneralSubtree::Permits(TName* SubjectName, TGeneralNames* AltNames, bool& NotApplicable) {
    return Matches(SubjectName, AltNames, true, NotApplicable);
}

bool TGeneralSubtree::Excludes(TName* SubjectName, TGeneralNames* AltNames, bool& NotApplicable) {
    return Matches(SubjectName, AltNames, false, NotApplicable);
}

bool TGeneralSubtree::Contains(TGeneralName* Name) {
    TGeneralName* base = Base();
    // A name of another kind is never inside.
    if (!Name || Name->GetChoice() != base->GetChoice()) return false;
    switch (base->GetChoice()) {
        case gneRfc822Name:
            return NameMatchesDomain(Name->GetAsRfc822Name(), base->GetAsRfc822Name(), kMailChars);
        case gneDNSName:
            return NameMatchesDomain(Name->GetAsDNSName(), base->GetAsDNSName(), kHostChars);
        case gneUniformResourceIdentifier:
            return NameMatchesDomain(UriHost(Name->GetAsUniformResourceIdentifier()),
                                     base->GetAsUniformResourceIdentifier(), kHostChars);
        case gneDirectoryName: {
            TName* n = Name->AsDirectoryName();
            // An empty directory name is never inside, even under an empty base.
            return n && n->RdnSequence()->FieldCount() > 0 && NameInSubtree(n, base->AsDirectoryName());
        }
        case gneIPAddress: {
            std::string address = Name->AsIPAddress()->GetData(), range = base->AsIPAddress()->GetData();
            // An 8-octet name is a range of its own (address and mask) and is tested for nesting.
            // Any other length is taken as an address, and only 4 octets can match.
            return address.size() == 8 ? RangeInRange(address, range) : AddressInRange(address, range);
        }
        case gneX400Address:
            // Running starts true, so a base with no constrained fields holds every O/R address.
            return OraddressMatches(Name->AsX400Address(), base->AsX400Address(), true);
        default:
            return false;
    }
}

X509_CTOR(TGeneralSubtrees, TPkixList, "GeneralSubtrees", ClassOf<TGeneralSubtree>()) {}

void TGeneralSubtrees::MergeExcluded(TGeneralSubtrees* Accumulated) {
    // Only the subtrees present before the call are compared, so subtrees appended here are not
    // checked against one another.
    const int32_t before = Accumulated->FieldCount();
    // The walk starts from the last item, so uncovered subtrees are appended in reverse order.
    for (int32_t i = FieldCount() - 1; i >= 0; --i) {
        TGeneralSubtree* fresh = Items(i);
        bool covered = false;
        // Item wrappers are made anew when the list changes: fetched by index each time.
        for (int32_t k = 0; k < before && !covered; ++k) {
            TGeneralSubtree* old = Accumulated->Items(k);
            covered = old->Contains(fresh->Base()) || ASN1StructEquals(old->DataNode, fresh->DataNode);
        }
        // The new item takes fresh's structure through Assign.
        if (!covered) Accumulated->Add()->Assign(fresh);
    }
}

void TGeneralSubtrees::MergePermitted(TGeneralSubtrees* Accumulated) {
    bool changed = false;
    // The walk goes backwards, so DeleteItem(i) does not shift the indices still to be visited.
    for (int32_t i = Accumulated->FieldCount() - 1; i >= 0; --i) {
        TGeneralSubtree* old = Accumulated->Items(i);
        bool kept = false;
        for (int32_t k = 0; k < FieldCount() && !kept; ++k)
            kept = Items(k)->Contains(old->Base()) || ASN1StructEquals(Items(k)->DataNode, old->DataNode);
        if (!kept) {
            Accumulated->DeleteItem(i);
            changed = true;
        }
    }
    // DataChanged is called once, after all deletions.
    if (changed) Accumulated->DataChanged();
}

TASN1Struct* EncapsulatedValue(TASN1Struct* Node, const char* TypeName) {
    // The order matters: a decoded value is reused, and a typed node whose contents did not decode
    // gives nil instead of a new, empty value.
    if (TASN1Struct* enc = Node->GetEncapsulated()) return enc;
    if (Node->TypeName.empty() || !Node->Contents().empty()) return nullptr;
    TASN1Struct* enc = Node->NewEncapsulated();
    enc->CopyTypeInfo(PkixCertType(TypeName));
    return enc;
}

X509_CTOR(TNameConstraintsSyntax, TPkixRecord, "EncapsulatedNameConstraints") {
    // Without a value no fields are bound, so both subtree accessors return nil and Check, Admits
    // and Merge stop early.
    if (TASN1Struct* value = EncapsulatedValue(DataNode, "NameConstraintsSyntax")) {
        Bind(ClassOf<TGeneralSubtrees>(), Component(value, 0));
        Bind(ClassOf<TGeneralSubtrees>(), Component(value, 1));
    }
}

bool TNameConstraintsSyntax::Check(TName* SubjectName, TGeneralNames* AltNames) {
    TGeneralSubtrees *permitted = PermittedSubtrees(), *excluded = ExcludedSubtrees();
    // A value that did not decode satisfies nothing.
    if (!permitted || !excluded) return false;
    bool notApplicable = false;
    for (int32_t i = 0; i < permitted->FieldCount(); ++i)
        if (!permitted->Items(i)->Permits(SubjectName, AltNames, notApplicable) && !notApplicable) return false;
    for (int32_t i = 0; i < excluded->FieldCount(); ++i)
        if (excluded->Items(i)->Excludes(SubjectName, AltNames, notApplicable) && !notApplicable) return false;
    return true;
}

bool TNameConstraintsSyntax::Admits(TName* SubjectName, TGeneralNames* AltNames,
                                    const std::vector<std::string>& Hosts) {
    TGeneralSubtrees *permitted = PermittedSubtrees(), *excluded = ExcludedSubtrees();
    if (!permitted || !excluded) return false;
    // Does one of the permitted subtrees of Kind hold the name?
    auto permits = [&](int32_t Kind, const std::function<bool(TGeneralSubtree*)>& Inside) {
        for (int32_t i = 0; i < permitted->FieldCount(); ++i)
            if (permitted->Items(i)->Base()->GetChoice() == Kind && Inside(permitted->Items(i))) return true;
        return false;
    };
    // Admits groups by kind instead: a name passes when any one permitted subtree of its kind
    // holds it. The distinct kinds are gathered once.
    std::vector<int32_t> kinds;
    for (int32_t i = 0; i < permitted->FieldCount(); ++i) {
        int32_t kind = permitted->Items(i)->Base()->GetChoice();
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    TRdnsequence* rdns = SubjectName ? SubjectName->RdnSequence() : nullptr;
    for (int32_t kind : kinds) {
        // An empty or missing subject is skipped and is not taken as a directory name.
        if (kind == gneDirectoryName && rdns && rdns->FieldCount() > 0 &&
            !permits(kind, [&](TGeneralSubtree* S) { return NameInSubtree(SubjectName, S->Base()->AsDirectoryName()); }))
            return false;
        if (kind == gneRfc822Name)
            for (int32_t i = 0; rdns && i < rdns->FieldCount(); ++i)
                for (int32_t k = 0; k < rdns->Items(i)->FieldCount(); ++k) {
                    TAttributeTypeAndValue* a = rdns->Items(i)->Items(k);
                    if (!a->IsAttrType(aveEmailAddress)) continue;
                    std::string mailbox = Narrow8(a->AttrValue()->GetValue());
                    if (!permits(kind, [&](TGeneralSubtree* S) {
                            return NameMatchesDomain(mailbox, S->Base()->GetAsRfc822Name(), kMailChars);
                        }))
                        return false;
                }
        // Each host must lie inside some permitted dNSName subtree.
        if (kind == gneDNSName)
            for (const std::string& host : Hosts)
                if (!permits(kind, [&](TGeneralSubtree* S) {
                        return NameMatchesDomain(host, S->Base()->GetAsDNSName(), kHostChars);
                    }))
                    return false;
        // Each alternative name of this kind must lie inside one permitted subtree of the same
        // kind.
        for (int32_t i = 0; AltNames && i < AltNames->FieldCount(); ++i) {
            TGeneralName* name = AltNames->Items(i);
            if (name->GetChoice() == kind && !permits(kind, [&](TGeneralSubtree* S) { return S->Contains(name); }))
                return false;
        }
    }
    bool notApplicable = false;
    for (int32_t i = 0; i < excluded->FieldCount(); ++i) {
        TGeneralSubtree* subtree = excluded->Items(i);
        if (subtree->Excludes(SubjectName, AltNames, notApplicable) && !notApplicable) return false;
        // Hosts are tested against excluded dNSName subtrees here, since Excludes only sees the
        // subject and alternative names.
        if (subtree->Base()->GetChoice() == gneDNSName)
            for (const std::string& host : Hosts)
                if (NameMatchesDomain(host, subtree->Base()->GetAsDNSName(), kHostChars)) return false;
    }
    return true;
}

void TNameConstraintsSyntax::Merge(TNameConstraintsSyntax* Accumulated) {
    TGeneralSubtrees *permitted = PermittedSubtrees(), *excluded = ExcludedSubtrees();
    // When either list is missing, Accumulated is left unchanged.
    if (!permitted || !excluded || !Accumulated->PermittedSubtrees()) return;
    excluded->MergeExcluded(Accumulated->ExcludedSubtrees());
    permitted->MergePermitted(Accumulated->PermittedSubtrees());
}

}  // namespace x509
