// The module registry and the compiler of ASN.1 module texts into template
// trees of nodes.
#include "asn1/Asn1Module.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "asn1/Asn1Internal.h"
#include "asn1/Asn1ModuleText.h"
#include "asn1/Pkix.h"
#include "crypto/CxBase64.h"
#include "crypto/ReadStrm.h"

namespace asn1 {

// ---------------------------------------------------------------- text helpers

namespace mtext {

// Removes every octet at or below the space character, control characters included, from both
// ends.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::string Lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Returns npos for an empty needle or a start past the end. Matching is a plain scan comparing one
// octet at a time with tolower.
size_t FindNoCase(std::string_view s, std::string_view what, size_t from) {
    if (what.empty() || from > s.size()) return std::string_view::npos;
    for (size_t i = from; i + what.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < what.size() &&
               std::tolower(static_cast<unsigned char>(s[i + k])) == std::tolower(static_cast<unsigned char>(what[k])))
            ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Sizes are compared first, so the prefix check turns into a full comparison.
bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsNoCase(a, b); }

// CR, LF and CRLF each end a line, and empty lines between breaks are kept. A final break adds no
// trailing empty line. Example: "a\r\n\nb" gives "a", "", "b".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace mtext

using namespace mtext;

namespace {

// ---------------------------------------------------------------- the registry

struct TModuleEntry {
    std::string Name;
    // Each node listed here holds one reference taken by RegisterModuleTypes. That reference is
    // released when the entry is replaced, removed or cleared.
    TModuleTypes Types;
};

struct TModuleRegistry {
    // A recursive mutex, so a thread that holds it can lock it again through nested calls.
    std::recursive_mutex Lock;
    std::vector<TModuleEntry> Modules;
};

TModuleRegistry& Modules() {
    // Created on first use. The initialization of a function-local static is thread-safe.
    static TModuleRegistry r;
    return r;
}

// Types from a text without a module name go under this entry. It is merged into rather than
// replaced.
constexpr const char* kDefaultModule = "(Default)";

// ---------------------------------------------------------------- one compilation

struct TCompilation {
    std::vector<std::string> Lines;
    // Lower-case names of the assignment lines, sorted, with their line.
    std::vector<std::pair<std::string, size_t>> NameIndex;
    TModuleTypes Types;
    // emplace keeps the first index for a name. A second AddType of the same name still appends to
    // Types, but lookups keep finding the first entry.
    std::unordered_map<std::string, size_t> TypeIndex;  // lower-case name -> entry of Types
    // Named types whose compilation has begun and not ended.
    std::unordered_set<const TASN1Struct*> InProgress;
    int32_t Depth = 0;

    TASN1Struct* FindType(const std::string& name) const {
        auto it = TypeIndex.find(Lower(name));
        return it == TypeIndex.end() ? nullptr : Types[it->second].second;
    }
    void AddType(const std::string& name, TASN1Struct* node) {
        TypeIndex.emplace(Lower(name), Types.size());
        Types.emplace_back(name, node);
    }
    // Removes only when the name still maps to this node. The Types slot is set to null rather
    // than erased, so the indexes stored in TypeIndex stay valid.
    void RemoveType(const std::string& name, TASN1Struct* node) {
        auto it = TypeIndex.find(Lower(name));
        if (it == TypeIndex.end() || Types[it->second].second != node) return;
        Types[it->second].second = nullptr;
        TypeIndex.erase(it);
    }
    void BuildNameIndex() {
        for (size_t i = 0; i < Lines.size(); ++i) {
            size_t p = Lines[i].find("::=");
            if (p != std::string::npos) NameIndex.emplace_back(Lower(Trim(std::string_view(Lines[i]).substr(0, p))), i);
        }
        // The sort is stable, so among lines with the same name the earliest stays first.
        // lower_bound in AssignmentOf then lands on it.
        std::stable_sort(NameIndex.begin(), NameIndex.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // The assignment line of a name (the first one), or -1.
    int64_t AssignmentOf(const std::string& name) const {
        std::string key = Lower(name);
        auto it = std::lower_bound(NameIndex.begin(), NameIndex.end(), key,
                                   [](const auto& e, const std::string& k) { return e.first < k; });
        return it != NameIndex.end() && it->first == key ? static_cast<int64_t>(it->second) : -1;
    }
};

// Net count of "{" and "}" in s from position from.
int32_t Braces(std::string_view s, size_t from) {
    int32_t n = 0;
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '{') ++n;
        else if (s[i] == '}') --n;
    }
    return n;
}

// An IMPLICIT node is known by its implicit type name.
std::string NameOf(const TASN1Struct* n) { return n->Implicit ? n->ImplicitTypeName : n->TypeName; }

void ParseTypeAssignments(TCompilation& c, TASN1Struct* N);

// Compiles a component, alternative, element or encapsulated type.
void ParseIfConstructed(TCompilation& c, TASN1Struct* N) {
    // A node whose tag is already set is compiled only when TypeNameToTag of its name returns 31.
    if (!N || !(N->Constructed || IsTypeIdentified(N))) return;
    // A universal form (a SEQUENCE OF written inline) has no assignment.
    if (N->EffectiveTag() != ASN1_TAG_UNKNOWN && TypeNameToTag(NameOf(N)) != 31) return;
    ParseTypeAssignments(c, N);
}

// Compiles the node a component line produced; an IMPLICIT node keeps its
// own tagging and name.
void CompileKeepingTag(TCompilation& c, TASN1Struct* R) {
    if (!R->Implicit) {
        ParseIfConstructed(c, R);
        return;
    }
    uint8_t cls = R->Cls;
    uint32_t tag = R->Tag;
    std::string tn = R->TypeName;
    ParseIfConstructed(c, R);
    R->Implicit = true;
    R->Cls = cls;
    R->Tag = tag;
    R->TypeName = tn;
}

// The element of " OF " or the type after " ENCAPSULATES " as a node of its own.
void DeclareInner(TCompilation& c, TASN1Struct* Inner, const std::string& Text) {
    // Typed is off while the text is declared and on again before the inner node is compiled.
    Inner->Typed = false;
    Inner->DeclareType(Text);
    Inner->Typed = true;
    ParseIfConstructed(c, Inner);
}

// A component line is "name<blank>type" ending in "," or "}". The name ends at the first tab, or
// at the first space when there is no tab. Example: "value ALGO.&Type(&algorithm) OPTIONAL," gives
// name "value", typeText "ALGO", path "algorithm" and Optional set.
void ParseComponent(TCompilation& c, TASN1Struct* N, const std::string& raw, int32_t& count) {
    std::string t = Trim(raw);
    size_t sep = t.find('\t');
    if (sep == std::string::npos) sep = t.find(' ');
    if (sep == std::string::npos)
        throw EASN1Error("Illegal format: Expected blank space not found in \"" + t + "\".");
    std::string name = Trim(std::string_view(t).substr(0, sep));
    size_t open = FindNoCase(t, ".&Type(&", sep);
    for (size_t d = t.find('.'); d != std::string::npos; d = t.find('.', d + 1))
        if (d != open) throw EASN1Error("Illegal format: Illegal use of symbol \".\" in \"" + t + "\".");
    size_t term = t.find_first_of(",}", sep);
    std::string typeText, path;
    // It is an open type only when the marker comes before the line's terminator.
    bool isOpen = open != std::string::npos && (term == std::string::npos || open < term);
    bool optional = false;
    if (isOpen) {
        // 8 is the length of ".&Type(&".
        size_t ps = open + 8;
        size_t close = t.find(')', ps);
        if (close == std::string::npos) throw EASN1Error("Illegal format: Expected symbol \")\" not found");
        typeText = Trim(std::string_view(t).substr(sep + 1, open - sep - 1));
        path = t.substr(ps, close - ps);
        optional = FindNoCase(t, "optional", open) != std::string::npos;
        // Braces are counted only after the type, so a "{" there opens a nested block that the
        // enclosing loop keeps reading.
        count += Braces(t, close + 1);
    } else {
        if (term == std::string::npos) throw EASN1Error("Illegal format: Expected line termination not found.");
        typeText = Trim(std::string_view(t).substr(sep + 1, term - sep - 1));
        count += Braces(t, term);
    }
    PASN1Struct slot = N->AddField(name, typeText);
    TASN1Struct* R = *slot;
    TASN1Struct* C = N->FItems.back();
    if (isOpen) {
        // With an owner the ID field is set through SetIDField, otherwise the field is assigned
        // directly.
        if (R->Owner) R->SetIDField(path);
        else R->IDField = path;
        R->TypeIdentified = true;
        // The flag goes on the slot's node when it has a VarName, otherwise on the item just
        // appended.
        if (optional) (R->VarName.empty() ? C : R)->Optional = true;
    }
    // Compilation happens only when the appended item is constructed.
    if (C->Constructed) CompileKeepingTag(c, R);
}

// The type is the text after the name with trailing blanks and one terminator removed. Example:
// "rsa [0] IMPLICIT Foo," gives name "rsa" and type "[0] IMPLICIT Foo".
void ParseAlternative(TCompilation& c, TASN1Struct* N, const std::string& raw, int32_t& count) {
    size_t sep = raw.find('\t');
    if (sep == std::string::npos) sep = raw.find(' ');
    if (sep == std::string::npos) throw EASN1Error("Illegal format: Expected blank space not found");
    std::string name = Trim(std::string_view(raw).substr(0, sep));
    std::string rest = raw.substr(sep + 1);
    while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= ' ') rest.pop_back();
    if (!rest.empty()) rest.pop_back();  // the terminating "," or "}"
    std::string typeText = Trim(rest);
    size_t brace = raw.find_first_of("{}");
    if (brace != std::string::npos) count += Braces(raw, brace);
    auto compileAlt = [&](TASN1Struct* alt) {
        // For an explicitly tagged, constructed wrapper with a single item, that inner item is
        // compiled instead of the wrapper.
        if (alt->Cls != 0 && !alt->Implicit && alt->Constructed && alt->FItems.size() == 1)
            ParseIfConstructed(c, alt->FItems[0]);
        else
            ParseIfConstructed(c, alt);
    };
    TASN1Struct* alt = *N->AppendChoice(name, typeText);
    compileAlt(alt);
    if (alt->Implicit && !N->StrictImplicit) {
        // The EXPLICIT twin, so that decoding accepts either tagging.
        size_t p = FindNoCase(typeText, " IMPLICIT", 0);
        std::string twin = typeText;
        // Removes the 9 characters of " IMPLICIT". Example: "[0] IMPLICIT Foo" becomes "[0] Foo",
        // appended under the same name.
        if (p != std::string::npos) twin.erase(p, 9);
        compileAlt(*N->AppendChoice(name, twin));
    }
}

// An entry reads "{ Type IDENTIFIED BY id }". Each alternative is named by its position: "0", "1"
// and so on. Example: "{ Foo IDENTIFIED BY id-foo }," gives type "Foo" and id "id-foo".
void ParseIdentifiedEntry(TCompilation& c, TASN1Struct* N, const std::string& raw, int32_t& count) {
    size_t b = raw.find_first_not_of(" \t");
    if (b == std::string::npos || raw[b] != '{')
        throw EASN1Error("Illegal format: Expected symbol \"{\" not found in the string \r\n" + raw);
    size_t ib = FindNoCase(raw, "IDENTIFIED BY ", b);
    if (ib == std::string::npos) throw EASN1Error("Syntax error: Expected token \"IDENTIFIED BY\" not found");
    std::string typeName = Trim(std::string_view(raw).substr(b + 1, ib - b - 1));
    for (char ch : typeName)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != ' ' && ch != '\t')
            throw EASN1Error("Illegal format: Illegal type name \"" + typeName + "\" in an identified set");
    if (typeName.empty()) throw EASN1Error("Illegal format: Illegal type name \"\" in an identified set");
    size_t close = raw.find('}', ib);
    // 14 is the length of "IDENTIFIED BY ". Without a "}" the id runs to the end of the line.
    std::string id = Trim(std::string_view(raw).substr(ib + 14, close == std::string::npos ? std::string::npos
                                                                                          : close - ib - 14));
    count += Braces(raw, b);
    int32_t n = N->ChoiceCount();
    TASN1Struct* alt = *N->AppendChoice(std::to_string(n), typeName);
    std::string dotted = NameToOID(id);
    // A registered OID name is resolved to its dotted form. Otherwise the id text itself is used
    // as the dotted value.
    alt->TypeIdentifier = DottedToOID(dotted.empty() ? id : dotted);
    ParseIfConstructed(c, alt);
}

void ParseTypeAssignments(TCompilation& c, TASN1Struct* N) {
    // Types that nest (or refer to one another) beyond this are refused, so
    // that a text cannot run the compiler out of stack.
    if (c.Depth >= kMaxDepth) throw EASN1Error("Illegal format: types nested too deeply");
    // Depth goes up here and down when the scope ends, also when an exception is thrown.
    struct TDepth {
        int32_t& d;
        explicit TDepth(int32_t& v) : d(v) { ++d; }
        ~TDepth() { --d; }
    } depth(c.Depth);
    int32_t before = ASN1LiveCount();
    N->NotifyCompileType();
    // Adds the net number of nodes created while this type compiled, never a negative amount.
    auto addHint = [&] { N->FNodeCountHint += std::max(ASN1LiveCount() - before, 0); };
    std::string tname = NameOf(N);
    // The root has no TypeName. It compiles the first " ::= " line after the BEGIN line and needs
    // at least four lines. If no such assignment exists, it returns without error.
    bool root = N->TypeName.empty();
    int64_t line = -1;
    if (root) {
        size_t begin = 0;
        for (size_t i = 1; i < c.Lines.size() && !begin; ++i)
            if (EqualsNoCase(c.Lines[i], "BEGIN")) begin = i;
        if (c.Lines.size() < 4 || !begin) throw EASN1Error("Illegal format");
        for (size_t i = begin + 1; i < c.Lines.size() && line < 0; ++i)
            if (c.Lines[i].find(" ::= ") != std::string::npos) line = static_cast<int64_t>(i);
        if (line < 0) return;
    } else {
        // A named type is registered before its body is read, so references to it, including
        // recursive ones, find this node. A name with no assignment in this text is looked up in
        // the registry.
        if (TASN1Struct* known = c.FindType(tname)) {
            // A type met inside its own compilation stays open (it decodes
            // any value): a copy of the unfinished type would hold itself.
            if (!c.InProgress.count(known)) TakeOverType(N, known);
            return;
        }
        c.AddType(tname, N);
        line = c.AssignmentOf(tname);
        if (line < 0) {
            FindRegisteredType(tname, N);
            return;
        }
    }
    c.InProgress.insert(N);
    struct TDone {
        TCompilation& c;
        TASN1Struct* n;
        ~TDone() { c.InProgress.erase(n); }
    } done{c, N};
    const std::string& L = c.Lines[static_cast<size_t>(line)];
    size_t p = L.find("::=");
    std::string name = Trim(std::string_view(L).substr(0, p));
    // Skips "::=" and the character after it.
    std::string rhs = p + 4 < L.size() ? L.substr(p + 4) : std::string();
    if (NameOf(N).empty()) {
        if (N->Implicit) N->SetImplicitType(name);
        else N->DeclareType(name);
    }
    if (N->Tag == ASN1_TAG_UNKNOWN && !N->Constructed) N->SetConstructed(true);
    N->Typed = true;

    // Forms are chosen by prefix. "SET OF" also starts with "SET", so SET and SET OF both become
    // fSeq, with tag 17. SEQUENCE and SEQUENCE OF get tag 16.
    enum { fOther, fSeq, fChoice, fIdentified } form = fOther;
    bool encapsulates = FindNoCase(rhs, " ENCAPSULATES ", 0) != std::string::npos;
    if (N->Constructed) {
        if (StartsNoCase(rhs, "SEQUENCE")) form = fSeq;
        else if (StartsNoCase(rhs, "SET")) form = fSeq;
        else if (StartsNoCase(rhs, "CHOICE")) form = fChoice;
        else if (StartsNoCase(rhs, "TYPE-IDENTIFIER")) form = fIdentified;
        if (form == fSeq) {
            uint32_t tag = StartsNoCase(rhs, "SEQUENCE") ? 16 : 17;
            if (N->Implicit) N->SetImplicitTag(tag);
            else N->SetTag(tag);
        } else if (form == fOther && N->Implicit) {
            // The right side becomes the implicit type. The node keeps its own implicit name when
            // its implicit tag is known.
            std::string own = N->ImplicitTypeName;
            N->SetImplicitType(Trim(rhs));
            if (N->ImplicitTag != ASN1_TAG_UNKNOWN) N->ImplicitTypeName = own;
            if (!encapsulates) {
                addHint();
                return;
            }
        } else if (form == fOther) {
            std::string own = N->TypeName;
            N->DeclareType(Trim(rhs));
            // If the tag is still unknown, the right side named another type. That type is
            // compiled into this node, and the reference and this node's own name are kept.
            if (N->Tag == ASN1_TAG_UNKNOWN) {
                // A reference to another named type: compile that one here.
                if (!N->Constructed) N->SetConstructed(true);
                ParseIfConstructed(c, N);
                N->TypeReference = Trim(rhs);
                N->TypeName = own;
                // The assignment is this module's, whichever module the
                // referenced type came from.
                N->ModuleName.clear();
                addHint();
                return;
            }
            // The right side named a built-in type. The node keeps that type but takes back its
            // own name.
            N->DeclareType(own);
            if (!encapsulates) {
                addHint();
                return;
            }
        }
    }
    size_t brace = L.find('{', p);
    // Example: "Foo ::= SEQUENCE {" gives 1. A count of 0 means there is no block, or it closed on
    // the same line.
    int32_t count = brace == std::string::npos ? 0 : 1 + Braces(L, brace + 1);
    if (count == 0) {
        size_t of = FindNoCase(rhs, " OF ", 0);
        if (of != std::string::npos) {
            DeclareInner(c, N->NewTemplate(), Trim(std::string_view(rhs).substr(of + 4)));
            addHint();
            return;
        }
        size_t enc = FindNoCase(rhs, " ENCAPSULATES ", 0);
        if (enc != std::string::npos) {
            DeclareInner(c, N->NewEncapsulated(), Trim(std::string_view(rhs).substr(enc + 14)));
            addHint();
            return;
        }
    }
    // A primitive type is dropped from the compilation's shared types, so later references compile
    // their own node.
    if (form == fOther) {
        // Primitive types are not shared.
        if (!root) c.RemoveType(tname, N);
        addHint();
        return;
    }
    if (form == fSeq) {
        // Existing items or alternatives are cleared before the block is read again. Alternatives
        // get room for 32 up front.
        if (N->FHasItems) N->AllocContents(0);
        else N->SetCapacity(0);
    } else {
        N->AllocChoices(0);
        N->FChoices.reserve(32);
    }
    N->TypeIdentified = form == fIdentified;
    size_t of = form == fSeq ? FindNoCase(N->TypeName, " OF ", 0) : std::string::npos;
    if (of != std::string::npos) {
        DeclareInner(c, N->NewTemplate(), Trim(std::string_view(N->TypeName).substr(of + 4)));
    } else {
        // Lines are read until the brace count falls to 0 or an "END" line is reached.
        for (size_t i = static_cast<size_t>(line) + 1; i < c.Lines.size() && count > 0; ++i) {
            const std::string& raw = c.Lines[i];
            if (raw == "END") break;
            switch (form) {
                case fSeq: ParseComponent(c, N, raw, count); break;
                case fChoice: ParseAlternative(c, N, raw, count); break;
                default: ParseIdentifiedEntry(c, N, raw, count); break;
            }
        }
    }
    N->FChoices.shrink_to_fit();
    // The default is reloaded now that the items it refers to exist.
    if (N->HasDefaultValue) N->LoadDefaultValue();
    if (root) {
        // The encoded-content block: a value carried with the type.
        size_t i = 0;
        while (i < c.Lines.size() && !EqualsNoCase(c.Lines[i], "-----BEGIN ENCODED CONTENT-----")) ++i;
        if (i < c.Lines.size()) {
            std::string text;
            // The line right after the BEGIN marker is skipped. The Base64 lines up to the END
            // marker are joined and decoded into the root node, and the decoded octets are wiped
            // afterwards.
            for (i += 2; i < c.Lines.size() && c.Lines[i] != "-----END ENCODED CONTENT-----"; ++i) text += c.Lines[i];
            std::string der = crypto::Base64Decode(text);
            crypto::TReadStream s(der.data(), static_cast<int32_t>(der.size()));
            TASN1Struct* self = N;
            ASN1LoadNode(s, self);
            platform::SecureZero(der.data(), der.size());
        }
    }
    addHint();
}

void RegisterModuleOIDs(const std::vector<std::string>& Lines) {
    // Only lines before the first "END" that contain both " ::= " and " OBJECT " are registered as
    // OIDs.
    for (const std::string& l : Lines) {
        if (l == "END") break;
        if (l.find(" ::= ") != std::string::npos && FindNoCase(l, " OBJECT ", 0) != std::string::npos)
            RegisterOID(l);
    }
}

// All non-empty lines are joined with spaces. For each " IMPORTS ", the names between it and the
// first " FROM " before the ";" are taken from the module named after FROM. Unknown modules and
// names are skipped, and found nodes are added so that FindType takes them over.
void ResolveImports(const std::vector<std::string>& Lines, TCompilation& c) {
    std::string joined;
    for (const std::string& l : Lines)
        if (!l.empty()) joined += l + " ";
    for (size_t p = FindNoCase(joined, " IMPORTS ", 0); p != std::string::npos;
         p = FindNoCase(joined, " IMPORTS ", p + 1)) {
        size_t start = p + 9;
        size_t semi = joined.find(';', start);
        size_t end = semi == std::string::npos ? joined.size() : semi;
        size_t from = FindNoCase(std::string_view(joined).substr(0, end), " FROM ", start);
        if (from == std::string::npos) continue;
        std::string names = joined.substr(start, from - start);
        std::string module = joined.substr(from + 6, end - from - 6);
        std::lock_guard<std::recursive_mutex> guard(Modules().Lock);
        const TModuleEntry* m = nullptr;
        for (const TModuleEntry& e : Modules().Modules)
            if (EqualsNoCase(e.Name, module)) m = &e;
        if (!m) continue;
        size_t i = 0;
        // Names are split at commas, and blanks after each comma are skipped.
        while (i <= names.size()) {
            size_t comma = names.find(',', i);
            std::string n = names.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
            for (const auto& [tn, node] : m->Types)
                if (EqualsNoCase(tn, n)) {
                    c.AddType(n, node);
                    break;
                }
            if (comma == std::string::npos) break;
            i = comma + 1;
            while (i < names.size() && names[i] == ' ') ++i;
        }
    }
}

// Requires " ::= BEGIN " and a " DEFINITIONS " before it. The name is everything before
// DEFINITIONS, otherwise empty. Example: "Foo { 1 2 } DEFINITIONS IMPLICIT TAGS ::= BEGIN" gives
// "Foo { 1 2 }".
std::string ExtractModuleName(const std::vector<std::string>& Lines) {
    std::string joined;
    for (const std::string& l : Lines) {
        std::string t = Trim(l);
        if (!t.empty()) joined += t + " ";
    }
    std::string upper = joined;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    size_t b = upper.find(" BEGIN ");
    if (b == std::string::npos || b < 4 || upper.compare(b - 4, 11, " ::= BEGIN ") != 0) return std::string();
    size_t d = upper.find(" DEFINITIONS ");
    if (d == std::string::npos || d >= b) return std::string();
    return joined.substr(0, d);
}

}  // namespace

// ---------------------------------------------------------------- compiling

int32_t CompileModuleText(TASN1Struct* Node, crypto::TStream& Stream) {
    // The text runs from the current position to the end and is capped at 64 MiB. A short read
    // shrinks the text. The return value is the whole stream size, not the number of octets read.
    int64_t size = Stream.Size();
    int64_t left = std::max<int64_t>(size - Stream.Position(), 0);
    if (left > 64 * 1024 * 1024) throw EASN1Error("Module text too large");
    std::string text(static_cast<size_t>(left), '\0');
    if (left) text.resize(static_cast<size_t>(std::max(Stream.Read(text.data(), static_cast<int32_t>(left)), 0)));
    CompileModuleText(Node, text);
    return static_cast<int32_t>(size);
}

void CompileModuleText(TASN1Struct* Node, std::string_view Text) {
    // The global lock and the node's update are released in reverse order on every exit, including
    // exceptions.
    Node->BeginUpdate();
    ASN1Lock();
    struct TEnd {
        TASN1Struct* n;
        ~TEnd() {
            ASN1Unlock();
            n->EndUpdate();
        }
    } end{Node};
    Node->DisposeContent();
    Node->AllocChoices(0);
    ASN1ReleaseSlot(Node->FTemplate, Node);
    TCompilation c;
    c.Lines = SplitLines(Text);
    // OIDs are registered first, so NameToOID resolves the ids in identified entries. The name
    // index and imports are ready before any type is parsed.
    RegisterModuleOIDs(c.Lines);
    Node->TypeName.clear();
    Node->Typed = false;
    Node->Implicit = false;
    c.BuildNameIndex();
    ResolveImports(c.Lines, c);
    // The registry is given a copy of the root's type information under the root's name, placed
    // first, not the root node itself. The local reference is released on exit, and the registry
    // takes its own.
    TASN1Struct* spare = TASN1Struct::Create();
    spare->AddRef();
    struct TSpare {
        TASN1Struct* n;
        ~TSpare() { n->Release(); }
    } holdSpare{spare};
    ParseTypeAssignments(c, Node);
    Node->ModuleName = ExtractModuleName(c.Lines);
    spare->CopyTypeInfo(Node);
    c.Types.insert(c.Types.begin(), {NameOf(Node), spare});
    RegisterModuleTypes(Node->ModuleName, c.Types);
}

// ---------------------------------------------------------------- the registry

void (*ASN1DisposeHook)(TASN1Struct* Node) = nullptr;

// A named module that is already present is replaced whole and its old references are released.
// The default module is merged into.
void RegisterModuleTypes(std::string_view ModuleNameView, const TModuleTypes& Types) {
    TModuleRegistry& r = Modules();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    // A copy: the name may be a field of one of the nodes renamed below.
    const std::string ModuleName(ModuleNameView);
    std::string name = ModuleName.empty() ? std::string(kDefaultModule) : ModuleName;
    TModuleEntry* m = nullptr;
    for (auto it = r.Modules.begin(); it != r.Modules.end(); ++it)
        if (EqualsNoCase(it->Name, name)) {
            if (name != kDefaultModule) {
                TModuleTypes old = std::move(it->Types);
                r.Modules.erase(it);
                for (auto& [n, node] : old) node->Release();
            } else {
                m = &*it;
            }
            break;
        }
    if (!m) m = &r.Modules.emplace_back(TModuleEntry{name, {}});
    for (const auto& [tn, node] : Types) {
        // Skipped: null slots, universal types under their universal name, nodes that belong to
        // another module, and nodes with an unknown tag and no alternatives.
        if (!node) continue;
        if (node->Tag < 30 && node->TypeName == UniversalTypeName(node->Tag)) continue;
        if (!node->ModuleName.empty() && node->ModuleName != ModuleName) continue;
        if (node->Tag == ASN1_TAG_UNKNOWN && node->FChoices.empty()) continue;
        node->AddRef();
        node->ModuleName = ModuleName;
        const std::string& typeName = tn;
        // When a name is already present, the same node gives back the reference just taken. A
        // different node replaces the old one, and the old one is released.
        auto same = std::find_if(m->Types.begin(), m->Types.end(),
                                 [&](const auto& e) { return EqualsNoCase(e.first, typeName); });
        if (same == m->Types.end()) {
            m->Types.emplace_back(tn, node);
        } else if (same->second == node) {
            node->Release();
        } else {
            TASN1Struct* old = same->second;
            same->second = node;
            old->Release();
        }
    }
}

void FindRegisteredType(std::string_view Name, TASN1Struct* Node) {
    // Runs only when the node's tag (its implicit tag when IMPLICIT) is unknown. The first match
    // in registration order is taken over.
    if ((Node->Implicit ? Node->ImplicitTag : Node->Tag) != ASN1_TAG_UNKNOWN) return;
    TModuleRegistry& r = Modules();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    for (const TModuleEntry& m : r.Modules)
        for (const auto& [tn, node] : m.Types)
            if (EqualsNoCase(tn, Name)) {
                TakeOverType(Node, node);
                return;
            }
}

// The registry keeps its reference, and none is added for the caller.
TASN1Struct* RegisteredType(std::string_view ModuleName, std::string_view TypeName) {
    TModuleRegistry& r = Modules();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    for (const TModuleEntry& m : r.Modules)
        if (EqualsNoCase(m.Name, ModuleName))
            for (const auto& [tn, node] : m.Types)
                if (EqualsNoCase(tn, TypeName)) return node;
    return nullptr;
}

std::vector<std::string> RegisteredTypeNames(std::string_view ModuleName) {
    TModuleRegistry& r = Modules();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    std::vector<std::string> names;
    for (const TModuleEntry& m : r.Modules)
        if (EqualsNoCase(m.Name, ModuleName))
            for (const auto& e : m.Types) names.push_back(e.first);
    return names;
}

// Meant for ASN1DisposeHook. The registry's entry for a node being disposed is replaced by a fresh
// copy made with AssignStruct. If copying throws, the entry is removed, and the copy is released
// if it was already stored. Only the first matching entry is handled.
void ReplaceRegisteredNode(TASN1Struct* Node) {
    TModuleRegistry& r = Modules();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    for (TModuleEntry& m : r.Modules)
        for (auto it = m.Types.begin(); it != m.Types.end(); ++it) {
            if (it->second != Node) continue;
            // The old reference goes with the node's disposal.
            try {
                TASN1Struct* copy = TASN1Struct::Create();
                copy->AddRef();
                it->second = copy;
                copy->AssignStruct(Node);
            } catch (...) {
                if (it->second != Node) it->second->Release();
                m.Types.erase(it);
            }
            return;
        }
}

void ClearModuleRegistry() {
    TModuleRegistry& r = Modules();
    std::vector<TModuleEntry> old;
    {
        std::lock_guard<std::recursive_mutex> guard(r.Lock);
        // The entries are taken out under the lock, and their references are released after the
        // lock is dropped.
        old.swap(r.Modules);
    }
    for (auto& m : old)
        for (auto& [n, node] : m.Types) node->Release();
}

void RegisterModuleStartup(platform::TStartupList& List) {
    RegisterStartup(List);
    List.Add("oid-registry", InitOIDRegistry, DoneOIDRegistry);
    // On shutdown the hook is cleared before the registry is emptied, so releases during clearing
    // do not reach ReplaceRegisteredNode.
    List.Add(
        "asn1-modules", [] { ASN1DisposeHook = ReplaceRegisteredNode; },
        [] {
            ASN1DisposeHook = nullptr;
            ClearModuleRegistry();
        });
}

}  // namespace asn1
