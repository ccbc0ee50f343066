#pragma once
// Typed wrappers: persistent objects that give named, typed access to one
// node value and, through further wrappers, to its components. The node tree
// stays the value; the wrappers are a view that can be rebuilt from it at any
// time. Loading, saving and assigning pass through the DER of the data node.
//
// A derived record, choice or item-list class overrides nothing but its
// constructor: it runs the constructor of its base, copies its registered
// type into an untyped data node (CopyTypeInfo), and then adds one field
// wrapper per component (a record), appends one class per alternative
// position to AlternativeClasses (a choice), or passes its element class to
// the item-list constructor. Each declares itself with ASN_WRAPPER_CLASS and
// defines its class record with ASN_WRAPPER_CLASS_DEFINE.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/Asn1.h"
#include "platform/Persistent.h"

namespace asn1 {

class TASNCustomWrapper;

// The record of a wrapper class: its name, its base, and its constructor
// (the virtual constructor of the class family).
struct TASNWrapperClassInfo {
    const char* Name;
    const TASNWrapperClassInfo* Parent;
    TASNCustomWrapper* (*Create)(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData);
    bool InheritsFrom(const TASNWrapperClassInfo* C) const {
        for (const TASNWrapperClassInfo* k = this; k; k = k->Parent)
            if (k == C) return true;
        return false;
    }
};
using TASNWrapperClass = const TASNWrapperClassInfo*;

#define ASN_WRAPPER_CLASS(Name)                                        \
public:                                                                \
    static const ::asn1::TASNWrapperClassInfo ClassInfo;              \
    ::asn1::TASNWrapperClass ClassType() const override { return &ClassInfo; }

#define ASN_WRAPPER_CLASS_DEFINE(Name, Base)                                                               \
    const ::asn1::TASNWrapperClassInfo Name::ClassInfo{                                                    \
        #Name, &Base::ClassInfo,                                                                           \
        [](::asn1::TASNCustomWrapper* o, ::asn1::TASN1Struct* t,                                           \
           ::asn1::TASN1Struct* d) -> ::asn1::TASNCustomWrapper* { return new Name(o, t, d); }};

// The class record of a wrapper class.
template <class T>
TASNWrapperClass ClassOf() {
    return &T::ClassInfo;
}

// The list's index error.
class EListError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

class TASNCustomWrapper : public platform::TPersistent {
public:
    TASNCustomWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData);
    ~TASNCustomWrapper() override;
    TASNCustomWrapper(const TASNCustomWrapper&) = delete;
    TASNCustomWrapper& operator=(const TASNCustomWrapper&) = delete;

    static const TASNWrapperClassInfo ClassInfo;
    virtual TASNWrapperClass ClassType() const { return &ClassInfo; }

    // The wrapped node (one counted reference), never nil.
    TASN1Struct* DataNode = nullptr;
    // What the wrapper expects (type name, alternatives, item type); not counted.
    TASN1Struct* TemplateNode = nullptr;
    // Owned: one per component of a record, one per element of a list.
    std::vector<std::unique_ptr<TASNCustomWrapper>> FieldWrappers;
    TASNCustomWrapper* OwnerWrapper = nullptr;
    // Lies inside a value that an owner carries encapsulated in its contents.
    bool InEncapsulated = false;

    // Nothing for a nil class; otherwise a new wrapper of that class over
    // Data, owned by this one and stored in *Var when given.
    TASNCustomWrapper* AddFieldWrapper(TASNWrapperClass C, TASN1Struct* ATemplate, TASNCustomWrapper** Var,
                                       TASN1Struct* AData);
    TASNCustomWrapper* GetField(int32_t Index) const;
    int32_t FieldCount() const { return static_cast<int32_t>(FieldWrappers.size()); }
    int32_t ItemCount() const;
    std::string GetName() const;
    virtual std::string GetNamePath() const;
    virtual TASNCustomWrapper* GetOwner() const { return OwnerWrapper; }
    virtual void LoadFromStream(crypto::TStream& Stream);
    virtual void SaveToStream(crypto::TStream& Stream);
    void SaveToFile(const std::string& FileName);
    void AssignStruct(TASN1Struct* Node);
    virtual void ClearValue();
    virtual void DataChanged();
    virtual void RefreshFields();
    // No interfaces of their own, and no reference counting through them.
    virtual int32_t QueryInterface(const platform::TGUID& IID, void*& Obj);
    virtual int32_t _AddRef() { return -1; }
    virtual int32_t _Release() { return -1; }

protected:
    void AssignTo(platform::TPersistent* Dest) override;
    // The node that value getters read: the encapsulated node when there is one.
    TASN1Struct* Target() const;
    void SetInEncapsulated(bool Value);
    // A wrapper bound to Data that is owned apart from FieldWrappers.
    std::unique_ptr<TASNCustomWrapper> MakeDetached(TASNWrapperClass C, TASN1Struct* ATemplate, TASN1Struct* AData);
};

class TASNCustomFieldWrapper : public TASNCustomWrapper {
    ASN_WRAPPER_CLASS(TASNCustomFieldWrapper)
public:
    using TASNCustomWrapper::TASNCustomWrapper;
    bool TypeMatches() const;
    void RefreshFields() override;
    // No provider and no source exist in this system.
    virtual void* GetTemplateProvider() { return nullptr; }
    virtual void* GetTemplateSource() { return nullptr; }
};

class TASNConstructedWrapper : public TASNCustomFieldWrapper {
    ASN_WRAPPER_CLASS(TASNConstructedWrapper)
public:
    TASNConstructedWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData);
};

class TASNChoiceWrapper : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TASNChoiceWrapper)
public:
    TASNChoiceWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData);
    ~TASNChoiceWrapper() override;

    // One class per alternative position; nil: that alternative gets no wrapper.
    std::vector<TASNWrapperClass> AlternativeClasses;
    std::unique_ptr<TASNCustomWrapper> SelectedWrapper;

    TASNWrapperClass GetAlternativeClass(int32_t Position) const;
    int32_t AlternativeClassCount() const { return static_cast<int32_t>(AlternativeClasses.size()); }
    int32_t IndexOfAlternativeClass(TASNWrapperClass C) const;
    TASNCustomWrapper* GetSelected() const;
    void SetSelected(TASNCustomWrapper* W);
    std::u16string GetValue() const;
    void SetValue(std::u16string_view Text);
    // 0 for none, else the 1-based position.
    virtual int32_t GetSelectedIndex() const;
    // A negative position undoes the selection.
    virtual void SelectAlternative(int32_t Position);
    virtual void WrapUnknownValue();
    void RefreshFields() override;

private:
    bool OpenTemplate() const;
    TASN1Struct* Alternatives() const;
    int32_t PositionToIndex(int32_t Position) const;
    void BindSelected(TASNWrapperClass C, TASN1Struct* Alternative, bool FirstItem);
};

class TASNCustomOFFieldWrapper : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TASNCustomOFFieldWrapper)
public:
    TASNCustomOFFieldWrapper(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                             TASNWrapperClass AItemClass = nullptr);

    // The class made for every element.
    TASNWrapperClass ItemClass = nullptr;
    bool Creating = false;

    virtual TASNCustomWrapper* AddItem();
    void DeleteItem(int32_t Index);
    TASNCustomWrapper* GetItem(int32_t Index) const { return GetField(Index); }
    void ClearValue() override;
    void LoadFromStream(crypto::TStream& Stream) override;
    void RefreshFields() override;
};

// ---- value wrappers ----

class TOctetString : public TASNCustomFieldWrapper {
    ASN_WRAPPER_CLASS(TOctetString)
public:
    using TASNCustomFieldWrapper::TASNCustomFieldWrapper;
    // Upper-case hexadecimal of GetData, no separators.
    std::string GetValue() const;
    void SetValue(std::string_view Hex);
    // The value octets (a BIT STRING's without its unused-bits octet).
    std::string GetData() const;
    void SetData(std::string_view Octets);
    // The contents as stored (a BIT STRING's with its unused-bits octet):
    // copies up to Count octets and returns how many there are.
    int32_t GetBuffer(void* Buffer, int32_t Count) const;
    void SetBuffer(const void* Buffer, int32_t Count);
    int32_t DataLength() const;

protected:
    // The stored octets, segments of a constructed value joined.
    std::string RawData() const;
};

class TBitString : public TOctetString {
    ASN_WRAPPER_CLASS(TBitString)
public:
    using TOctetString::TOctetString;
    int32_t BitCount() const;
    // Bit Index counted from the most significant bit of the first value octet.
    bool GetBit(int32_t Index) const;
};

class TIntegerWrapper : public TOctetString {
    ASN_WRAPPER_CLASS(TIntegerWrapper)
public:
    using TOctetString::TOctetString;
    // Signed decimal text; empty when there are no contents.
    std::string GetValue() const;
    // Empty text: no contents. A text that is not a decimal integer writes
    // nothing (the change is still signalled).
    void SetValue(std::string_view Text);
    // The caller releases the integer (MPDealloc).
    void GetMPInt(mpint::PMPInteger& X) const;
    void SetMPInt(mpint::PMPInteger X);
};

class TEnumeratedWrapper : public TIntegerWrapper {
    ASN_WRAPPER_CLASS(TEnumeratedWrapper)
public:
    using TIntegerWrapper::TIntegerWrapper;
    int32_t GetValue() const;
    void SetValue(int32_t Value);
};

class TStringWrapper : public TASNCustomFieldWrapper {
    ASN_WRAPPER_CLASS(TStringWrapper)
public:
    using TASNCustomFieldWrapper::TASNCustomFieldWrapper;
    // An OBJECT IDENTIFIER as dotted text, anything else as 8-bit text.
    std::string GetValue() const;
    void SetValue(std::string_view Text);
};

class TWideStringWrapper : public TASNCustomFieldWrapper {
    ASN_WRAPPER_CLASS(TWideStringWrapper)
public:
    using TASNCustomFieldWrapper::TASNCustomFieldWrapper;
    std::u16string GetValue() const;
    void SetValue(std::u16string_view Text);
};

class TBooleanWrapper : public TASNCustomFieldWrapper {
    ASN_WRAPPER_CLASS(TBooleanWrapper)
public:
    using TASNCustomFieldWrapper::TASNCustomFieldWrapper;
    bool GetValue() const;
    void SetValue(bool Value);
};

class TUTCTime : public TASNCustomFieldWrapper {
    ASN_WRAPPER_CLASS(TUTCTime)
public:
    using TASNCustomFieldWrapper::TASNCustomFieldWrapper;
    uint16_t GetYear() const { return Time().wYear; }
    uint8_t GetMonth() const { return static_cast<uint8_t>(Time().wMonth); }
    uint8_t GetDay() const { return static_cast<uint8_t>(Time().wDay); }
    uint8_t GetHour() const { return static_cast<uint8_t>(Time().wHour); }
    uint8_t GetMinutes() const { return static_cast<uint8_t>(Time().wMinute); }
    uint8_t GetSeconds() const { return static_cast<uint8_t>(Time().wSecond); }
    void SetYear(uint16_t Value) { SetField(&TSystemTime::wYear, Value); }
    void SetMonth(uint8_t Value) { SetField(&TSystemTime::wMonth, Value); }
    void SetDay(uint8_t Value) { SetField(&TSystemTime::wDay, Value); }
    void SetHour(uint8_t Value) { SetField(&TSystemTime::wHour, Value); }
    void SetMinutes(uint8_t Value) { SetField(&TSystemTime::wMinute, Value); }
    void SetSeconds(uint8_t Value) { SetField(&TSystemTime::wSecond, Value); }
    // The stored time text.
    std::string GetValue() const;
    // Empty text: no contents; a text that does not parse writes nothing.
    void SetValue(std::string_view Text);

protected:
    TSystemTime Time() const;
    void SetField(uint16_t TSystemTime::*Field, uint16_t Value);
    void SetParsed(std::string_view Text, bool (*Parse)(const char*, int32_t, TSystemTime&));
};

class TGeneralizedTime : public TUTCTime {
    ASN_WRAPPER_CLASS(TGeneralizedTime)
public:
    using TUTCTime::TUTCTime;
    uint16_t GetMilliseconds() const { return Time().wMilliseconds; }
    void SetMilliseconds(uint16_t Value) { SetField(&TSystemTime::wMilliseconds, Value); }
    void SetValue(std::string_view Text);
};

}  // namespace asn1
