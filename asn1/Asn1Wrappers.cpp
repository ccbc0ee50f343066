// Typed wrappers over nodes: binding, loading, saving, assigning, change
// propagation, records, choices, item lists and the value classes.
#include "asn1/Asn1Wrappers.h"

#include <algorithm>

#include "asn1/Asn1Internal.h"
#include "crypto/ReadStrm.h"
#include "platform/SecureBytes.h"

namespace asn1 {

// Registration record for the base wrapper class: its name, a null second entry, and a factory
// lambda that builds a wrapper from an owner, a template node and a data node.
const TASNWrapperClassInfo TASNCustomWrapper::ClassInfo{
    "TASNCustomWrapper", nullptr,
    [](TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) -> TASNCustomWrapper* {
        return new TASNCustomWrapper(o, t, d);
    }};
// Each entry names a wrapper class and, second, the class it is registered under;
// IndexOfAlternativeClass and TASNChoiceWrapper::RefreshFields test these pairings through
// InheritsFrom.
ASN_WRAPPER_CLASS_DEFINE(TASNCustomFieldWrapper, TASNCustomWrapper)
ASN_WRAPPER_CLASS_DEFINE(TASNConstructedWrapper, TASNCustomFieldWrapper)
ASN_WRAPPER_CLASS_DEFINE(TASNChoiceWrapper, TASNConstructedWrapper)
ASN_WRAPPER_CLASS_DEFINE(TASNCustomOFFieldWrapper, TASNConstructedWrapper)
ASN_WRAPPER_CLASS_DEFINE(TOctetString, TASNCustomFieldWrapper)
ASN_WRAPPER_CLASS_DEFINE(TBitString, TOctetString)
ASN_WRAPPER_CLASS_DEFINE(TIntegerWrapper, TOctetString)
ASN_WRAPPER_CLASS_DEFINE(TEnumeratedWrapper, TIntegerWrapper)
ASN_WRAPPER_CLASS_DEFINE(TStringWrapper, TASNCustomFieldWrapper)
ASN_WRAPPER_CLASS_DEFINE(TWideStringWrapper, TASNCustomFieldWrapper)
ASN_WRAPPER_CLASS_DEFINE(TBooleanWrapper, TASNCustomFieldWrapper)
ASN_WRAPPER_CLASS_DEFINE(TUTCTime, TASNCustomFieldWrapper)
ASN_WRAPPER_CLASS_DEFINE(TGeneralizedTime, TUTCTime)

namespace {

std::string Narrow(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (char16_t c : Text) out += c < 0x100 ? static_cast<char>(c) : '?';
    return out;
}

// Widen reverses Narrow for every byte, so Narrow(Widen(s)) == s.
std::u16string Widen(std::string_view Text) {
    std::u16string out;
    out.reserve(Text.size());
    // The cast through uint8_t zero-extends the byte. Byte 0xE9 becomes U+00E9 rather than a
    // sign-extended unit.
    for (char c : Text) out += static_cast<char16_t>(static_cast<uint8_t>(c));
    return out;
}

// An EXPLICIT tag around one item: constructed, one item, not universal, not IMPLICIT.
bool IsExplicitTagWrapper(TASN1Struct* Node) {
    // SelectAlternative uses this to decide whether the selected wrapper binds to the single item
    // inside the tag rather than to the tag node itself.
    return Node->Constructed && Node->ItemCount() == 1 && Node->Cls != clsUniversal && !Node->Implicit;
}

// A decimal integer: an optional minus sign and at least one digit.
bool IsDecimal(std::string_view Text) {
    // The digits start after an optional leading minus. "-12" passes, while "", "-", "+5" and "1
    // 2" all fail.
    size_t i = !Text.empty() && Text[0] == '-' ? 1 : 0;
    if (i >= Text.size()) return false;
    for (; i < Text.size(); ++i)
        if (Text[i] < '0' || Text[i] > '9') return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the base

TASNCustomWrapper::TASNCustomWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData) {
    // A given node is wrapped as it is. If it carries an encapsulated structure, its contents are
    // decoded into that structure again, with changes suppressed for the duration of the decode.
    if (AData) {
        DataNode = AData;
        if (DataNode->FEncapsulated) {
            DataNode->FEncapsulated->SetSuppressChanges(true);
            try {
                DataNode->ContentAsASN1Struct(DataNode->FEncapsulated);
            } catch (const platform::Exception&) {
                // Contents that do not decode: the wrapper sees them as they are.
                ASN1ReleaseSlot(DataNode->FEncapsulated, DataNode);
            }
        }
    } else {
        // With no data node, the wrapper creates its own empty node and keeps that node's
        // encoding.
        DataNode = TASN1Struct::Create();
        DataNode->SetKeepEncoding(true);
    }
    // Change notices stay suppressed on the wrapped node. The AddRef here is balanced by the
    // Release in the destructor.
    DataNode->SetSuppressChanges(true);
    DataNode->AddRef();
    OwnerWrapper = AOwner;
    TemplateNode = ATemplate;
}

TASNCustomWrapper::~TASNCustomWrapper() {
    // Field wrappers are destroyed first, so each releases its own node while this node's
    // reference is still held.
    FieldWrappers.clear();
    DataNode->Release();
}

TASN1Struct* TASNCustomWrapper::Target() const {
    // The decoded encapsulated structure, when present, is what the item count, loading, saving
    // and the value accessors read and write.
    return DataNode->FEncapsulated ? DataNode->FEncapsulated : DataNode;
}

// A field lies inside an encapsulated value when its owner does or when its
// owner's node carries one, at every depth.
void TASNCustomWrapper::SetInEncapsulated(bool Value) {
    // A field counts as encapsulated when its owner is encapsulated or when its owner's own node
    // holds an encapsulated value. DataChanged relies on this flag to push edits upward.
    InEncapsulated = Value;
    for (auto& f : FieldWrappers) f->SetInEncapsulated(Value || DataNode->FEncapsulated != nullptr);
}

TASNCustomWrapper* TASNCustomWrapper::AddFieldWrapper(TASNWrapperClass C, TASN1Struct* ATemplate,
                                                      TASNCustomWrapper** Var, TASN1Struct* AData) {
    // A null class creates nothing and returns null. Callers such as the item-list refresh rely on
    // this to skip items.
    if (!C) return nullptr;
    // The unique_ptr frees the new wrapper if SetInEncapsulated throws before the wrapper is
    // stored in FieldWrappers.
    std::unique_ptr<TASNCustomWrapper> w(C->Create(this, ATemplate, AData));
    w->SetInEncapsulated(InEncapsulated || DataNode->FEncapsulated != nullptr);
    TASNCustomWrapper* raw = w.get();
    FieldWrappers.push_back(std::move(w));
    // Var only receives a pointer; FieldWrappers keeps ownership of the wrapper.
    if (Var) *Var = raw;
    return raw;
}

// The wrapper is built through AddFieldWrapper so it gets the same encapsulation flag, then is
// taken back off the list. The caller owns it, and the field loops in RefreshFields and ClearValue
// never see it.
std::unique_ptr<TASNCustomWrapper> TASNCustomWrapper::MakeDetached(TASNWrapperClass C, TASN1Struct* ATemplate,
                                                                   TASN1Struct* AData) {
    AddFieldWrapper(C, ATemplate, nullptr, AData);
    std::unique_ptr<TASNCustomWrapper> w = std::move(FieldWrappers.back());
    FieldWrappers.pop_back();
    return w;
}

TASNCustomWrapper* TASNCustomWrapper::GetField(int32_t Index) const {
    // Throws EListError naming the index for anything outside 0..FieldCount()-1.
    if (Index < 0 || Index >= FieldCount()) throw EListError(Format("List index out of bounds (%d)", Index));
    return FieldWrappers[static_cast<size_t>(Index)].get();
}

int32_t TASNCustomWrapper::ItemCount() const { return Target()->ItemCount(); }

std::string TASNCustomWrapper::GetName() const {
    // An unnamed node that has an owner is named by its position, so the third item of its owner
    // is "[2]".
    if (DataNode->VarName.empty() && DataNode->Owner)
        return Format("[%d]", DataNode->Owner->IndexOfItem(DataNode));
    return DataNode->VarName;
}

std::string TASNCustomWrapper::GetNamePath() const {
    // Names are joined with dots from the outermost wrapper down. For example, owner path "a" and
    // an unnamed third item give "a.[2]".
    if (OwnerWrapper) return OwnerWrapper->GetNamePath() + "." + GetName();
    return GetName();
}

void TASNCustomWrapper::LoadFromStream(crypto::TStream& Stream) {
    // Loading keeps the decoded fields and discards any kept encoding. DataChanged then re-encodes
    // the encapsulated value into its holder and refreshes the fields.
    DataNode->SetSuppressChanges(true);
    DataNode->SetKeepDecodedFields(true);
    DataNode->SetKeepEncoding(false);
    Target()->LoadFromStream(Stream, 1);
    DataChanged();
}

void TASNCustomWrapper::SaveToStream(crypto::TStream& Stream) { Target()->SaveToStream(Stream, 1); }

void TASNCustomWrapper::SaveToFile(const std::string& FileName) {
    // Saving goes through a memory stream first, then the whole stream is written to the file.
    crypto::TSecureMemoryStream s;
    SaveToStream(s);
    WriteStreamToFile(s, FileName);
}

// Assignment between wrappers is a DER round trip: save this wrapper, rewind the stream, and load
// it into the destination. Destinations that are not wrappers go to the base class.
void TASNCustomWrapper::AssignTo(platform::TPersistent* Dest) {
    auto* w = dynamic_cast<TASNCustomWrapper*>(Dest);
    if (!w) {
        platform::TPersistent::AssignTo(Dest);
        return;
    }
    crypto::TSecureMemoryStream s;
    SaveToStream(s);
    // Without the rewind, the load would start reading at the end of what was just written.
    s.SetPosition(0);
    w->LoadFromStream(s);
}

void TASNCustomWrapper::AssignStruct(TASN1Struct* Node) {
    // The whole copy runs under the global lock. Both the normal path and the exception path
    // unlock, and the exception is then rethrown.
    ASN1Lock();
    try {
        // The node's count hint sizes the pool before the load creates that many nodes.
        ASN1PreallocatePool(Node->NodeCountHint());
        crypto::TSecureMemoryStream s;
        Node->SaveToStream(s, 1);
        s.SetPosition(0);
        LoadFromStream(s);
    } catch (...) {
        ASN1Unlock();
        throw;
    }
    ASN1Unlock();
}

void TASNCustomWrapper::ClearValue() {
    // Each field clears itself. A wrapper with no fields changes nothing here.
    for (auto& f : FieldWrappers) f->ClearValue();
}

void TASNCustomWrapper::DataChanged() {
    // An edited encapsulated value is re-encoded into its holder's contents. Kept encodings are
    // dropped on both nodes and the length is recalculated before the contents are written.
    if (TASN1Struct* enc = DataNode->FEncapsulated) {
        DataNode->SetKeepEncoding(false);
        enc->SetKeepEncoding(false);
        enc->CalculateLength();
        DataNode->SetContentAsASN1Struct(enc);
    }
    // Inside an encapsulated value, the owner's bytes contain this value, so the owner must
    // re-encode too; the refresh then happens from the top. Otherwise, only this wrapper's fields
    // are refreshed.
    if (InEncapsulated && OwnerWrapper) OwnerWrapper->DataChanged();
    else RefreshFields();
}

void TASNCustomWrapper::RefreshFields() {
    // Only the outermost wrapper re-decodes its encapsulated contents. Wrappers inside one were
    // already re-decoded by their owner's call.
    if (DataNode->FEncapsulated && !InEncapsulated) DataNode->ContentAsASN1Struct(DataNode->FEncapsulated);
    // An optional node that is absent clears every field instead of refreshing them.
    if (DataNode->IsEmpty() && DataNode->Optional) {
        ClearValue();
        return;
    }
    for (auto& f : FieldWrappers) {
        // A field inside an EXPLICIT tag of this node whose tag is absent.
        TASN1Struct* tag = f->DataNode->Owner;
        // Such a field sits inside an optional EXPLICIT tag of this node. When that tag is empty,
        // the field is cleared rather than refreshed.
        if (tag && tag->Owner == DataNode && tag->IsEmpty() && tag->Optional) f->ClearValue();
        else f->RefreshFields();
    }
}

int32_t TASNCustomWrapper::QueryInterface(const platform::TGUID& IID, void*& Obj) {
    // Only IID_IUnknown is answered. Every other IID gives E_NOINTERFACE and a null Obj.
    if (IID == platform::IID_IUnknown) {
        Obj = this;
        return platform::S_OK;
    }
    Obj = nullptr;
    return platform::E_NOINTERFACE;
}

// ---------------------------------------------------------------- field and constructed wrappers

bool TASNCustomFieldWrapper::TypeMatches() const {
    // A wrapper without a template matches any node. A node with alternatives is compared by its
    // selected alternative's type name rather than its own.
    if (!TemplateNode) return true;
    if (DataNode->ChoiceCount() > 0) return DataNode->SelectedTypeName == TemplateNode->TypeName;
    return DataNode->TypeName == TemplateNode->TypeName;
}

void TASNCustomFieldWrapper::RefreshFields() {
    // A field whose node holds another type is left untouched.
    if (TypeMatches()) TASNCustomWrapper::RefreshFields();
}

TASNConstructedWrapper::TASNConstructedWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate,
                                               TASN1Struct* AData)
    : TASNCustomFieldWrapper(AOwner, ATemplate, AData) {
    // Without a template, the wrapper's own node serves as its template, so the choice lookups
    // below always have a node to read.
    if (!TemplateNode) TemplateNode = DataNode;
}

// ---------------------------------------------------------------- item lists

TASNCustomOFFieldWrapper::TASNCustomOFFieldWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate,
                                                   TASN1Struct* AData, TASNWrapperClass AItemClass)
    : TASNConstructedWrapper(AOwner, ATemplate, AData), ItemClass(AItemClass) {
    // While Creating is set, the refresh skips re-decoding the encapsulated contents, since the
    // base constructor has just decoded them.
    Creating = true;
    if (AData) RefreshFields();
    Creating = false;
}

void TASNCustomOFFieldWrapper::RefreshFields() {
    // Every refresh rebuilds all item wrappers from scratch. Pointers returned earlier by AddItem
    // or GetField do not survive it.
    FieldWrappers.clear();
    if (DataNode->FEncapsulated) {
        if (!Creating) DataNode->ContentAsASN1Struct(DataNode->FEncapsulated);
        TASN1Struct* enc = DataNode->FEncapsulated;
        // Items of a decoded encapsulated list are wrapped with that list's element template.
        for (int32_t i = 0; i < enc->ItemCount(); ++i) AddFieldWrapper(ItemClass, enc->FTemplate, nullptr, enc->Item(i));
        return;
    }
    // When ItemClass is null, AddFieldWrapper returns null for each item, and no item gets a
    // wrapper.
    for (int32_t i = 0; i < DataNode->ItemCount(); ++i)
        if (TASNCustomWrapper* w = AddFieldWrapper(ItemClass, DataNode->FTemplate, nullptr, DataNode->Item(i)))
            w->RefreshFields();
}

TASNCustomWrapper* TASNCustomOFFieldWrapper::AddItem() {
    // Kept encodings are dropped so that the list is re-encoded with the new item.
    DataNode->SetKeepEncoding(false);
    TASN1Struct* list = DataNode->FEncapsulated ? DataNode->FEncapsulated : DataNode;
    if (list != DataNode) list->SetKeepEncoding(false);
    TASN1Struct* element = *list->AddItem();
    try {
        TASNCustomWrapper* w;
        if (list != DataNode) {
            w = AddFieldWrapper(ItemClass, list->FTemplate, nullptr, element);
            // The enlarged encapsulated list is written back into the holder's contents.
            DataNode->SetContentAsASN1Struct(list);
        } else {
            // An element whose type is identified by another field has its open type resolved
            // before it is wrapped.
            if (IsTypeIdentified(element)) ResolveOpenTypeOf(element);
            w = AddFieldWrapper(ItemClass, DataNode->FTemplate, nullptr, element);
        }
        return w;
    } catch (...) {
        // On failure, the wrapper is removed only if it was created for this element, and the
        // element is removed too. The list is left as it was, and the exception is rethrown.
        if (!FieldWrappers.empty() && FieldWrappers.back()->DataNode == element) FieldWrappers.pop_back();
        list->RemoveItem(element);
        throw;
    }
}

// The node's item is deleted before the wrapper's index is checked. GetField then throws
// EListError for an index outside the wrapper list before the erase.
void TASNCustomOFFieldWrapper::DeleteItem(int32_t Index) {
    DataNode->SetKeepEncoding(false);
    if (TASN1Struct* enc = DataNode->FEncapsulated) {
        enc->DeleteItem(Index);
        DataNode->SetContentAsASN1Struct(enc);
    } else {
        DataNode->DeleteItem(Index);
    }
    GetField(Index);  // the list's index error
    FieldWrappers.erase(FieldWrappers.begin() + Index);
}

void TASNCustomOFFieldWrapper::ClearValue() {
    // All item wrappers and all items go, whether the items sit in the node or in its encapsulated
    // list.
    FieldWrappers.clear();
    DataNode->SetKeepEncoding(false);
    if (TASN1Struct* enc = DataNode->FEncapsulated) {
        enc->Clear();
        DataNode->SetContentAsASN1Struct(enc);
    } else {
        DataNode->Clear();
    }
}

void TASNCustomOFFieldWrapper::LoadFromStream(crypto::TStream& Stream) {
    // Old item wrappers are dropped before the load replaces the items they point to. The refresh
    // after loading builds new ones.
    FieldWrappers.clear();
    TASNCustomWrapper::LoadFromStream(Stream);
}

// ---------------------------------------------------------------- choices

TASNChoiceWrapper::TASNChoiceWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData)
    : TASNConstructedWrapper(AOwner, ATemplate, AData) {}

// The selected wrapper is released here, before the base destructor releases this wrapper's node.
TASNChoiceWrapper::~TASNChoiceWrapper() { SelectedWrapper.reset(); }

bool TASNChoiceWrapper::OpenTemplate() const { return TemplateNode && IsTypeIdentified(TemplateNode); }

// The node that holds the alternatives: the template, or for an open type
// whose alternatives stand on its element type, that type.
TASN1Struct* TASNChoiceWrapper::Alternatives() const {
    // An open type whose own alternatives are empty takes them from its element type, when that
    // element type is type-identified.
    if (TemplateNode && TemplateNode->FChoices.empty() && TemplateNode->FTemplate &&
        IsTypeIdentified(TemplateNode->FTemplate))
        return TemplateNode->FTemplate;
    return TemplateNode;
}

TASNWrapperClass TASNChoiceWrapper::GetAlternativeClass(int32_t Position) const {
    // Positions outside the registered classes give null, not an error.
    if (Position < 0 || Position >= AlternativeClassCount()) return nullptr;
    return AlternativeClasses[static_cast<size_t>(Position)];
}

int32_t TASNChoiceWrapper::IndexOfAlternativeClass(TASNWrapperClass C) const {
    // Only classes registered under TASNCustomFieldWrapper are accepted. The first equal entry
    // wins.
    if (!C || !C->InheritsFrom(ClassOf<TASNCustomFieldWrapper>())) return -1;
    for (size_t i = 0; i < AlternativeClasses.size(); ++i)
        if (AlternativeClasses[i] == C) return static_cast<int32_t>(i);
    return -1;
}

// Position n stands for the first alternative of the n-th run of adjacent
// alternatives with the same VarName (an IMPLICIT alternative and its
// EXPLICIT twin); an open type counts every alternative.
int32_t TASNChoiceWrapper::PositionToIndex(int32_t Position) const {
    // With alternative names a, a, b, c, position 0 gives index 0, position 1 gives 2, position 2
    // gives 3, and position 3 gives -1.
    if (!TemplateNode || Position < 0) return -1;
    if (OpenTemplate()) return Position < Alternatives()->ChoiceCount() ? Position : -1;
    int32_t run = -1;
    for (int32_t i = 0; i < TemplateNode->ChoiceCount(); ++i) {
        if (i == 0 || TemplateNode->FChoices[static_cast<size_t>(i)]->VarName !=
                          TemplateNode->FChoices[static_cast<size_t>(i - 1)]->VarName)
            ++run;
        if (run == Position) return i;
    }
    return -1;
}

int32_t TASNChoiceWrapper::GetSelectedIndex() const {
    // The result is 1-based, and 0 means nothing is selected or nothing matches. For names a, a,
    // b, c with b selected, the result is 2.
    if (DataNode->SelectedVarName.empty()) return 0;
    if (!TemplateNode) return 0;
    const TNodeList& alts = Alternatives()->FChoices;
    if (OpenTemplate()) {
        for (size_t i = 0; i < alts.size(); ++i)
            if (alts[i]->TypeIdentifier == DataNode->TypeIdentifier) return static_cast<int32_t>(i) + 1;
        return 0;
    }
    int32_t position = 0;
    for (size_t i = 0; i < alts.size(); ++i) {
        if (i > 0 && alts[i]->VarName == alts[i - 1]->VarName) continue;  // a twin
        ++position;
        if (alts[i]->VarName == DataNode->SelectedVarName) return position;
    }
    return 0;
}

// The new wrapper is detached and owned only by SelectedWrapper. FirstItem binds the template's
// and the data's first items, which are the value inside an EXPLICIT tag. Data without items falls
// back to the whole node.
void TASNChoiceWrapper::BindSelected(TASNWrapperClass C, TASN1Struct* Alternative, bool FirstItem) {
    SelectedWrapper.reset();
    if (!C) return;
    if (FirstItem && DataNode->ItemCount() >= 1)
        SelectedWrapper = MakeDetached(C, Alternative->Item(0), DataNode->Item(0));
    else
        SelectedWrapper = MakeDetached(C, Alternative, DataNode);
}

void TASNChoiceWrapper::SelectAlternative(int32_t Position) {
    // A negative position clears the node's contents and drops the selected wrapper.
    if (Position < 0) {
        DataNode->Clear();
        SelectedWrapper.reset();
        return;
    }
    int32_t i = PositionToIndex(Position);
    if (DataNode->ChoiceCount() >= 1 && TemplateNode) {
        DataNode->SetKeepEncoding(false);
        if (OpenTemplate()) {
            // For an open type, the identifier field is set to the alternative's identifier, and
            // the node's open type is re-resolved if its identifier differs. When neither changed
            // and a wrapper exists, the current binding stands.
            PASN1Struct id = ResolveIDField(TemplateNode);
            TASN1Struct* a = i >= 0 ? *Alternatives()->ChoiceAt(i) : nullptr;
            if (id && a) {
                bool changed = false;
                if ((*id)->Contents() != a->TypeIdentifier.view()) {
                    (*id)->SetContents(a->TypeIdentifier.view());
                    changed = true;
                }
                if (DataNode->TypeIdentifier.view() != (*id)->Contents()) {
                    ResolveOpenTypeOf(DataNode);
                    changed = true;
                }
                if (!changed && SelectedWrapper) return;
            }
        } else if (i >= 0) {
            // Selecting the alternative that is already selected by name returns without
            // rebinding.
            if (DataNode->SelectedVarName == TemplateNode->FChoices[static_cast<size_t>(i)]->VarName) return;
            DataNode->SelectChoice(i);
        }
    }
    // The wrapper class is looked up by position, while the template alternative is looked up by
    // the index found above.
    TASNWrapperClass c = GetAlternativeClass(Position);
    if (!c) return;
    TASN1Struct* holder = Alternatives();
    TASN1Struct* a =
        (holder && i >= 0 && i < holder->ChoiceCount()) ? holder->FChoices[static_cast<size_t>(i)] : nullptr;
    if (a) BindSelected(c, a, IsExplicitTagWrapper(a));
    else BindSelected(c, nullptr, false);
}

TASNCustomWrapper* TASNChoiceWrapper::GetSelected() const {
    // An explicit selection wins. Otherwise the first field wrapper whose type matches the node is
    // taken.
    if (SelectedWrapper) return SelectedWrapper.get();
    for (const auto& f : FieldWrappers)
        if (auto* fw = dynamic_cast<TASNCustomFieldWrapper*>(f.get()); fw && fw->TypeMatches()) return fw;
    return nullptr;
}

void TASNChoiceWrapper::SetSelected(TASNCustomWrapper* W) {
    DataNode->SetKeepEncoding(false);
    // A field of this wrapper is selected through its place in FieldWrappers. That place is passed
    // to SelectAlternative as a position.
    if (W && W->OwnerWrapper == this) {
        if (W == SelectedWrapper.get()) return;
        int32_t index = -1;
        for (size_t i = 0; i < FieldWrappers.size(); ++i)
            if (FieldWrappers[i].get() == W) index = static_cast<int32_t>(i);
        SelectAlternative(index);
        return;
    }
    // Any other wrapper selects the alternative registered for its class, and a null wrapper
    // clears the choice. The new selection then copies the wrapper's value through Assign.
    SelectAlternative(W ? IndexOfAlternativeClass(W->ClassType()) : -1);
    if (SelectedWrapper && W) SelectedWrapper->Assign(W);
}

void TASNChoiceWrapper::RefreshFields() {
    TASNCustomFieldWrapper::RefreshFields();
    if (AlternativeClassCount() == 0) return;
    TASN1Struct* a = nullptr;
    int32_t p = -1;
    bool open = OpenTemplate();
    if (open) {
        // An open type is resolved only when its identifier field is found. Otherwise a stays
        // null.
        if (ResolveIDField(TemplateNode)) {
            PASN1Struct alt = nullptr;
            ResolveOpenType(TemplateNode, alt, p, true);
            a = alt ? *alt : nullptr;
        }
    } else if (TemplateNode) {
        p = TemplateNode->SelectedChoice;
        a = p >= 0 && p < TemplateNode->ChoiceCount() ? TemplateNode->FChoices[static_cast<size_t>(p)] : nullptr;
        // The template's selected alternative is trusted when its name agrees with the template's
        // or, for a node not identified by another field, with the node's selection. Otherwise,
        // the first alternative with the node's tag, class and constructed flag is used.
        bool accepted = a && (a->VarName == TemplateNode->SelectedVarName ||
                              (!IsTypeIdentified(DataNode) && a->VarName == DataNode->SelectedVarName));
        if (!accepted) {
            a = nullptr;
            p = -1;
            for (int32_t k = 0; k < TemplateNode->ChoiceCount(); ++k) {
                TASN1Struct* c = TemplateNode->FChoices[static_cast<size_t>(k)];
                if (c->Tag == DataNode->Tag && c->Cls == DataNode->Cls && c->Constructed == DataNode->Constructed) {
                    a = c;
                    p = k;
                    break;
                }
            }
        }
    }
    int32_t position = p;
    // Each twin at or before the index moves the position down by one. For names a, a, b, index 2
    // gives position 1.
    if (a && !open)
        for (int32_t k = p; k >= 1; --k)
            if (TemplateNode->FChoices[static_cast<size_t>(k)]->VarName ==
                TemplateNode->FChoices[static_cast<size_t>(k - 1)]->VarName)
                --position;
    if (a && position >= 0 && position < AlternativeClassCount()) {
        TASNWrapperClass c = GetAlternativeClass(position);
        // A current wrapper whose class derives from the registered class is kept rather than
        // rebuilt.
        if (!(SelectedWrapper && c && SelectedWrapper->ClassType()->InheritsFrom(c)))
            BindSelected(c, a, a->Constructed && a->ItemCount() == 1);
    } else {
        SelectedWrapper.reset();
        // An unmatched value in an open type or an optional choice is left unbound, and gets an
        // octet-string wrapper only when it is empty. A required choice throws: one message when
        // an alternative was found but has no class, another when no alternative matched the tag.
        if (open || DataNode->Optional) {
            if (DataNode->IsEmpty()) WrapUnknownValue();
        } else if (a) {
            throw platform::Exception(Format("Wrapper not registred for type %s (%s)", DataNode->TypeName.c_str(),
                                             a->TypeName.c_str()));
        } else {
            throw platform::Exception(Format("Choice not registred for type %s:\r\nTag: %d\r\nCls: %d",
                                             DataNode->TypeName.c_str(), static_cast<int32_t>(DataNode->Tag),
                                             static_cast<int32_t>(DataNode->Cls)));
        }
    }
    if (SelectedWrapper) SelectedWrapper->RefreshFields();
}

void TASNChoiceWrapper::WrapUnknownValue() {
    // A value already wrapped as an octet string is left alone. Another wrapper is kept when the
    // node has no alternatives; otherwise, its content is disposed first.
    if (dynamic_cast<TOctetString*>(SelectedWrapper.get())) return;
    if (SelectedWrapper) {
        if (DataNode->ChoiceCount() == 0) return;
        DataNode->DisposeContent();
        SelectedWrapper.reset();
    }
    // The node is retagged as a universal primitive OCTET STRING (tag 4) with no selection, then
    // wrapped by a detached TOctetString.
    DataNode->SetTag(4);
    DataNode->SetClass(clsUniversal);
    DataNode->SetConstructed(false);
    DataNode->SelectedVarName.clear();
    DataNode->TypeIdentifier.clear();
    SelectedWrapper = MakeDetached(ClassOf<TOctetString>(), nullptr, DataNode);
}

std::u16string TASNChoiceWrapper::GetValue() const {
    TASNCustomWrapper* s = SelectedWrapper.get();
    // With nothing selected, the value is the hex of the node's raw contents.
    if (!s) return Widen(OctetsToHex(DataNode->ContentAsOctets(), false));
    if (auto* c = dynamic_cast<TASNChoiceWrapper*>(s)) return c->GetValue();
    if (auto* w = dynamic_cast<TWideStringWrapper*>(s)) return w->GetValue();
    if (auto* t = dynamic_cast<TStringWrapper*>(s)) return Widen(t->GetValue());
    // The qualified call gives decimal text even for a wrapper whose own GetValue returns a
    // number.
    if (auto* i = dynamic_cast<TIntegerWrapper*>(s)) return Widen(i->TIntegerWrapper::GetValue());
    if (auto* o = dynamic_cast<TOctetString*>(s)) return Widen(o->GetValue());
    if (auto* u = dynamic_cast<TUTCTime*>(s)) return Widen(u->GetValue());
    return s->DataNode->DisplayContent();
}

void TASNChoiceWrapper::SetValue(std::u16string_view Text) {
    TASNCustomWrapper* s = SelectedWrapper.get();
    // With nothing selected, the narrowed text is taken as encoded bytes and loaded into the node.
    // The narrowed copy is wiped after it is written.
    if (!s) {
        crypto::TSecureMemoryStream m;
        std::string der = Narrow(Text);
        m.WriteString(der);
        platform::SecureZero(der.data(), der.size());
        m.SetPosition(0);
        DataNode->LoadFromStream(m, 1);
        return;
    }
    if (auto* c = dynamic_cast<TASNChoiceWrapper*>(s)) c->SetValue(Text);
    else if (auto* w = dynamic_cast<TWideStringWrapper*>(s)) w->SetValue(Text);
    else if (auto* t = dynamic_cast<TStringWrapper*>(s)) t->SetValue(Narrow(Text));
    else if (auto* i = dynamic_cast<TIntegerWrapper*>(s)) i->TIntegerWrapper::SetValue(Narrow(Text));
    else if (auto* o = dynamic_cast<TOctetString*>(s)) o->SetValue(Narrow(Text));
    else if (auto* g = dynamic_cast<TGeneralizedTime*>(s)) g->SetValue(Narrow(Text));
    else if (auto* u = dynamic_cast<TUTCTime*>(s)) u->SetValue(Narrow(Text));
    else s->DataNode->SetContentAsText(Text);
}

// ---------------------------------------------------------------- octet and bit strings

std::string TOctetString::RawData() const {
    TASN1Struct* t = Target();
    // A primitive string returns its contents as they are. In a constructed one, null segments,
    // segments with tag 0 and nested constructed segments are skipped.
    if (!t->Constructed) return std::string(t->Contents());
    // Segments one after the other; a BIT STRING's keep only the first
    // segment's unused-bits octet slot, filled with the last segment's count.
    bool bits = t->EffectiveTag() == 3;
    std::string out = bits ? std::string(1, '\0') : std::string();
    for (int32_t i = 0; i < t->ItemCount(); ++i) {
        TASN1Struct* seg = t->Item(i);
        if (!seg || seg->EffectiveTag() == 0 || seg->Constructed) continue;
        std::string_view c = seg->Contents();
        // For bit segments 00 AA and 04 F0, the result is 04 AA F0.
        if (bits && !c.empty()) {
            out[0] = c[0];
            c.remove_prefix(1);
        }
        out.append(c);
    }
    return out;
}

// At most Count bytes are copied, but the full length is always returned, so a null buffer or a
// zero Count just reports the size. The temporary copy is wiped.
int32_t TOctetString::GetBuffer(void* Buffer, int32_t Count) const {
    std::string raw = RawData();
    if (Count > 0 && Buffer) std::memcpy(Buffer, raw.data(), std::min(raw.size(), static_cast<size_t>(Count)));
    int32_t total = static_cast<int32_t>(raw.size());
    platform::SecureZero(raw.data(), raw.size());
    return total;
}

int32_t TOctetString::DataLength() const {
    TASN1Struct* t = Target();
    // Negative lengths count as 0. A constructed value sums its segments' lengths, which include
    // each bit segment's unused-bits octet: two 2-octet segments give 4, while RawData gives 3
    // octets.
    if (!t->Constructed) return std::max(t->Length, 0);
    int32_t n = 0;
    for (int32_t i = 0; i < t->ItemCount(); ++i) n += std::max(t->Item(i)->Length, 0);
    return n;
}

std::string TOctetString::GetData() const {
    std::string raw = RawData();
    // For a BIT STRING, the leading unused-bits octet is removed, leaving only the data octets.
    if (DataNode->EffectiveTag() == 3 && !raw.empty()) raw.erase(0, 1);
    return raw;
}

std::string TOctetString::GetValue() const {
    std::string d = GetData();
    std::string hex = OctetsToHex(d, true);
    platform::SecureZero(d.data(), d.size());
    return hex;
}

void TOctetString::SetValue(std::string_view Hex) {
    DataNode->SetKeepEncoding(false);
    // Clearing the constructed flag first means any segments are replaced by one primitive value.
    DataNode->SetConstructed(false);
    Target()->SetContentAsText(Hex);
    DataChanged();
}

void TOctetString::SetData(std::string_view Octets) {
    DataNode->SetKeepEncoding(false);
    DataNode->SetConstructed(false);
    TASN1Struct* t = Target();
    if (t->EffectiveTag() == 3) {
        // A BIT STRING gets an unused-bits octet of 0, so every octet is whole: FF is stored as 00
        // FF, which is 8 bits.
        std::string bits(1, '\0');
        bits.append(Octets);
        t->SetContents(bits);
        platform::SecureZero(bits.data(), bits.size());
    } else {
        t->SetContents(Octets);
    }
    DataChanged();
}

void TOctetString::SetBuffer(const void* Buffer, int32_t Count) {
    DataNode->SetKeepEncoding(false);
    DataNode->SetConstructed(false);
    // Unlike SetData, no unused-bits octet is prepended here.
    Target()->SetContents(Buffer, Count);
    DataChanged();
}

int32_t TBitString::BitCount() const {
    if (DataLength() < 1) return 0;
    std::string raw = RawData();
    if (raw.empty()) return 0;
    // Octets after the first times 8, minus the unused count: 03 FF E0 gives 2*8-3 = 13. A lone 07
    // would give -7 and is clamped to 0.
    int32_t bits = static_cast<int32_t>(raw.size() - 1) * 8 - static_cast<uint8_t>(raw[0]);
    platform::SecureZero(raw.data(), raw.size());
    return std::max(bits, 0);
}

bool TBitString::GetBit(int32_t Index) const {
    if (Index < 0) throw platform::Exception("Index out of range");
    if (Index >= BitCount()) return false;
    std::string raw = RawData();
    // Bits are read most significant first. Index 9 reads raw[2] shifted right by 6.
    bool bit = (static_cast<uint8_t>(raw[1 + static_cast<size_t>(Index / 8)]) >> (7 - Index % 8)) & 1;
    platform::SecureZero(raw.data(), raw.size());
    return bit;
}

// ---------------------------------------------------------------- integers

void TIntegerWrapper::GetMPInt(mpint::PMPInteger& X) const { Target()->ContentAsMPInt(X); }

void TIntegerWrapper::SetMPInt(mpint::PMPInteger X) {
    DataNode->SetKeepEncoding(false);
    Target()->SetContentAsMPInt(X, false);
    DataChanged();
}

std::string TIntegerWrapper::GetValue() const {
    mpint::PMPInteger x = nullptr;
    GetMPInt(x);
    // A null integer gives empty text. The integer is freed on both the normal path and the
    // exception path.
    if (!x) return {};
    std::string s;
    try {
        mpint::MPIntToDecStr(x, s);
    } catch (...) {
        mpint::MPDealloc(x);
        throw;
    }
    mpint::MPDealloc(x);
    return s;
}

void TIntegerWrapper::SetValue(std::string_view Text) {
    // Empty text stores empty contents rather than the number 0.
    if (Text.empty()) {
        DataNode->SetKeepEncoding(false);
        Target()->SetLength(0);
        DataChanged();
        return;
    }
    // For example, "12a", "-" and " 7" are refused.
    if (!IsDecimal(Text)) {
        // Text that is not a whole decimal number is refused, never stored in part.
        throw platform::EConvertError("'" + std::string(Text) + "' is not a valid integer value");
    }
    mpint::PMPInteger x = nullptr;
    try {
        mpint::DecStrToMPInt(x, std::string(Text));
        SetMPInt(x);
    } catch (...) {
        mpint::MPDealloc(x);
        throw;
    }
    mpint::MPDealloc(x);
}

int32_t TEnumeratedWrapper::GetValue() const { return Target()->ContentAsInteger(); }

void TEnumeratedWrapper::SetValue(int32_t Value) {
    DataNode->SetKeepEncoding(false);
    Target()->SetContentAsInteger(Value);
    DataChanged();
}

// ---------------------------------------------------------------- strings and booleans

std::string TStringWrapper::GetValue() const {
    TASN1Struct* t = Target();
    if (t->Constructed) {
        // A constructed string shows only its first segment, and an empty one shows "".
        if (t->ItemCount() < 1) return {};
        t = t->Item(0);
    }
    // An object identifier is read through the OID conversion rather than as text.
    if (t->EffectiveTag() == 6) return t->ContentAsOID();
    return Narrow(t->ContentAsWideString());
}

void TStringWrapper::SetValue(std::string_view Text) {
    DataNode->SetKeepEncoding(false);
    // Empty text sets length 0 instead of converting an empty string.
    if (Text.empty()) Target()->SetLength(0);
    else Target()->SetContentAsText(Text);
    DataChanged();
}

std::u16string TWideStringWrapper::GetValue() const { return Target()->ContentAsWideString(); }

void TWideStringWrapper::SetValue(std::u16string_view Text) {
    DataNode->SetKeepEncoding(false);
    // Empty text sets length 0 instead of converting an empty string.
    if (Text.empty()) Target()->SetLength(0);
    else Target()->SetContentAsText(Text);
    DataChanged();
}

bool TBooleanWrapper::GetValue() const {
    TASN1Struct* t = Target();
    // Empty contents read as false without being decoded.
    return t->Length > 0 && t->ContentAsBoolean();
}

void TBooleanWrapper::SetValue(bool Value) {
    DataNode->SetKeepEncoding(false);
    Target()->SetContentAsBoolean(Value);
    DataChanged();
}

// ---------------------------------------------------------------- times

TSystemTime TUTCTime::Time() const {
    TSystemTime t;
    // Contents that do not parse read as a default TSystemTime.
    if (!ContentAsSystemTime(Target(), t)) t = TSystemTime();
    return t;
}

void TUTCTime::SetField(uint16_t TSystemTime::*Field, uint16_t Value) {
    // Read-modify-write of the one member named by the pointer. The other members keep the values
    // read, or their defaults if the read failed.
    TSystemTime t = Time();
    t.*Field = Value;
    DataNode->SetKeepEncoding(false);
    SetContentAsSystemTime(Target(), t);
    DataChanged();
}

std::string TUTCTime::GetValue() const { return Narrow(Target()->ContentAsWideString()); }

void TUTCTime::SetParsed(std::string_view Text, bool (*Parse)(const char*, int32_t, TSystemTime&)) {
    DataNode->SetKeepEncoding(false);
    TSystemTime t;
    // Empty text sets length 0. Text that does not parse leaves the contents unchanged, though the
    // kept encoding is still dropped and DataChanged still runs.
    if (Text.empty()) Target()->SetLength(0);
    else if (Parse(Text.data(), static_cast<int32_t>(Text.size()), t)) SetContentAsSystemTime(Target(), t);
    DataChanged();
}

void TUTCTime::SetValue(std::string_view Text) { SetParsed(Text, ParseUTCTime); }

void TGeneralizedTime::SetValue(std::string_view Text) { SetParsed(Text, ParseGeneralizedTime); }

}  // namespace asn1
