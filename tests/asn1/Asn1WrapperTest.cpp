// Typed wrappers over nodes typed by hand: records, item lists, choices,
// encapsulated values and the value classes.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "Asn1TestUtil.h"
#include "crypto/ReadStrm.h"

using namespace asn1;
using namespace asn1test;

namespace {

// Rec ::= SEQUENCE { n INTEGER, name IA5String, items SEQUENCE OF INTEGER,
//   when UTCTime, inner OCTET STRING (carrying SEQUENCE { v INTEGER }),
//   opt [0] EXPLICIT OCTET STRING OPTIONAL }
TASN1Struct* gRecType = nullptr;
// Ch ::= CHOICE { a [0] IMPLICIT INTEGER, b [1] IA5String (IMPLICIT, then its
//   EXPLICIT twin), c [2] IMPLICIT BOOLEAN }
TASN1Struct* gChoiceType = nullptr;

// Builds the Rec type by hand; 16 is the universal tag number of SEQUENCE. The field order must
// match kRecDer and the Item(0) to Item(5) indexes that TRec binds, so inserting or reordering a
// field here shifts every accessor of TRec.
TASN1Struct* MakeRecType() {
    TASN1Struct* rec = nullptr;
    ASN1NewNode(rec, 0, true, 16);
    rec->TypeName = "Rec";
    rec->Typed = true;
    rec->AddField("n", "INTEGER");
    rec->AddField("name", "IA5String");
    rec->AddField("items", "SEQUENCE OF INTEGER");
    rec->AddField("when", "UTCTime");
    // AddField returns a pointer to the new child slot; it is dereferenced here to reach the OCTET
    // STRING node so that an encapsulated type can hang under it.
    TASN1Struct* inner = *rec->AddField("inner", "OCTET STRING");
    // The encapsulated SEQUENCE types the octets of inner, so decoding reads them as a nested
    // record; TInner reaches that record through GetEncapsulated().
    TASN1Struct* enc = inner->NewEncapsulated();
    enc->DeclareType("SEQUENCE");
    enc->Typed = true;
    enc->AddField("v", "INTEGER");
    // opt comes last and is absent from kRecDer, so the first test can check the empty case before
    // it sets a value.
    rec->AddField("opt", "[0] EXPLICIT OCTET STRING OPTIONAL");
    return rec;
}

// Optional only switches between ANY and ANY OPTIONAL; the OPTIONAL form is what lets a choice end
// with no alternative selected, which two tests need.
TASN1Struct* MakeChoiceType(bool Optional) {
    TASN1Struct* ch = TASN1Struct::Create();
    ch->DeclareType(Optional ? "ANY OPTIONAL" : "ANY");
    ch->TypeName = "Ch";
    ch->AppendChoice("a", "[0] IMPLICIT INTEGER");
    ch->AppendChoice("b", "[1] IMPLICIT IA5String");
    // b is declared twice under one name, so decoding accepts both its IMPLICIT [1] form (81) and
    // its EXPLICIT form (A1); GetSelectedIndex counts the pair as one position, giving a 1, b 2
    // and c 3.
    ch->AppendChoice("b", "[1] EXPLICIT IA5String");
    ch->AppendChoice("c", "[2] IMPLICIT BOOLEAN");
    return ch;
}

// An item list of INTEGERs: the base class makes one TIntegerWrapper for each element of the
// SEQUENCE OF it sits over.
class TIntList : public TASNCustomOFFieldWrapper {
    ASN_WRAPPER_CLASS(TIntList)
public:
    TIntList(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d)
        : TASNCustomOFFieldWrapper(o, t, d, ClassOf<TIntegerWrapper>()) {}
    // The static_cast holds only because the class given to the base constructor is
    // TIntegerWrapper.
    TIntegerWrapper* Item(int32_t i) const { return static_cast<TIntegerWrapper*>(GetItem(i)); }
};
ASN_WRAPPER_CLASS_DEFINE(TIntList, TASNCustomOFFieldWrapper)

// The record carried inside the OCTET STRING "inner".
class TInner : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TInner)
public:
    // Binds field 0 to the first item of the encapsulated record, v, rather than to the OCTET
    // STRING itself; the encapsulated type must already be on DataNode, and the copy of gRecType
    // provides it.
    TInner(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNConstructedWrapper(o, t, d) {
        AddFieldWrapper(ClassOf<TIntegerWrapper>(), nullptr, nullptr, DataNode->GetEncapsulated()->Item(0));
    }
    TIntegerWrapper* V() const { return static_cast<TIntegerWrapper*>(GetField(0)); }
};
ASN_WRAPPER_CLASS_DEFINE(TInner, TASNConstructedWrapper)

class TRec : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TRec)
public:
    // An untyped node, including the one made when d is null, first gets Rec's structure copied
    // in, so gRecType must exist before any TRec is built; a node that already has a type name is
    // left as it is.
    TRec(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNConstructedWrapper(o, t, d) {
        if (DataNode->TypeName.empty()) DataNode->CopyTypeInfo(gRecType);
        AddFieldWrapper(ClassOf<TIntegerWrapper>(), nullptr, nullptr, DataNode->Item(0));
        AddFieldWrapper(ClassOf<TStringWrapper>(), nullptr, nullptr, DataNode->Item(1));
        AddFieldWrapper(ClassOf<TIntList>(), nullptr, nullptr, DataNode->Item(2));
        AddFieldWrapper(ClassOf<TUTCTime>(), nullptr, nullptr, DataNode->Item(3));
        AddFieldWrapper(ClassOf<TInner>(), nullptr, nullptr, DataNode->Item(4));
        // Opt binds the OCTET STRING inside the [0] EXPLICIT tag, Item(5)->Item(0), so its value
        // is the bare octets; when opt is absent those octets read as empty.
        AddFieldWrapper(ClassOf<TOctetString>(), nullptr, nullptr, DataNode->Item(5)->Item(0));
    }
    // Each accessor's index follows the order of the AddFieldWrapper calls above; no lookup by
    // field name takes place.
    TIntegerWrapper* N() const { return static_cast<TIntegerWrapper*>(GetField(0)); }
    TStringWrapper* Name() const { return static_cast<TStringWrapper*>(GetField(1)); }
    TIntList* Items() const { return static_cast<TIntList*>(GetField(2)); }
    TUTCTime* When() const { return static_cast<TUTCTime*>(GetField(3)); }
    TInner* Inner() const { return static_cast<TInner*>(GetField(4)); }
    TOctetString* Opt() const { return static_cast<TOctetString*>(GetField(5)); }
};
ASN_WRAPPER_CLASS_DEFINE(TRec, TASNConstructedWrapper)

class TCh : public TASNChoiceWrapper {
    ASN_WRAPPER_CLASS(TCh)
public:
    // The typing rule is the same as TRec's, using gChoiceType. AlternativeClasses has one entry
    // for each distinct alternative name (a, b, c), though four alternatives are declared;
    // SelectAlternative takes a 0-based position in this list.
    TCh(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNChoiceWrapper(o, t, d) {
        if (DataNode->TypeName.empty()) DataNode->CopyTypeInfo(gChoiceType);
        AlternativeClasses = {ClassOf<TIntegerWrapper>(), ClassOf<TStringWrapper>(), ClassOf<TBooleanWrapper>()};
    }
};
ASN_WRAPPER_CLASS_DEFINE(TCh, TASNChoiceWrapper)

// n 5, name "ab", items {1, 2, 3}, when 2025-01-02 03:04:05, inner { v 7 }, no opt.
const char* kRecDer = "3028020105160261623009020101020102020103170D3235303130323033303430355A0405300302010" "7";

std::string Save(TASNCustomWrapper& w) {
    crypto::TSecureMemoryStream s;
    w.SaveToStream(s);
    return Hex(s.DataString());
}

void Load(TASNCustomWrapper& w, const std::string& hex) {
    crypto::TSecureMemoryStream s;
    s.WriteString(Bin(hex));
    // Rewinds after writing so the load reads from the first byte written.
    s.SetPosition(0);
    w.LoadFromStream(s);
}

class Asn1Wrapper : public ::testing::Test {
protected:
    // Both types are rebuilt for every fixture test, and each takes a reference that TearDown
    // gives back; TRec and TCh read these globals whenever they meet an untyped node.
    void SetUp() override {
        gRecType = MakeRecType();
        gRecType->AddRef();
        gChoiceType = MakeChoiceType(false);
        gChoiceType->AddRef();
    }
    void TearDown() override {
        gRecType->Release();
        gChoiceType->Release();
    }
};

// A node by hand of one universal type, for the value classes.
struct TValue {
    TNodeHolder Node;
    explicit TValue(const char* Type, const char* Hex = nullptr) : Node(TASN1Struct::Create()) {
        Node->AddRef();  // the holder's own, so that the wrappers share the node
        Node->DeclareType(Type);
        // Hex, when given, is full DER, and it is decoded only after the node's type is declared.
        if (Hex) ASN1DecodeDER(Bin(Hex), Node.Node);
    }
};

}  // namespace

// ---------------------------------------------------------------- records

TEST_F(Asn1Wrapper, RecordReadsItsFieldsAndWritesChangesBack) {
    // With all three arguments null, the wrapper makes its own node and holds the only reference
    // to it.
    TRec rec(nullptr, nullptr, nullptr);
    Load(rec, kRecDer);
    EXPECT_EQ(rec.N()->GetValue(), "5");
    EXPECT_EQ(rec.Name()->GetValue(), "ab");
    ASSERT_EQ(rec.Items()->FieldCount(), 3);
    EXPECT_EQ(rec.Items()->Item(2)->GetValue(), "3");
    EXPECT_EQ(rec.When()->GetYear(), 2025);
    EXPECT_EQ(rec.When()->GetSeconds(), 5);
    EXPECT_EQ(rec.Inner()->V()->GetValue(), "7");
    // kRecDer has no opt, so the octets under [0] read as empty, and the save that follows shows
    // the absent field is not written.
    EXPECT_TRUE(rec.Opt()->GetData().empty());
    EXPECT_EQ(Save(rec), kRecDer);

    // -129 needs two contents octets, FF 7F, so the record's lengths change on save.
    rec.N()->SetValue("-129");
    rec.Name()->SetValue("xyz");
    rec.Items()->Item(0)->SetValue("300");
    // Only the month digits change: 250102030405Z becomes 251202030405Z, which is read back below.
    rec.When()->SetMonth(12);
    rec.Opt()->SetValue("0AFF");
    // Reloading into a fresh wrapper shows each change reached the DER, not only the wrapper's
    // state.
    TRec back(nullptr, nullptr, nullptr);
    Load(back, Save(rec));
    EXPECT_EQ(back.N()->GetValue(), "-129");
    EXPECT_EQ(back.Name()->GetValue(), "xyz");
    EXPECT_EQ(back.Items()->Item(0)->GetValue(), "300");
    EXPECT_EQ(back.When()->GetValue(), "251202030405Z");
    EXPECT_EQ(back.Opt()->GetValue(), "0AFF");
    EXPECT_EQ(back.Inner()->V()->GetValue(), "7");

    TTempDir dir;
    back.SaveToFile((dir.Path / "rec.der").string());
    // SaveToFile writes the same bytes as SaveToStream.
    EXPECT_EQ(Hex(ReadFile(dir.Path / "rec.der")), Save(back));
}

TEST_F(Asn1Wrapper, AChangeInsideAnEncapsulatedValueReencodesItsCarrier) {
    TRec rec(nullptr, nullptr, nullptr);
    Load(rec, kRecDer);
    ASSERT_TRUE(rec.Inner()->V()->InEncapsulated);
    // Setting v re-encodes the carrier at once. 1000 is 0x03E8, which takes two octets because
    // 0x03 leaves the sign bit clear, so the octets of inner become 30 04 02 02 03 E8.
    rec.Inner()->V()->SetValue("1000");
    EXPECT_EQ(Hex(rec.DataNode->Item(4)->ContentAsOctets()), "3004020203E8");
    TRec back(nullptr, nullptr, nullptr);
    Load(back, Save(rec));
    EXPECT_EQ(back.Inner()->V()->GetValue(), "1000");
}

TEST_F(Asn1Wrapper, AssignCopiesThroughDerAndRebuildsTheFields) {
    TRec a(nullptr, nullptr, nullptr);
    Load(a, kRecDer);
    TRec b(nullptr, nullptr, nullptr);
    // b first gets a stray element, so the test shows that Assign replaces the list (three items)
    // rather than adding to it (four).
    static_cast<TIntegerWrapper*>(b.Items()->AddItem())->SetValue("1");
    b.Assign(&a);
    EXPECT_EQ(Save(b), kRecDer);
    EXPECT_EQ(b.Items()->FieldCount(), 3);
    EXPECT_EQ(b.Items()->Item(1)->GetValue(), "2");
    // Separate values: changing the copy leaves the source alone.
    b.N()->SetValue("9");
    EXPECT_EQ(a.N()->GetValue(), "5");

    // An object that is not a wrapper can neither give nor take a value.
    struct TOther : platform::TPersistent {};
    TOther other;
    try {
        // Assigning a wrapper into a class that is not one throws EConvertError, and the message
        // names both classes; the reverse direction throws too.
        other.Assign(&a);
        FAIL() << "assigned a wrapper to another class";
    } catch (const platform::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TRec to a TOther");
    }
    EXPECT_THROW(a.Assign(&other), platform::EConvertError);
}

TEST_F(Asn1Wrapper, AWrapperWithoutANodeMakesOneThatKeepsItsEncodingUntilLoaded) {
    TRec rec(nullptr, nullptr, nullptr);
    // A node made by the wrapper starts with KeepEncoding set and a single reference, the
    // wrapper's; loading clears the flag.
    EXPECT_TRUE(rec.DataNode->KeepEncoding);
    EXPECT_EQ(rec.DataNode->RefCount(), 1);
    Load(rec, kRecDer);
    EXPECT_FALSE(rec.DataNode->KeepEncoding);

    // Over a node of the caller's, the wrapper shares it by one reference.
    TNodeHolder node(TASN1Struct::Create());
    // The holder takes its own reference, as in TValue, so the node outlives the wrapper below.
    node->AddRef();
    {
        TRec shared(nullptr, nullptr, node.Node);
        // The wrapper adds one reference and gives it back when destroyed, so the count goes from
        // 2 back to 1; its constructor also typed the caller's empty node as Rec.
        EXPECT_EQ(node->RefCount(), 2);
        EXPECT_EQ(node->TypeName, "Rec");
    }
    EXPECT_EQ(node->RefCount(), 1);
}

TEST_F(Asn1Wrapper, NamesFollowTheOwnersAndIndexUnnamedItems) {
    TRec rec(nullptr, nullptr, nullptr);
    // VarName is set before loading, survives the load and becomes the root of every name path.
    rec.DataNode->VarName = "x";
    Load(rec, kRecDer);
    // A list element has no name of its own, so its path segment is its index in brackets.
    EXPECT_EQ(rec.Items()->Item(1)->GetNamePath(), "x.items.[1]");
    EXPECT_EQ(rec.N()->GetNamePath(), "x.n");
    EXPECT_EQ(rec.N()->GetOwner(), &rec);
    // Six fields, one for each AddFieldWrapper call; GetField(6) is one past the end and throws
    // EListError with the index in its text.
    EXPECT_EQ(rec.ItemCount(), 6);
    try {
        rec.GetField(6);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (6)");
    }
    void* obj = &rec;
    // An unknown interface ID returns E_NOINTERFACE and clears the out pointer.
    EXPECT_EQ(rec.QueryInterface(platform::TGUID{1, 2, 3, {}}, obj), platform::E_NOINTERFACE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(rec._AddRef(), -1);
    EXPECT_EQ(rec._Release(), -1);
}

TEST_F(Asn1Wrapper, DerThatDoesNotDecodeFails) {
    TRec rec(nullptr, nullptr, nullptr);
    // The header declares 40 contents octets, but only 3 follow.
    EXPECT_THROW(Load(rec, "3028020105"), platform::Exception);
    // This is complete DER, but it is an OCTET STRING where the Rec type expects a SEQUENCE.
    EXPECT_THROW(Load(rec, "0403010203"), platform::Exception);
}

// ---------------------------------------------------------------- item lists

TEST_F(Asn1Wrapper, ItemListsAddAndDeleteElements) {
    TRec rec(nullptr, nullptr, nullptr);
    Load(rec, kRecDer);
    TIntList* items = rec.Items();
    // The new element is set after it is added. Deleting the first element then leaves 2, 3 and 4,
    // three 3-octet INTEGERs, hence the length 09.
    items->AddItem();
    ASSERT_EQ(items->FieldCount(), 4);
    items->Item(3)->SetValue("4");
    items->DeleteItem(0);
    ASSERT_EQ(items->FieldCount(), 3);
    EXPECT_EQ(Hex(items->DataNode->ToDER()), "3009020102020103020104");
    // ClearValue drops every element, leaving the empty SEQUENCE 30 00.
    items->ClearValue();
    EXPECT_EQ(items->FieldCount(), 0);
    EXPECT_EQ(Hex(items->DataNode->ToDER()), "3000");
}

TEST_F(Asn1Wrapper, AnEncapsulatedListIsReencodedOnEveryChange) {
    TNodeHolder carrier(TASN1Struct::Create());
    carrier->AddRef();
    carrier->DeclareType("OCTET STRING");
    carrier->NewEncapsulated()->DeclareType("SEQUENCE OF INTEGER");
    // An OCTET STRING of 8 octets that holds the SEQUENCE OF INTEGER {1, 2}.
    ASN1DecodeDER(Bin("04083006020101020102"), carrier.Node);
    // The list wrapper sits over the carrier node itself and reads the encapsulated list inside
    // it.
    TIntList list(nullptr, nullptr, carrier.Node);
    ASSERT_EQ(list.FieldCount(), 2);
    EXPECT_EQ(list.Item(1)->GetValue(), "2");
    // The added element is an INTEGER with empty contents, 02 00, and the carrier's octets are
    // rebuilt at once, so the inner length grows from 06 to 08.
    list.AddItem();
    EXPECT_EQ(Hex(carrier->ContentAsOctets()), "30080201010201020200");
    list.DeleteItem(0);
    // Deleting the first element leaves 02 01 02 and 02 00, for a length of 05.
    EXPECT_EQ(Hex(carrier->ContentAsOctets()), "30050201020200");
    list.ClearValue();
    EXPECT_EQ(Hex(carrier->ContentAsOctets()), "3000");
}

// ---------------------------------------------------------------- choices

TEST_F(Asn1Wrapper, ChoicePositionsCountAnExplicitTwinOnce) {
    // OPTIONAL, so that undoing the selection leaves none.
    TNodeHolder optType(MakeChoiceType(true));
    // data takes the OPTIONAL type together with its name Ch, so TCh's constructor sees a type
    // name and does not replace it with the non-optional global.
    TNodeHolder data(TASN1Struct::Create());
    data->AddRef();
    data->CopyTypeInfo(optType.Node);
    TCh ch(nullptr, nullptr, data.Node);
    EXPECT_EQ(ch.GetSelectedIndex(), 0);
    // Position 2 of AlternativeClasses is c. GetSelectedIndex reports 3 because it counts from 1,
    // counts b's two forms once and uses 0 for no selection.
    ch.SelectAlternative(2);
    EXPECT_EQ(ch.DataNode->SelectedVarName, "c");
    EXPECT_EQ(ch.GetSelectedIndex(), 3);
    ASSERT_NE(dynamic_cast<TBooleanWrapper*>(ch.GetSelected()), nullptr);
    static_cast<TBooleanWrapper*>(ch.GetSelected())->SetValue(true);
    // 82 01 FF is context tag [2] in primitive form holding BOOLEAN true.
    EXPECT_EQ(Hex(ch.DataNode->ToDER()), "8201FF");

    ch.SelectAlternative(1);
    EXPECT_EQ(ch.GetSelectedIndex(), 2);
    // The choice passes the text to the selected string wrapper; the encoding comes out in b's
    // IMPLICIT form, tag 81, not the explicit A1.
    ch.SetValue(u"xy");
    EXPECT_EQ(Hex(ch.DataNode->ToDER()), "81027879");
    EXPECT_EQ(ch.GetValue(), u"xy");

    // -1 undoes the selection, which the OPTIONAL type allows, and drops the selected wrapper.
    ch.SelectAlternative(-1);
    EXPECT_EQ(ch.GetSelectedIndex(), 0);
    EXPECT_EQ(ch.SelectedWrapper, nullptr);
}

TEST_F(Asn1Wrapper, ChoiceBindsTheAlternativeThatWasDecoded) {
    struct TCase {
        const char* Der;
        int32_t Index;
        const char16_t* Value;
    };
    // Each case gives the DER, the expected 1-based index and the value: 01F4 is 500, and both
    // forms of b, 81 and A1, land on index 2.
    for (const TCase& c : {TCase{"800201F4", 1, u"500"}, TCase{"81026869", 2, u"hi"}, TCase{"A104160268 69", 2, u"hi"},
                           TCase{"820100", 3, u"False"}}) {
        TCh ch(nullptr, nullptr, nullptr);
        Load(ch, c.Der);
        EXPECT_EQ(ch.GetSelectedIndex(), c.Index) << c.Der;
        EXPECT_EQ(ch.GetValue(), c.Value) << c.Der;
        // Comparing with Hex(Bin(...)) rather than the literal drops the space in the A1 case, and
        // it shows that save writes back whichever form of b was decoded.
        EXPECT_EQ(Save(ch), Hex(Bin(c.Der))) << c.Der;
    }
}

TEST_F(Asn1Wrapper, AChoiceOfNoKnownAlternativeFailsUnlessOptional) {
    TNodeHolder data(TASN1Struct::Create());
    data->AddRef();
    data->CopyTypeInfo(gChoiceType);
    // Context class with tag 5, which none of the alternatives [0], [1] and [2] carry; the message
    // shows that class as 128.
    data->SetClass(clsContextSpecific);
    data->SetTag(5);
    try {
        TCh ch(nullptr, nullptr, data.Node);
        // Either the constructor or RefreshFields may raise the failure, and both sit inside the
        // try.
        ch.RefreshFields();
        FAIL() << "no alternative, no failure";
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Choice not registred for type Ch:\r\nTag: 5\r\nCls: 128");
    }

    // With the OPTIONAL type and no data, refreshing binds an OCTET STRING wrapper as the selected
    // one and gives the node universal tag 4; the choice then shows those octets as hex.
    TNodeHolder optType(MakeChoiceType(true));
    TNodeHolder empty(TASN1Struct::Create());
    empty->AddRef();
    empty->CopyTypeInfo(optType.Node);
    TCh ch(nullptr, nullptr, empty.Node);
    ch.RefreshFields();
    auto* unknown = dynamic_cast<TOctetString*>(ch.SelectedWrapper.get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(empty->Tag, 4u);
    unknown->SetData("\x01\x02");
    EXPECT_EQ(ch.GetValue(), u"0102");
}

TEST_F(Asn1Wrapper, AChoiceWithoutASelectedWrapperShowsAndTakesRawDer) {
    TNodeHolder data(TASN1Struct::Create());
    data->AddRef();
    data->DeclareType("ANY");
    ASN1DecodeDER(Bin("0403AABBCC"), data.Node);
    TASNChoiceWrapper ch(nullptr, nullptr, data.Node);
    // With no alternatives, the choice shows the contents octets as spaced hex, without the 04 03
    // header.
    EXPECT_EQ(ch.GetValue(), u"AA BB CC");
    // SetValue takes each character as one DER byte, so 02 01 07 is the INTEGER 7.
    ch.SetValue(u"\x02\x01\x07");
    EXPECT_EQ(data->ContentAsInteger(), 7);
}

// ---------------------------------------------------------------- value classes

TEST(Asn1WrapperValues, IntegersReadAndWriteDecimalText) {
    TValue v("INTEGER", "020100");
    TIntegerWrapper w(nullptr, nullptr, v.Node.Node);
    struct TCase {
        const char* Text;
        const char* Contents;  // hexadecimal; "-" when left as it was
    };
    // Contents are minimal two's complement: 128 needs a leading 00 because 0x80 alone would read
    // as negative, and -129 is FF 7F. Text with a letter, a lone sign or a space is rejected.
    for (const TCase& c : {TCase{"0", "00"}, TCase{"127", "7F"}, TCase{"128", "0080"}, TCase{"-1", "FF"},
                           TCase{"-129", "FF7F"}, TCase{"12a", "-"}, TCase{"-", "-"}, TCase{"1 2", "-"},
                           TCase{"123456789012345678901234567890", "018EE90FF6C373E0EE4E3F0AD2"}}) {
        // Each case starts from 5, so a rejected text can be shown to have left 05 in place.
        w.SetValue("5");
        if (std::string(c.Contents) == "-") {
            EXPECT_THROW(w.SetValue(c.Text), platform::EConvertError) << c.Text;
        } else {
            w.SetValue(c.Text);
        }
        std::string want = std::string(c.Contents) == "-" ? "05" : c.Contents;
        EXPECT_EQ(Hex(v.Node->Contents()), want) << c.Text;
        if (want != "05") {
            EXPECT_EQ(w.GetValue(), c.Text);
        }
    }
    // Empty text leaves zero contents octets, which read back as empty text.
    w.SetValue("");
    EXPECT_EQ(v.Node->Length, 0);
    EXPECT_EQ(w.GetValue(), "");

    TValue e("ENUMERATED", "0A0102");
    TEnumeratedWrapper en(nullptr, nullptr, e.Node.Node);
    EXPECT_EQ(en.GetValue(), 2);
    // -3 in one octet is FD.
    en.SetValue(-3);
    EXPECT_EQ(Hex(e.Node->ToDER()), "0A01FD");
}

TEST(Asn1WrapperValues, BitStringsCountAndReadTheirBits) {
    TValue v("BIT STRING", "030306A040");  // 10 bits: 1010 0000 01
    TBitString b(nullptr, nullptr, v.Node.Node);
    // The first contents octet, 06, counts the unused bits in the last octet, so 2 data octets
    // times 8 minus 6 gives 10 bits. DataLength counts all 3 contents octets, while GetValue shows
    // only the data octets.
    EXPECT_EQ(b.BitCount(), 10);
    EXPECT_EQ(b.DataLength(), 3);
    EXPECT_EQ(b.GetValue(), "A040");
    std::string bits;
    // There are eleven reads: bit 10 lies past the last of the 10 bits and reads as 0, while -1
    // throws.
    for (int32_t i = 0; i < 11; ++i) bits += b.GetBit(i) ? '1' : '0';
    EXPECT_EQ(bits, "10100000010");
    try {
        b.GetBit(-1);
        FAIL();
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Index out of range");
    }
    char raw[4] = {};
    // GetBuffer copies the contents, including the leading 06, and returns 3 even though raw has
    // room for 4.
    EXPECT_EQ(b.GetBuffer(raw, 4), 3);
    EXPECT_EQ(Hex(std::string_view(raw, 3)), "06A040");

    // SetData writes a 00 unused-bits octet ahead of the data, so FF counts as 8 bits.
    b.SetData("\xFF");
    EXPECT_EQ(Hex(v.Node->Contents()), "00FF");
    EXPECT_EQ(b.BitCount(), 8);

    TValue only("BIT STRING", "030100");
    // A leading 00 with no data octets is a BIT STRING of zero bits.
    EXPECT_EQ(TBitString(nullptr, nullptr, only.Node.Node).BitCount(), 0);

    // A constructed BIT STRING: its segments read as one value.
    TValue segs("BIT STRING", "2308030200A0030204F0");
    // The segments carry 8 bits (A0, with 0 unused) and 4 bits (F0, with 4 unused), giving 12.
    TBitString s(nullptr, nullptr, segs.Node.Node);
    EXPECT_EQ(s.GetValue(), "A0F0");
    EXPECT_EQ(s.BitCount(), 12);
}

TEST(Asn1WrapperValues, StringsBooleansAndOctets) {
    TValue oid("OBJECT IDENTIFIER", "06032A0304");
    TStringWrapper o(nullptr, nullptr, oid.Node.Node);
    // The first octet, 2A or 42, holds the first two arcs as 1 times 40 plus 2; likewise 2.5
    // becomes 85, which is 0x55.
    EXPECT_EQ(o.GetValue(), "1.2.3.4");
    o.SetValue("2.5.4.3");
    EXPECT_EQ(Hex(oid.Node->ToDER()), "0603550403");

    TValue bmp("BMPString", "1E0400E9263A");
    TWideStringWrapper w(nullptr, nullptr, bmp.Node.Node);
    // BMPString contents are 16-bit big-endian units, here 00E9 and 263A.
    EXPECT_EQ(w.GetValue(), u"\u00E9\u263A");
    w.SetValue(u"");
    EXPECT_EQ(bmp.Node->Length, 0);

    TValue b("BOOLEAN");
    TBooleanWrapper bw(nullptr, nullptr, b.Node.Node);
    // A BOOLEAN node with nothing decoded reads as false.
    EXPECT_FALSE(bw.GetValue());
    bw.SetValue(true);
    EXPECT_TRUE(bw.GetValue());

    TValue os("OCTET STRING", "0402ABCD");
    TOctetString ow(nullptr, nullptr, os.Node.Node);
    EXPECT_EQ(ow.GetValue(), "ABCD");
    // SetValue takes hex text, while SetData, GetData and SetBuffer work in raw bytes.
    ow.SetValue("01020304");
    EXPECT_EQ(ow.GetData(), std::string("\x01\x02\x03\x04"));
    ow.SetBuffer("\x09", 1);
    EXPECT_EQ(Hex(os.Node->ToDER()), "040109");
}

TEST(Asn1WrapperValues, TimesParseTheirTextAndKeepWhatDoesNotParse) {
    TValue u("UTCTime", "170D3235303130323033303430355A");
    TUTCTime t(nullptr, nullptr, u.Node.Node);
    EXPECT_EQ(t.GetValue(), "250102030405Z");
    // Text that does not parse as a time is ignored, and the old value stays.
    t.SetValue("not a time");
    EXPECT_EQ(t.GetValue(), "250102030405Z");
    t.SetValue("491231235959Z");
    // The two-digit year 49 reads as 2049.
    EXPECT_EQ(t.GetYear(), 2049);
    // Only the day digits change.
    t.SetDay(30);
    EXPECT_EQ(t.GetValue(), "491230235959Z");
    t.SetValue("");
    EXPECT_EQ(u.Node->Length, 0);

    TValue g("GeneralizedTime", "180F32303530303130323033303430355A");
    TGeneralizedTime gt(nullptr, nullptr, g.Node.Node);
    EXPECT_EQ(gt.GetYear(), 2050);
    gt.SetValue("21000301000000Z");
    EXPECT_EQ(gt.GetMonth(), 3);
    EXPECT_EQ(gt.GetValue(), "21000301000000Z");
    // Likewise, 2100 alone does not parse, so the GeneralizedTime keeps its value.
    gt.SetValue("2100");
    EXPECT_EQ(gt.GetValue(), "21000301000000Z");
}

// ---------------------------------------------------------------- a real key

namespace {

// RSAPrivateKey ::= SEQUENCE { version, modulus, publicExponent, privateExponent,
//   prime1, prime2, exponent1, exponent2, coefficient } (all INTEGER)
TASN1Struct* gKeyType = nullptr;

// Adds one integer wrapper for each item of the type, so the field count comes from gKeyType,
// which must be set before a key is constructed.
class TRSAKey : public TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TRSAKey)
public:
    TRSAKey(TASNCustomWrapper* o, TASN1Struct* t, TASN1Struct* d) : TASNConstructedWrapper(o, t, d) {
        if (DataNode->TypeName.empty()) DataNode->CopyTypeInfo(gKeyType);
        for (int32_t k = 0; k < DataNode->ItemCount(); ++k)
            AddFieldWrapper(ClassOf<TIntegerWrapper>(), nullptr, nullptr, DataNode->Item(k));
    }
    TIntegerWrapper* Int(int32_t k) const { return static_cast<TIntegerWrapper*>(GetField(k)); }
};
ASN_WRAPPER_CLASS_DEFINE(TRSAKey, TASNConstructedWrapper)

}  // namespace

TEST(Asn1WrapperOracle, AnOpenSSLKeyReadsAsAsn1parseShowsIt) {
    if (!HaveOpenSSL()) GTEST_SKIP() << "openssl is not installed";
    TTempDir dir;
    std::string d = dir.Path.string();
    bool ok = false;
    // Both commands must succeed: a traditional PEM key is generated, then rewritten as DER beside
    // it.
    RunCommand("cd " + d + " && openssl genrsa -traditional -out k.pem 1024 && "
               "openssl rsa -in k.pem -traditional -outform DER -out k.der", &ok);
    ASSERT_TRUE(ok);
    std::string parsed = RunCommand("openssl asn1parse -inform DER -in " + d + "/k.der");
    std::vector<std::string> theirs;  // the INTEGERs as asn1parse shows them, in order
    // For each INTEGER in asn1parse's output, the value is the text between the next colon and the
    // end of that line, in hex.
    for (size_t p = parsed.find("INTEGER"); p != std::string::npos; p = parsed.find("INTEGER", p + 1)) {
        size_t colon = parsed.find(':', p), end = parsed.find('\n', p);
        theirs.push_back(parsed.substr(colon + 1, end - colon - 1));
    }
    // Nine INTEGERs, one for each RSAPrivateKey field.
    ASSERT_EQ(theirs.size(), 9u);

    TNodeHolder type(nullptr);
    // Built like MakeRecType but kept local; gKeyType borrows it through the holder's reference
    // and is reset after the comparisons.
    ASN1NewNode(type.Node, 0, true, 16);
    type->TypeName = "RSAPrivateKey";
    type->Typed = true;
    for (const char* f : {"version", "modulus", "publicExponent", "privateExponent", "prime1", "prime2", "exponent1",
                          "exponent2", "coefficient"})
        type->AddField(f, "INTEGER");
    type->AddRef();
    gKeyType = type.Node;

    TRSAKey key(nullptr, nullptr, nullptr);
    crypto::TSecureMemoryStream s;
    s.WriteString(ReadFile(dir.Path / "k.der"));
    s.SetPosition(0);
    key.LoadFromStream(s);
    for (int32_t k = 0; k < 9; ++k) {
        mpint::PMPInteger x = nullptr;
        // GetMPInt allocates x, which MPDealloc frees after it is formatted.
        key.Int(k)->GetMPInt(x);
        std::string ours = mpint::MPIntToHexStr(x);
        mpint::MPDealloc(x);
        // asn1parse may show leading zeros; they are stripped down to one digit so both sides use
        // the same form.
        std::string want = theirs[static_cast<size_t>(k)];
        while (want.size() > 1 && want[0] == '0') want.erase(0, 1);
        EXPECT_EQ(ours, want) << "integer " << k;
    }
    // Field 2 is publicExponent, read here as decimal text.
    EXPECT_EQ(key.Int(2)->GetValue(), "65537");
    // Written back octet for octet.
    crypto::TSecureMemoryStream out;
    key.SaveToStream(out);
    EXPECT_EQ(Hex(out.DataString()), Hex(ReadFile(dir.Path / "k.der")));
    gKeyType = nullptr;
}
