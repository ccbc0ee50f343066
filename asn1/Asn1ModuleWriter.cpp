// The module-text writer: a template node's type, with every type and
// object-identifier value it depends on, as a module text the compiler reads.
#include <algorithm>

#include "asn1/Asn1Internal.h"
#include "asn1/Asn1Module.h"
#include "asn1/Asn1ModuleText.h"
#include "asn1/Pkix.h"
#include "crypto/CxBase64.h"

namespace asn1 {

using namespace mtext;

namespace {

// Five spaces indent each component or alternative line written inside the braces of a
// declaration.
constexpr const char* kIndent = "     ";

// An implicitly tagged node is listed under its ImplicitTypeName. This name is the key used in the
// written list, for dependency checks and for imports.
std::string NameOf(const TASN1Struct* n) { return n->Implicit ? n->ImplicitTypeName : n->TypeName; }

// A linear scan of the written list. The list holds type names and also dotted identifier values,
// which WriteValue adds, so both share this check.
bool IsWritten(const TModuleTypes& W, std::string_view name) {
    for (const auto& e : W)
        if (e.first == name) return true;
    return false;
}

// No duplicate check here, so a node can be listed more than once. WriteText calls this for every
// node it enters, and IsSameModule calls it for foreign nodes.
void AddWrittenType(TModuleTypes& W, TASN1Struct* n) { W.emplace_back(NameOf(n), n); }

// The root of this writing is the first entry of the list.
const std::string& RootModule(const TModuleTypes& W) { return W.front().second->ModuleName; }

// Needs a non-empty list, because RootModule reads the front entry. A node with no module name
// takes the root's name, which changes the node. A node of another module is only recorded, so
// ImportLines can list it, and its text is never written.
bool IsSameModule(TModuleTypes& W, TASN1Struct* n) {
    const std::string& root = RootModule(W);
    if (n->ModuleName.empty() || n->ModuleName == root) {
        if (n->ModuleName.empty()) n->ModuleName = root;
        return true;
    }
    AddWrittenType(W, n);
    return false;
}

// The universal name of a tag, or "" when the table has none.
std::string UniversalName(uint32_t tag) { return tag <= 30 ? UniversalTypeName(tag) : std::string(); }

// Identifiers count as object identifiers when the node has no owner, when its ID field resolves
// to nothing or cannot be resolved, or when that field's tag is 6. Otherwise they are written as
// integers.
bool IdentifiedByOID(TASN1Struct* n) {
    if (!n->Owner) return true;
    try {
        PASN1Struct id = ResolveIDField(n);
        return !id || (*id)->EffectiveTag() == 6;
    } catch (const platform::Exception&) {
        return true;
    }
}

// Without OIDs the identifier octets are read big-endian as an unsigned number: octets 0x01 0x02
// give 1*256+2 = 258.
std::string IdentifierText(TASN1Struct* set, TASN1Struct* alt, bool byOID) {
    if (byOID) return OIDToName(OIDStrToDotted(alt->TypeIdentifier));
    uint64_t v = 0;
    for (char c : alt->TypeIdentifier) v = (v << 8) | static_cast<uint8_t>(c);
    (void)set;
    return std::to_string(v);
}

// The value assignment of a dotted identifier, once per text.
void WriteValue(TModuleTypes& W, const std::string& dotted, std::string& out) {
    // The dotted value is recorded with a nil node, so ImportLines skips it. It is recorded even
    // when OIDDeclaration yields no text, so the lookup is not repeated.
    if (dotted.empty() || IsWritten(W, dotted)) return;
    W.emplace_back(dotted, nullptr);
    std::string decl = OIDDeclaration(dotted);
    if (!decl.empty()) out += decl + "\r\n\r\n";
}

// Declared ahead because WriteDependent and WriteText call each other.
std::string WriteText(TASN1Struct* N, TModuleTypes& W, bool root);

// A nested call for a dependent type, when it is new and of this module.
void WriteDependent(TASN1Struct* n, TModuleTypes& W, std::string& out, bool evenIfWritten = false) {
    // A nil dependent is ignored. With evenIfWritten, a type already listed is written again. A
    // foreign type is still only recorded.
    if (!n) return;
    if (!evenIfWritten && IsWritten(W, NameOf(n))) return;
    if (!IsSameModule(W, n)) return;
    out += WriteText(n, W, false);
}

// Appends the lines of text (CR LF separated) to lines.
void AppendLines(std::vector<std::string>& lines, const std::string& text) {
    // Splitting the collected dependent text lets the caller trim repeated blank lines at its end.
    for (auto& l : SplitLines(text)) lines.push_back(std::move(l));
}

// Every line gets CR LF, the last one included.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string r;
    for (const auto& l : lines) r += l + "\r\n";
    return r;
}

// Groups the foreign entries by module in first-seen order and drops repeated names. A type is
// named by its TypeReference when it has one. Modules come out last-seen-first. Each group holds
// at least one name, so its trailing comma becomes a space: A and B from M give "IMPORTS A, B FROM
// M;".
std::vector<std::string> ImportLines(const TModuleTypes& W) {
    const std::string& root = RootModule(W);
    std::vector<std::pair<std::string, std::vector<std::string>>> modules;
    for (const auto& [name, n] : W) {
        if (!n || n->ModuleName.empty() || n->ModuleName == root) continue;
        std::string tn = !n->TypeReference.empty() ? n->TypeReference : NameOf(n);
        const std::string& module = n->ModuleName;
        auto m = std::find_if(modules.begin(), modules.end(), [&](const auto& e) { return e.first == module; });
        if (m == modules.end()) m = modules.insert(modules.end(), {module, {}});
        if (std::find(m->second.begin(), m->second.end(), tn) == m->second.end()) m->second.push_back(tn);
    }
    std::vector<std::string> lines;
    for (auto m = modules.rbegin(); m != modules.rend(); ++m) {
        std::string l = "IMPORTS";
        for (const auto& tn : m->second) l += " " + tn + ",";
        l.back() = ' ';
        lines.push_back(l + "FROM " + m->first + ";");
    }
    return lines;
}

// At the root three header lines come first: name, BEGIN and a blank line. Imports are inserted
// after them once all dependents are known.
std::string WriteText(TASN1Struct* N, TModuleTypes& W, bool root) {
    std::vector<std::string> lines;
    AddWrittenType(W, N);
    if (root) {
        lines.push_back(N->ModuleName.empty() ? "ASN.1 Module" : N->ModuleName + " DEFINITIONS ::=");
        lines.push_back("BEGIN");
        lines.push_back("");
    }
    std::string name = NameOf(N);
    uint32_t tag = N->EffectiveTag();

    // A type declared by naming another type, and primitive types: written at once.
    if (!N->TypeReference.empty()) {
        // The assignment "name ::= Reference" is written only when the names differ and the tag is
        // known. The referenced type is then written by temporarily giving the node the reference
        // as its plain, non-implicit name.
        if (name != N->TypeReference && N->Tag != ASN1_TAG_UNKNOWN) {
            lines.push_back(name + " ::= " + N->TypeReference);
            lines.push_back("");
        }
        std::string text = JoinLines(lines);
        if (!IsWritten(W, N->TypeReference)) {
            std::string tn = N->TypeName, tr = N->TypeReference;
            bool impl = N->Implicit;
            N->TypeName = tr;
            N->TypeReference.clear();
            N->Implicit = false;
            // The node's name, reference and implicit flag are restored on both paths, so an
            // exception leaves the template unchanged.
            try {
                text += WriteText(N, W, false);
            } catch (...) {
                N->TypeName = tn;
                N->TypeReference = tr;
                N->Implicit = impl;
                throw;
            }
            N->TypeName = tn;
            N->TypeReference = tr;
            N->Implicit = impl;
        }
        return text;
    }
    // A primitive leaf: it has no alternatives, no encapsulated type and is not constructed.
    if (N->FChoices.empty() && !N->FEncapsulated && !N->Constructed) {
        // A name that is itself a universal form ("OBJECT IDENTIFIER") needs no assignment.
        std::string u = UniversalName(tag);
        // A node named "OBJECT IDENTIFIER" with tag 6 needs no line. A node named Version with tag
        // 2 gives "Version ::= INTEGER".
        if (!u.empty() && name != u && TypeNameToTag(name) != tag) {
            lines.push_back(name + " ::= " + u);
            lines.push_back("");
        }
        return JoinLines(lines);
    }

    std::string deps;
    // Alternatives are written as a TYPE-IDENTIFIER set, one per line ending in '|'. The last '|'
    // becomes '}'. Then each alternative's type and, with OIDs, its identifier value follow as
    // dependents.
    if (N->TypeIdentified) {
        bool byOID = IdentifiedByOID(N);
        lines.push_back(N->TypeName + " ::= TYPE-IDENTIFIER {");
        for (TASN1Struct* alt : N->FChoices)
            lines.push_back(std::string(kIndent) + "{" + alt->TypeName + "\tIDENTIFIED BY " +
                            IdentifierText(N, alt, byOID) + "}|");
        if (!N->FChoices.empty()) lines.back().back() = '}';
        for (TASN1Struct* alt : N->FChoices) {
            WriteDependent(alt, W, deps);
            if (byOID) WriteValue(W, OIDStrToDotted(alt->TypeIdentifier), deps);
        }
    } else if (N->FChoices.empty() && N->FTemplate) {
        // A name already containing " OF " is itself the universal form, so no assignment is
        // written.
        if (FindNoCase(N->TypeName, " OF ", 0) == std::string::npos)
            lines.push_back(name + " ::= " + UniversalName(tag) + " OF " + N->FTemplate->TypeName);
        WriteDependent(N->FTemplate, W, deps);
    } else if (N->FChoices.empty() && N->FEncapsulated) {
        if (FindNoCase(N->TypeName, " ENCAPSULATES ", 0) == std::string::npos)
            lines.push_back(name + " ::= " + UniversalName(tag) + " ENCAPSULATES " + N->FEncapsulated->TypeName);
        WriteDependent(N->FEncapsulated, W, deps);
        // Recorded again so that later lookups find its name even when WriteDependent returned
        // early.
        AddWrittenType(W, N->FEncapsulated);
    } else if (N->FChoices.empty()) {
        // The structure is spelled out only for implicit nodes or universal tags 1 to 30. A
        // context-tagged wrapper contributes only its components' dependents.
        bool own = N->Implicit || (N->Cls == 0 && N->Tag >= 1 && N->Tag <= 30);
        if (own) {
            std::vector<std::string> body;
            for (TASN1Struct* comp : N->FItems) {
                if (!comp) continue;
                std::string l = std::string(kIndent) + comp->VarName + "\t" + comp->TypeName;
                TASN1Struct* inner = nullptr;
                // An explicit non-universal constructed wrapper around one item is looked through,
                // so an open type inside it still gets its ".&Type(&path)" suffix.
                if (comp->Cls != 0 && !comp->Implicit && comp->Constructed && comp->FItems.size() == 1)
                    inner = comp->FItems[0];
                if (IsTypeIdentified(comp)) l += ".&Type(&" + GetIDFieldPath(comp) + ")";
                else if (inner && IsTypeIdentified(inner)) l += ".&Type(&" + GetIDFieldPath(inner) + ")";
                // Each component ends in a comma, and the last comma becomes the closing '}'.
                if (comp->Optional) l += " OPTIONAL,";
                else if (comp->HasDefaultValue) l += " DEFAULT " + OctetsToHex(comp->DefaultValue, true) + ",";
                else l += ",";
                body.push_back(std::move(l));
            }
            if (body.empty()) {
                // With no components the line ends in a space and has no braces.
                lines.push_back(name + " ::= " + UniversalName(tag) + " ");
            } else {
                lines.push_back(name + " ::= " + UniversalName(tag) + " {");
                body.back().back() = '}';
                for (auto& l : body) lines.push_back(std::move(l));
            }
        }
        for (TASN1Struct* comp : N->FItems) {
            if (!comp) continue;
            // OBJECT components that identify alternatives and hold content get a value assignment
            // for their identifier.
            if (comp->TypeName == "OBJECT" && !comp->Constructed && comp->FIdentifies && comp->Length > 0)
                WriteValue(W, comp->ContentAsOID(), deps);
            // Components that carry alternatives are written again even when their name is already
            // listed.
            bool alternatives = !comp->FChoices.empty() || IsTypeIdentified(comp);
            WriteDependent(comp, W, deps, alternatives);
        }
    } else {
        std::string cn = N->TypeName;
        // A TypeName that is empty or starts with '[' is a tag prefix, so the implicit name is
        // used instead.
        if (N->Implicit && (cn.empty() || cn[0] == '[')) cn = N->ImplicitTypeName;
        lines.push_back(cn + " ::= CHOICE {");
        const TASN1Struct* prev = nullptr;
        for (TASN1Struct* alt : N->FChoices) {
            // Consecutive alternatives sharing a VarName are listed once. The first is always
            // listed, so the '}' below lands on an alternative line.
            if (!prev || alt->VarName != prev->VarName)
                lines.push_back(std::string(kIndent) + alt->VarName + "\t" + alt->TypeName + ",");
            prev = alt;
        }
        lines.back().back() = '}';
        for (TASN1Struct* alt : N->FChoices) WriteDependent(alt, W, deps);
    }
    // A separating blank line is added only when something follows the header. Blank lines
    // trailing the dependent text are then collapsed to one.
    if (lines.size() > (root ? 3u : 0u)) lines.push_back("");
    AppendLines(lines, deps);
    while (lines.size() >= 2 && lines.back().empty() && lines[lines.size() - 2].empty()) lines.pop_back();
    // Imports go at index 3, right after the header, followed by a blank line. "END" carries its
    // own CR LF, and JoinLines adds another.
    if (root) {
        std::vector<std::string> imports = ImportLines(W);
        if (!imports.empty()) {
            imports.push_back("");
            lines.insert(lines.begin() + 3, imports.begin(), imports.end());
        }
        lines.push_back("END\r\n");
    }
    return JoinLines(lines);
}

}  // namespace

// A nil Written makes this a root call with a local list. The result is the text's size, or the
// content block's size when WithContent.
int32_t WriteModuleText(TASN1Struct* Node, crypto::TStream& Stream, bool WithContent, TModuleTypes* Written) {
    TModuleTypes own;
    bool root = Written == nullptr;
    TModuleTypes& W = root ? own : *Written;
    std::string text = WriteText(Node, W, root);
    Stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    int32_t result = static_cast<int32_t>(text.size());
    // The whole written list is passed, including identifier entries and foreign types.
    if (root) RegisterModuleTypes(Node->ModuleName, W);
    if (WithContent) {
        // Length and streaming are set before encoding so ToDER yields complete DER. The DER copy
        // is wiped once encoded.
        Node->CalculateLength();
        Node->SetStreaming(false);
        std::string der = Node->ToDER();
        std::string b64 = crypto::Base64Encode(der);
        platform::SecureZero(der.data(), der.size());
        std::string block = "-----BEGIN ENCODED CONTENT-----\r\nContent-Encoding: Base64\r\n";
        // Base64 is cut into 76-character lines: 100 characters give lines of 76 and 24.
        for (size_t i = 0; i < b64.size(); i += 76) block += b64.substr(i, 76) + "\r\n";
        block += "-----END ENCODED CONTENT-----\r\n";
        Stream.WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
        result = static_cast<int32_t>(block.size());
    }
    return result;
}

std::string ModuleTextOf(TASN1Struct* Node, bool WithContent) {
    // A secure memory stream is used because the text may hold encoded content.
    crypto::TSecureMemoryStream s;
    WriteModuleText(Node, s, WithContent);
    return std::string(s.Memory(), static_cast<size_t>(s.Size()));
}

}  // namespace asn1
