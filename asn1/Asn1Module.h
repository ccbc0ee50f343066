#pragma once
// ASN.1 module texts: the process-wide registry of compiled modules, the
// compiler of the module dialect and the writer of module texts.
// TASN1Struct::LoadFromStream / SaveToStream reach them with format bit 2.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asn1/Asn1.h"
#include "platform/Startup.h"

namespace asn1 {

// A list of named types: the compiler's compiled-types list, a module's
// entry in the registry, the writer's list of types already written.
using TModuleTypes = std::vector<std::pair<std::string, TASN1Struct*>>;

// Compiles the module text held by Stream into Node (the root of the
// template) and registers the module. Returns the stream's size at entry.
int32_t CompileModuleText(TASN1Struct* Node, crypto::TStream& Stream);
// The same for a text in memory.
void CompileModuleText(TASN1Struct* Node, std::string_view Text);

// Writes the module text of Node's type (and, with WithContent, its value as
// an encoded-content block). Written is nil for a root call. Returns the
// octets of the last block copied into the stream.
int32_t WriteModuleText(TASN1Struct* Node, crypto::TStream& Stream, bool WithContent, TModuleTypes* Written = nullptr);
// The module text of Node as a byte string.
std::string ModuleTextOf(TASN1Struct* Node, bool WithContent = false);

// ---- the registry ----
// Enters a compiled module (an empty name is "(Default)"): a named module
// replaces its predecessor, "(Default)" grows.
void RegisterModuleTypes(std::string_view ModuleName, const TModuleTypes& Types);
// Lets Node take over the first registered type named Name when Node's type
// is still open.
void FindRegisteredType(std::string_view Name, TASN1Struct* Node);
// The registered node of a module's type; nil when absent.
TASN1Struct* RegisteredType(std::string_view ModuleName, std::string_view TypeName);
// The names of a registered module's types, in order (empty when absent).
std::vector<std::string> RegisteredTypeNames(std::string_view ModuleName);
// Gives the registry a deep copy in place of a node that is being disposed
// while the registry still refers to it.
void ReplaceRegisteredNode(TASN1Struct* Node);
// Releases every registered node and empties the registry.
void ClearModuleRegistry();

// Adds the engine's pool and, after it, "oid-registry" (the object-identifier
// names) and "asn1-modules" (the module registry, emptied at shut-down).
void RegisterModuleStartup(platform::TStartupList& List);

}  // namespace asn1
