// Object-identifier registry: the name list, the arc tree with labels, the
// fixed name table and the digest identifiers.
#include "asn1/Pkix.h"

#include <cctype>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "asn1/Asn1.h"

namespace asn1 {

namespace {

// Each byte goes through unsigned char before tolower, so bytes above 127 are passed in range. The
// result is the case-folded key used by Registry().Index.
std::string LowerText(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Every byte up to and including space counts as blank, control characters too. Only the two ends
// are trimmed. An all-blank text yields an empty string.
std::string TrimText(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// One arc of the tree: its label and the level below it.
struct TArc {
    // The name given to this arc. It is set when the arc is first created from a labelled
    // "word(n)" or a declaration's last arc. It is empty for arcs taken from a known name or a
    // bare number.
    std::string Label;
    // Children keyed by arc number. Each child is owned here, so clearing Root.Below frees the
    // whole tree.
    std::map<uint64_t, std::unique_ptr<TArc>> Below;
};

// Names keeps the original spelling of each name. Index points into Names by lower-case name, so
// lookups ignore case while the stored spelling is preserved.
struct TRegistry {
    std::vector<std::pair<std::string, std::string>> Names;  // name=identifier, in registration order
    std::unordered_map<std::string, size_t> Index;           // lower-case name -> entry
    TArc Root;
};

// A function-local static, built on first use. Every function in this file shares this one
// registry.
TRegistry& Registry() {
    static TRegistry r;
    return r;
}

// pos starts at 1, and the loop ends once ExtractSubIden has moved it past the end of the text. An
// empty Dotted yields no arcs.
std::vector<uint64_t> Arcs(std::string_view Dotted) {
    std::vector<uint64_t> arcs;
    int32_t pos = 1;
    while (pos <= static_cast<int32_t>(Dotted.size())) arcs.push_back(ExtractSubIden(Dotted, pos));
    return arcs;
}

// Walks the tree along Dotted: the arcs found, in order.
std::vector<const TArc*> Walk(const std::vector<uint64_t>& arcs) {
    std::vector<const TArc*> found;
    const TArc* level = &Registry().Root;
    for (uint64_t a : arcs) {
        auto it = level->Below.find(a);
        if (it == level->Below.end()) break;
        level = it->second.get();
        found.push_back(level);
    }
    return found;
}

// The fixed table: groups tried in order; names given by the arcs after the
// group's identifier ("" for the group itself).
struct TNameEntry {
    const char* Suffix;
    const char* Name;
};
struct TNameGroup {
    const char* Root;
    std::vector<TNameEntry> Entries;
};

// A function-local static table, built once. Each group's entries are suffixes joined to Root with
// a dot. For example, "3.1" under "1.3.6.1.5.5.7" means 1.3.6.1.5.5.7.3.1.
const std::vector<TNameGroup>& NameTable() {
    static const std::vector<TNameGroup> table = {
        {"1.3.6.1.5.5.7",
         {{"", "id-pkix"}, {"1", "id-pe"}, {"1.1", "id-pe-authorityInfoAccess"}, {"2", "id-qt"},
          {"2.1", "id-qt-cps"}, {"3", "id-kp"}, {"3.1", "id-kp-serverAuth"}, {"3.2", "id-kp-clientAuth"},
          {"3.3", "id-kp-codeSigning"}, {"3.4", "id-kp-emailProtection"}, {"3.5", "id-kp-ipsecEndSystem"},
          {"3.6", "id-kp-ipsecTunnel"}, {"3.7", "id-kp-ipsecUser"}, {"3.8", "id-kp-timeStamping"},
          {"16", "id-ri"}, {"16.1", "id-ri-crl"}, {"16.2", "id-ri-ocsp-response"}, {"17", "id-stc"},
          {"17.1", "id-stc-build_path"}, {"17.2", "id-stc-build-valid-path"},
          {"17.3", "id-stc-build-valid-status-checked-path"}, {"18", "id-swb"}, {"18.1", "id-swb-cert-path"},
          {"18.2", "id-swb-revocation-info"}, {"48", "id-ad"}, {"48.1", "id-ad-ocsp"},
          {"48.2", "id-ad-caIssuers"}}},
        {"2.5.4",
         {{"", "id-at"}, {"3", "id-at-commonName"}, {"4", "id-at-surname"}, {"6", "id-at-countryName"},
          {"7", "id-at-localityName"}, {"8", "id-at-stateOrProvinceName"}, {"10", "id-at-organizationName"},
          {"11", "id-at-organizationalUnitName"}, {"12", "id-at-title"}, {"41", "id-at-name"},
          {"42", "id-at-givenName"}, {"43", "id-at-initials"}, {"44", "id-at-generationQualifier"},
          {"46", "id-at-dnQualifier"}}},
        {"1.2.840.10040.2",
         {{"", "holdInstruction"}, {"1", "id-holdInstruction-none"}, {"2", "id-holdInstruction-callIssuer"},
          {"3", "id-holdInstruction-reject"}}},
        {"2.5.29",
         {{"", "id-ce"}, {"1", "id_ce_authorityKeyIdentifier (deprecated)"},
          {"4", "id_ce_primary_key_usage_restriction (deprecated)"}, {"9", "id-ce-subjectDirectoryAttributes"},
          {"14", "id-ce-subjectKeyIdentifier"}, {"15", "id-ce-keyUsage"}, {"16", "id-ce-privateKeyUsagePeriod"},
          {"17", "id-ce-subjectAltName"}, {"18", "id-ce-issuerAltName"}, {"19", "id-ce-basicConstraints"},
          {"20", "id-ce-cRLNumber"}, {"21", "id-ce-reasonCode"}, {"23", "id-ce-instructionCode"},
          {"24", "id-ce-invalidityDate"}, {"27", "id-ce-deltaCRLIndicator"},
          {"28", "id-ce-issuingDistributionPoint"}, {"29", "id-ce-certificateIssuer"},
          {"30", "id-ce-nameConstraints"}, {"31", "id-ce-cRLDistributionPoints"},
          {"32", "id-ce-certificatePolicies"}, {"32.0", "anyPolicy"}, {"33", "id-ce-policyMappings"},
          {"35", "id-ce-authorityKeyIdentifier"}, {"36", "id-ce-policyConstraints"},
          {"37", "id-ce-extKeyUsage"}}},
        {"1.2.840.113549.1",
         {{"", "pkcs"}, {"1", "pkcs-1"}, {"1.1", "rsaEncryption"}, {"1.2", "md2WithRSAEncryption"},
          {"1.4", "md5WithRSAEncryption"}, {"1.5", "sha1WithRSAEncryption"}, {"1.6", "rsaOAEPEncryptionSET"},
          {"1.7", "id-RSAES-OAEP"}, {"1.8", "id-mgf1"}, {"1.9", "id-pSpecified"}, {"1.10", "id-RSASSA-PSS"},
          {"1.11", "sha256WithRSAEncryption"}, {"1.12", "sha384WithRSAEncryption"},
          {"1.13", "sha512WithRSAEncryption"}, {"7", "pkcs-7"}, {"7.1", "data"}, {"7.2", "signedData"},
          {"7.3", "envelopedData"}, {"7.4", "signedAndEnvelopedData"}, {"7.5", "digestedData"},
          {"7.6", "encryptedData"}, {"9", "pkcs-9"}, {"9.1", "emailAddress"}, {"9.3", "pkcs-9-at-contentType"},
          {"9.4", "pkcs-9-at-messageDigest"}, {"9.5", "pkcs-9-at-signingTime"},
          {"9.6", "pkcs-9-at-counterSignature"}, {"9.13", "pkcs-9-at-signingDescription"},
          {"9.20", "pkcs-9-at-friendlyName"}, {"9.21", "pkcs-9-at-localKeyId"}, {"9.22", "pkcs-9-at-certTypes"},
          {"9.16.1", "id-ct"}, {"9.16.1.10", "id-ct-scvp-psRequest"}, {"9.16.1.11", "id-ct-scvp-psResponse"}}},
        {"1.2.840.10046",
         {{"", "ansi-X9-42"}, {"0", "fieldType"}, {"0.0", "gfPrime"}, {"1", "algorithm"}, {"1.2", "tripleDES"},
          {"2", "numberType"}, {"2.1", "dhPublicNumber"}, {"3", "scheme"}, {"3.1", "dhStatic"},
          {"3.2", "dhEphem"}, {"3.3", "dhOneFlow"}, {"3.4", "dhHybrid1"}, {"3.5", "dhHybrid2"},
          {"3.6", "dhHybridOneFlow"}, {"3.7", "mqv2"}, {"3.8", "mqv1"}, {"4", "namedScheme"},
          {"4.1", "dhStatic-sha1"}, {"4.2", "dhEphem-sha1"}, {"4.3", "dhOneFlow-sha1"}, {"4.4", "dhHybrid1-sha1"},
          {"4.5", "dhHybrid2-sha1"}, {"4.6", "dhHybridOneFlow-sha1"}, {"4.7", "mqv2-sha1"},
          {"4.8", "mqv1-sha1"}, {"5", "keyDerivationMethod"}, {"5.0", "kdasn1der"},
          {"5.1", "kdConcatenation"}}},
        {"1.2.840.113549.2.2", {{"", "id-md2"}}},
        {"1.2.840.113549.2.5", {{"", "id-md5"}}},
        {"1.3.14.3.2.26", {{"", "id-sha1"}}},
        {"1.3.36.3.2.1", {{"", "id-ripemd160"}}},
        {"2.16.840.1.101.3.4.2.1", {{"", "id-sha256"}}},
        {"2.16.840.1.101.3.4.2.2", {{"", "id-sha384"}}},
        {"2.16.840.1.101.3.4.2.3", {{"", "id-sha512"}}},
        {"1.2.840.10040.4.1", {{"", "id-dsa"}}},
        {"1.2.840.10040.4.3", {{"", "id-dsa-with-sha1"}}},
        {"2.16.840.1.101.3.4.1",
         {{"", "id-aes"}, {"1", "id-aes128-ECB"}, {"2", "id-aes128-CBC"}, {"3", "id-aes128-OFB"},
          {"4", "id-aes128-CFB"}, {"21", "id-aes192-ECB"}, {"22", "id-aes192-CBC"}, {"23", "id-aes192-OFB"},
          {"24", "id-aes192-CFB"}, {"41", "id-aes256-ECB"}, {"42", "id-aes256-CBC"}, {"43", "id-aes256-OFB"},
          {"44", "id-aes256-CFB"}}},
        {"1.2.840.10045",
         {{"", "ansi-X9-62"}, {"1", "id-fieldType"}, {"1.1", "prime_field"}, {"2", "id-publicKeyType"},
          {"2.1", "id-ecPublicKey"}, {"3", "ansi-ellipticCurve"}, {"3.1", "primeCurve"}, {"3.1.1", "prime192v1"},
          {"3.1.2", "prime192v2"}, {"3.1.3", "prime192v3"}, {"3.1.4", "prime239v1"}, {"3.1.5", "prime239v2"},
          {"3.1.6", "prime239v3"}, {"3.1.7", "prime256v1"}, {"4", "id_ecSigType"}, {"4.1", "ecdsa-with-SHA1"}}},
        {"2.16.840.1.113730",
         {{"", "netscape"}, {"1", "netscape-cert-extension"}, {"1.1", "netscape-cert-type"}}},
    };
    return table;
}

// One table serves both HashAlgorithmToOID and OIDToHashAlgorithm, so a pair added here works in
// both directions.
const struct {
    crypto::THashAlgorithm Algorithm;
    const char* Dotted;
} kDigestOIDs[] = {
    {crypto::haSHA1, "1.3.14.3.2.26"},          {crypto::haMD5, "1.2.840.113549.2.5"},
    {crypto::haRipeMD160, "1.3.36.3.2.1"},      {crypto::haSHA256, "2.16.840.1.101.3.4.2.1"},
    {crypto::haSHA384, "2.16.840.1.101.3.4.2.2"}, {crypto::haSHA512, "2.16.840.1.101.3.4.2.3"},
    {crypto::haMD2, "1.2.840.113549.2.2"},
};

constexpr size_t kMaxArcs = 128;

[[noreturn]] void IllegalDeclaration() { throw EASN1Error("RegisterOID: Illegal declaration"); }

// Accepts only trimmed, non-empty runs of at most 20 decimal digits that fit in 64 bits. For
// example, 18446744073709551615 passes. 18446744073709551616 fails at its last digit, because
// v=1844674407370955161 exceeds (UINT64_MAX-6)/10=1844674407370955160.
uint64_t ParseArc(std::string_view Text) {
    std::string t = TrimText(Text);
    bool ok = !t.empty() && t.size() <= 20;
    uint64_t v = 0;
    for (char c : t) {
        if (!ok) break;
        if (c < '0' || c > '9') { ok = false; break; }
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) { ok = false; break; }
        v = v * 10 + d;
    }
    if (!ok) throw EASN1Error("'" + t + "' is not a valid integer value");
    return v;
}

}  // namespace

// Looks the name up case-insensitively. An unregistered name yields an empty string rather than an
// error.
std::string NameToOID(std::string_view Name) {
    const TRegistry& r = Registry();
    auto it = r.Index.find(LowerText(Name));
    return it == r.Index.end() ? std::string() : r.Names[it->second].second;
}

// Parses a declaration such as "dod OBJECT IDENTIFIER ::= { iso(1) org(3) 6 }" into "1.3.6". It
// records the name and labels the arcs in the tree. It returns the dotted text and, if NameOut is
// given, writes the name there.
std::string RegisterOID(std::string_view Declaration, std::string* NameOut) {
    std::string_view s = Declaration;
    std::string dotted;
    std::vector<std::pair<uint64_t, std::string>> arcs;
    size_t pos = s.find('{');
    // Without a '{', the scan begins at the start of the whole text.
    pos = pos == std::string_view::npos ? 0 : pos + 1;
    std::string label;
    // Each arc is stored with the label pending from a preceding "word(", and the label is then
    // cleared. A later bare number therefore gets no label.
    auto appendArc = [&](uint64_t v) {
        if (!dotted.empty()) dotted += '.';
        dotted += std::to_string(v);
        arcs.emplace_back(v, label);
        label.clear();
    };
    while (pos < s.size() && s[pos] != '}') {
        // Only a plain space is skipped here. Tabs and other blanks become part of a word.
        if (s[pos] == ' ') {
            ++pos;
            continue;
        }
        char c = s[pos];
        // A '(' or a digit starts a number. The number runs to ')', a space or '}', and a closing
        // ')' is consumed.
        if (c == '(' || (c >= '0' && c <= '9')) {
            if (c == '(') ++pos;
            size_t e = pos;
            while (e < s.size() && s[e] != ')' && s[e] != ' ' && s[e] != '}') ++e;
            appendArc(ParseArc(s.substr(pos, e - pos)));
            pos = e;
            if (pos < s.size() && s[pos] == ')') ++pos;
            continue;
        }
        size_t e = pos;
        while (e < s.size() && s[e] != '(' && s[e] != ' ' && s[e] != '}') ++e;
        std::string word(s.substr(pos, e - pos));
        pos = e;
        // A registered name replaces everything parsed so far with its identifier, and its arcs
        // carry no labels. With id-pkix registered as 1.3.6.1.5.5.7, "{ id-pkix 3 }" gives
        // 1.3.6.1.5.5.7.3.
        std::string known = NameToOID(word);
        if (!known.empty()) {
            dotted = known;
            arcs.clear();
            for (uint64_t a : Arcs(known)) arcs.emplace_back(a, std::string());
            label.clear();
            // A "(n)" after a known name is skipped unread. The registered value wins over the
            // number written.
            if (pos < s.size() && s[pos] == '(') {
                size_t close = s.find(')', pos);
                pos = close == std::string_view::npos ? s.size() : close + 1;
            }
        } else if (pos < s.size() && s[pos] == '(') {
            // An unknown word is accepted only as the label of a following "(n)". The '(' branch
            // then reads the number and attaches this label to it.
            label = word;
        } else {
            throw EASN1Error("RegisterOID: Unknown identifier " + word);
        }
    }
    // The tree is as deep as the longest identifier: a declaration of more
    // arcs than any real one is refused.
    if (dotted.empty() || arcs.size() > kMaxArcs) IllegalDeclaration();
    // The name is the trimmed text before whichever of " ::= " or " OBJECT " appears first. Both
    // must be present, with a space on each side.
    size_t assign = s.find(" ::= "), object = s.find(" OBJECT ");
    if (assign == std::string_view::npos || object == std::string_view::npos) IllegalDeclaration();
    std::string name = TrimText(s.substr(0, std::min(assign, object)));

    TRegistry& r = Registry();
    std::string key = LowerText(name);
    auto it = r.Index.find(key);
    // Registering a name again overwrites its identifier but keeps its place in Names. Any tree
    // path made for the old identifier is left in place.
    if (it != r.Index.end()) {
        r.Names[it->second].second = dotted;
    } else {
        r.Index.emplace(key, r.Names.size());
        r.Names.emplace_back(name, dotted);
    }
    TArc* level = &r.Root;
    // Missing arcs are created with their parsed label. Arcs that already exist keep their first
    // label.
    for (auto& [arc, lbl] : arcs) {
        auto& slot = level->Below[arc];
        if (!slot) {
            slot = std::make_unique<TArc>();
            slot->Label = lbl;
        }
        level = slot.get();
    }
    // The last arc always takes the declared name, even if it already had a label.
    level->Label = name;
    if (NameOut) *NameOut = name;
    return dotted;
}

// Returns the label of the exact arc when the whole identifier is in the tree. Otherwise it
// returns the deepest found label followed by the remaining numbers in braces, e.g. "{ id-pkix 3 9
// }" for 1.3.6.1.5.5.7.3.9 when only 1.3.6.1.5.5.7 is labelled.
std::string OIDToRegisteredName(std::string_view Dotted) {
    if (Dotted.empty()) return std::string();
    {
        // The common case, a registered identifier, walks the tree as it
        // reads the arcs, with nothing allocated on the way.
        const TArc* level = &Registry().Root;
        int32_t pos = 1;
        while (level && pos <= static_cast<int32_t>(Dotted.size())) {
            auto it = level->Below.find(ExtractSubIden(Dotted, pos));
            level = it == level->Below.end() ? nullptr : it->second.get();
        }
        // This returns the label even when it is empty, as for an intermediate arc created without
        // one.
        if (level) return level->Label;
    }
    std::vector<uint64_t> arcs = Arcs(Dotted);
    std::vector<const TArc*> found = Walk(arcs);
    if (found.size() == arcs.size()) return found.back()->Label;
    std::string text = found.empty() ? std::string() : found.back()->Label;
    for (size_t i = found.size(); i < arcs.size(); ++i) text.append(" ").append(std::to_string(arcs[i]));
    return "{ " + text + " }";
}

// Builds a full declaration from the tree. Every arc but the last is written as "label(n)" and the
// last as a bare number. If any arc is missing, or the last arc has no label, the result is empty.
std::string OIDDeclaration(std::string_view Dotted) {
    if (Dotted.empty()) return std::string();
    std::vector<uint64_t> arcs = Arcs(Dotted);
    std::vector<const TArc*> found = Walk(arcs);
    if (found.size() != arcs.size() || found.back()->Label.empty()) return std::string();
    std::string text;
    for (size_t i = 0; i + 1 < arcs.size(); ++i)
        text.append(" ").append(found[i]->Label).append("(").append(std::to_string(arcs[i])).append(")");
    text.append(" ").append(std::to_string(arcs.back()));
    return found.back()->Label + " OBJECT IDENTIFIER ::= { " + text + " }";
}

bool OIDHasPrefix(std::string_view Dotted, std::string_view Prefix) {
    if (Dotted.size() < Prefix.size() || Dotted.substr(0, Prefix.size()) != Prefix) return false;
    return Dotted.size() == Prefix.size() || Dotted[Prefix.size()] == '.';
}

// The rest after the prefix and its dot is written as separate numbers. For example, ("2.5.4",
// "id-at", "2.5.4.99.1") gives "{ id-at 99 1 }". An empty prefix writes all arcs, e.g. "{ 1 2 }".
std::string OIDBraceText(std::string_view Prefix, std::string_view PrefixName, std::string_view Dotted) {
    std::string r = "{ ";
    std::string_view rest = Dotted;
    if (!Prefix.empty()) {
        r += std::string(PrefixName) + " ";
        rest = Dotted.size() > Prefix.size() ? Dotted.substr(Prefix.size() + 1) : std::string_view();
    }
    if (!rest.empty())
        for (uint64_t a : Arcs(rest)) r += std::to_string(a) + " ";
    return r + "}";
}

// The registry is tried first, and a braced, partly-named result from it is set aside. The fixed
// table comes next, then plain numbers in braces.
std::string OIDToName(std::string_view Dotted) {
    std::string reg = OIDToRegisteredName(Dotted);
    if (!reg.empty() && reg[0] != '{') return reg;
    // The first group whose root is a prefix ends the search. Later groups are not consulted.
    for (const TNameGroup& g : NameTable()) {
        if (!OIDHasPrefix(Dotted, g.Root)) continue;
        std::string bestId;
        const char* bestName = nullptr;
        for (const TNameEntry& e : g.Entries) {
            std::string id = *e.Suffix ? std::string(g.Root) + "." + e.Suffix : std::string(g.Root);
            if (OIDHasPrefix(Dotted, id) && id.size() >= bestId.size()) {
                bestId = id;
                bestName = e.Name;
            }
        }
        if (bestId == Dotted) return bestName;
        return OIDBraceText(bestId, bestName, Dotted);
    }
    return OIDBraceText("", "", Dotted);
}

std::string HashAlgorithmToOID(crypto::THashAlgorithm Algorithm) {
    for (const auto& e : kDigestOIDs)
        if (e.Algorithm == Algorithm) return e.Dotted;
    return std::string();
}

bool OIDToHashAlgorithm(std::string_view Dotted, crypto::THashAlgorithm& Algorithm) {
    for (const auto& e : kDigestOIDs)
        if (Dotted == e.Dotted) {
            Algorithm = e.Algorithm;
            return true;
        }
    return false;
}

// Empties the registry and installs the hooks, but registers nothing; names come only from later
// RegisterOID calls. The name hook reports braced results as empty, so only a real name,
// registered or from the table, is passed on.
void InitOIDRegistry() {
    TRegistry& r = Registry();
    r.Names.clear();
    r.Index.clear();
    r.Root.Below.clear();
    OIDToNameHook = [](const std::string& dotted) {
        std::string n = OIDToName(dotted);
        return !n.empty() && n[0] == '{' ? std::string() : n;
    };
    NameToOIDHook = [](const std::string& name) { return NameToOID(name); };
}

void DoneOIDRegistry() {
    // The hooks are removed before the data is cleared. From here on, callers of the hooks no
    // longer reach this registry.
    OIDToNameHook = nullptr;
    NameToOIDHook = nullptr;
    TRegistry& r = Registry();
    r.Names.clear();
    r.Index.clear();
    r.Root.Below.clear();
}

}  // namespace asn1
