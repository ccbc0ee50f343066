// The node: pool, lock, lifetime, change notification, setters and navigation.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "asn1/Asn1Module.h"
#include "Asn1TestUtil.h"

using namespace asn1;
using namespace asn1test;

// Adds the ASN.1 module's startup entry to the list it is given.
void MaravelTestStartup(platform::TStartupList& list) { asn1::RegisterModuleStartup(list); }

namespace {

// Restarts the engine so that a test sees a fresh pool.
struct TFreshPool {
    // Shutting down and restarting gives pool counts a known start; the pool test below expects
    // zero blocks right after a restart.
    TFreshPool() {
        DoneASN1();
        InitASN1();
    }
};

}  // namespace

// After DoneASN1, taking the lock must raise an assertion with exactly this text. The InitASN1
// inside the try runs only if the lock wrongly succeeds. The one after the catch restarts the
// engine for later tests.
TEST(Asn1Pool, LockBeforeStartFailsWithTheInitialisationText) {
    DoneASN1();
    try {
        ASN1Lock();
        InitASN1();
        FAIL() << "lock taken before start";
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "ASN1 not initialized: Call CorvexInit.InitASN1 to correct.");
    }
    InitASN1();
}

// After a restart, 1024 nodes fit in one block and the 1025th opens a second. Freeing all of them
// leaves 2048 free instances, which is two full blocks.
TEST(Asn1Pool, GrowsByBlocksOf1024AndPreallocatesTheMissingInstances) {
    TFreshPool fresh;
    std::vector<TASN1Struct*> nodes;
    for (int i = 0; i < 1024; ++i) nodes.push_back(TASN1Struct::Create());
    EXPECT_EQ(ASN1PoolStats().Blocks, 1);
    nodes.push_back(TASN1Struct::Create());
    EXPECT_EQ(ASN1PoolStats().Blocks, 2);
    EXPECT_EQ(ASN1PoolStats().Live, 1025);
    for (auto*& n : nodes) ASN1FreeAndNil(n);
    EXPECT_EQ(ASN1PoolStats().Live, 0);
    EXPECT_EQ(ASN1PoolStats().Free, 2048);

    TFreshPool again;
    // Preallocating on a fresh pool creates no block yet.
    ASN1PreallocatePool(1024);
    EXPECT_EQ(ASN1PoolStats().Blocks, 0);
    TASN1Struct* one = TASN1Struct::Create();  // one block of 1024: 1023 free
    // Reuses the first 23 slots of the vector, already nulled by ASN1FreeAndNil, to hold new
    // nodes. That leaves 1024 - 24 = 1000 free.
    for (int i = 0; i < 23; ++i) nodes[static_cast<size_t>(i)] = TASN1Struct::Create();
    EXPECT_EQ(ASN1PoolStats().Free, 1000);
    // Only the shortfall is allocated: with 1000 free, asking for 3000 adds one block of 2000,
    // giving two blocks and 3000 free.
    ASN1PreallocatePool(3000);
    EXPECT_EQ(ASN1PoolStats().Blocks, 2);
    EXPECT_EQ(ASN1PoolStats().LastBlockSize, 2000);
    EXPECT_EQ(ASN1PoolStats().Free, 3000);
    ASN1FreeAndNil(one);
    for (int i = 0; i < 23; ++i) ASN1FreeAndNil(nodes[static_cast<size_t>(i)]);
}

// A second FreeInstance of the same pointer throws "Already dealloced", and the unchanged free
// count shows the instance was not listed twice.
TEST(Asn1Pool, ReleasingAnInstanceTwiceIsRefused) {
    void* p = TASN1Struct::NewInstance();
    TASN1Struct::FreeInstance(p);
    int32_t freeCount = ASN1PoolStats().Free;
    try {
        TASN1Struct::FreeInstance(p);
        FAIL() << "second release accepted";
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Already dealloced");
    }
    EXPECT_EQ(ASN1PoolStats().Free, freeCount);
}

// One thread takes the lock twice, and Create takes it a third time inside the pool, so the lock
// must be reentrant. Another thread can take it only after both outer unlocks.
TEST(Asn1Pool, LockIsReentrantForItsThread) {
    ASN1Lock();
    ASN1Lock();
    TASN1Struct* n = TASN1Struct::Create();  // the pool takes the same lock
    ASN1Unlock();
    ASN1FreeAndNil(n);
    ASN1Unlock();
    std::thread other([] {
        ASN1Lock();
        ASN1Unlock();
    });
    other.join();
}

// A new node starts at count 0. After two AddRefs, the first Release leaves it alive and the
// second disposes it.
TEST(Asn1Node, ReleaseDisposesOnlyAtZeroAndFreeAndNilAlways) {
    int32_t live = ASN1PoolStats().Live;
    TASN1Struct* n = TASN1Struct::Create();
    EXPECT_EQ(n->RefCount(), 0);
    n->AddRef();
    n->AddRef();
    EXPECT_EQ(n->Release(), 1);
    EXPECT_EQ(ASN1PoolStats().Live, live + 1);
    EXPECT_EQ(n->Release(), 0);
    EXPECT_EQ(ASN1PoolStats().Live, live);

    TASN1Struct* m = nullptr;
    // ASN1FreeAndNil disposes m and its child despite the extra AddRef, and sets m to null.
    ASN1NewNode(m, 0, true, 16);
    ASN1AddNewItem(m, 0, false, 2);
    m->AddRef();
    ASN1FreeAndNil(m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(ASN1PoolStats().Live, live);
}

// ASN1ReleaseSlot must set the item's Owner to null first. Otherwise the item, kept alive by its
// extra reference, would still point at the sequence.
TEST(Asn1Node, ReleasingAnItemSlotClearsItsOwnerFirst) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    ASN1AddNewItem(seq.Node, 0, false, 2);
    TASN1Struct* item = seq->Item(0);
    item->AddRef();  // kept alive past the slot
    EXPECT_EQ(item->Owner, seq.Node);
    ASN1ReleaseSlot(*seq->ItemAt(0), seq.Node);
    EXPECT_EQ(item->Owner, nullptr);
    EXPECT_EQ(item->Release(), 0);
}

// Without a template, ctItemsAdded is reported as ctDecl. Between BeginUpdate and EndUpdate,
// changes are held back and merged into one report carrying both bits. SetSuppressChanges stops
// reports from the node itself and from a child's content setter.
TEST(Asn1Node, ChangesReachTheHandlerAsTheyShould) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    std::vector<TChangeSet> got;
    seq->Hooks().OnChange = [&](TASN1Struct*, TASN1Struct*, TChangeSet s) { got.push_back(s); };
    seq->Change(ctItemsAdded);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], ChangeBit(ctDecl));
    got.clear();
    // Whatever NewTemplate reports is discarded so that only the batched changes are counted.
    seq->NewTemplate();
    got.clear();
    seq->BeginUpdate();
    seq->Change(ctDecl);
    seq->Change(ctItemsAdded);
    EXPECT_TRUE(got.empty());
    seq->EndUpdate();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], ChangeBit(ctDecl) | ChangeBit(ctItemsAdded));
    ASN1AddNewItem(seq.Node, 0, false, 2);
    got.clear();
    seq->SetSuppressChanges(true);
    seq->Change(ctItemsRemoved);
    seq->Item(0)->SetContentAsInteger(6);
    EXPECT_TRUE(got.empty());
}

// An untyped node takes its TypeName from class and tag. A named universal tag gives its name;
// other universal tags give "[UNIVERSAL n]", with the tag printed as signed (0xFFFFFFFF shows -1).
// Class 0x80 gives just "[n]", 0x40 gives APPLICATION and 0xC0 gives PRIVATE.
TEST(Asn1Node, SettersNameUntypedNodesFromTheTagTable) {
    struct Case { uint8_t cls; uint32_t tag; const char* name; };
    const Case cases[] = {{0, 5, "NULL"},         {0, 40, "[UNIVERSAL 40]"}, {0, 0xFFFFFFFF, "[UNIVERSAL -1]"},
                          {0x80, 3, "[3]"},       {0x40, 7, "[APPLICATION 7]"}, {0xC0, 1, "[PRIVATE 1]"},
                          {0, 6, "OBJECT"},       {0, 12, "UTF8STRING"}};
    for (const Case& c : cases) {
        TNodeHolder n(TASN1Struct::Create());
        n->SetTag(c.tag);
        n->SetClass(c.cls);
        EXPECT_EQ(n->TypeName, c.name) << int(c.cls) << " " << c.tag;
    }
    // A node marked Typed keeps its own name when its tag or class changes.
    TNodeHolder typed(TASN1Struct::Create());
    typed->TypeName = "Version";
    typed->Typed = true;
    typed->SetTag(2);
    typed->SetClass(0x80);
    EXPECT_EQ(typed->TypeName, "Version");
}

// Names may be lowercase and use hyphens or spaces. "SET OF X" maps to SET (17), and names not in
// the table, such as "Ve" and "Version", give 31.
TEST(Asn1Node, TypeNamesMapBackToTags) {
    struct Case { const char* name; uint32_t tag; };
    const Case cases[] = {{"OBJECT IDENTIFIER", 6}, {"object-descriptor", 7}, {"T61String", 20},
                          {"GeneralizedTime", 24},  {"GeneralString", 27},    {"SET OF X", 17},
                          {"Ve", 31},               {"Version", 31},          {"bit string", 3}};
    for (const Case& c : cases) EXPECT_EQ(TypeNameToTag(c.name), c.tag) << c.name;
}

namespace {
// A SEQUENCE { version INTEGER, Version INTEGER, valid [0] SEQUENCE { notAfter UTCTime } }.
TASN1Struct* MakePathTree() {
    // Items are Version (0), tbsCertificate (1) holding validity holding notAfter, valid (2), and
    // an unnamed NULL (3). The caller owns the returned root.
    TASN1Struct* root = nullptr;
    ASN1NewNode(root, 0, true, 16);
    root->AddField("Version", "INTEGER");
    // AddField returns the new item's slot, so the pointer is dereferenced to reach the node.
    PASN1Struct inner = root->AddField("tbsCertificate", "SEQUENCE");
    (*inner)->AddField("validity", "SEQUENCE");
    (*(*inner)->FindField("validity"))->AddField("notAfter", "UTCTime");
    root->AddField("valid", "OCTET STRING");
    root->AddField("", "NULL");
    return root;
}
}  // namespace

// Without a slash, "version" finds "Version"; with a leading slash the case must match, and only
// direct items are searched. "[n]" selects by index, and "/" alone finds the unnamed item 3. An
// empty path or a non-numeric index gives null, and an index past the items asserts. GetNamePath
// rebuilds the path from a node.
TEST(Asn1Navigation, FindFieldFollowsNamesIndexesAndSlashes) {
    TNodeHolder root(MakePathTree());
    TASN1Struct* r = root.Node;
    ASSERT_NE(r->FindField("version"), nullptr);
    EXPECT_EQ(*r->FindField("version"), r->Item(0));
    EXPECT_EQ(*r->FindField("/Version"), r->Item(0));
    EXPECT_EQ(r->FindField("/version"), nullptr);
    EXPECT_EQ(r->FindField("/validity"), nullptr);
    PASN1Struct na = r->FindField("/tbsCertificate/validity/notAfter");
    ASSERT_NE(na, nullptr);
    EXPECT_EQ((*na)->TypeName, "UTCTime");
    EXPECT_EQ(*r->FindField("/[1]/[0]"), *r->FindField("/tbsCertificate/validity"));
    EXPECT_EQ(*r->FindField("/"), r->Item(3));
    EXPECT_EQ(r->FindField(""), nullptr);
    EXPECT_EQ(r->FindField("/[C]"), nullptr);
    EXPECT_THROW(r->FindField("/[9]"), platform::EAssertionFailed);
    EXPECT_EQ(GetNamePath(*na), "/tbsCertificate/validity/notAfter");
}

TEST(Asn1Navigation, DoubleSlashLooksInsideItemZero) {
    TNodeHolder root;
    ASN1NewNode(root.Node, 0, true, 16);
    // An explicit "[0]" makes "wrapped" a wrapper whose item 0 is the SEQUENCE that holds x. The
    // empty segment in "//" steps into that item 0.
    PASN1Struct w = root->AddField("wrapped", "[0] SEQUENCE");
    (*w)->AddField("x", "INTEGER");
    PASN1Struct x = root->FindField("/wrapped//x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ((*x)->VarName, "x");
    EXPECT_EQ(root->FindField("//x"), nullptr);  // item 0 is the wrapper, x is one level further in
}

// The assertion text names the index, the item count and the TypeName. ItemCount is 0 for an empty
// constructed node and -1 for a primitive one.
TEST(Asn1Navigation, ItemAtOutsideTheItemsFailsWithTheIndexText) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->TypeName = "Thing";
    try {
        seq->ItemAt(2);
        FAIL();
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "Index 2 out of range (0)\r\nTypeName: Thing");
    }
    EXPECT_EQ(seq->ItemCount(), 0);
    TNodeHolder prim(TASN1Struct::Create());
    EXPECT_EQ(prim->ItemCount(), -1);
}

// Growing from 2 to 5 adds three items, each owned by seq with count 1. Shrinking to 1 releases
// four, so the live count ends at live + 3 - 4 = live - 1, and the last report is ctItemsRemoved.
TEST(Asn1Editing, AllocContentsAddsCountedItemsAndReleasesSurplus) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->AllocContents(2);
    std::vector<TChangeSet> got;
    seq->NewTemplate();  // with a template, item changes keep their kind
    seq->Hooks().OnChange = [&](TASN1Struct*, TASN1Struct*, TChangeSet s) { got.push_back(s); };
    int32_t live = ASN1PoolStats().Live;
    seq->AllocContents(5);
    EXPECT_EQ(ASN1PoolStats().Live, live + 3);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seq->Item(i)->Owner, seq.Node);
        EXPECT_EQ(seq->Item(i)->RefCount(), 1);
    }
    seq->AllocContents(1);
    EXPECT_EQ(ASN1PoolStats().Live, live - 1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), ChangeBit(ctItemsRemoved));
}

// Contents 0, 1 and 2 are used so the test can see that the item after the deleted one moves down
// into index 1.
TEST(Asn1Editing, DeleteItemMovesTheFollowingItemsUp) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    for (int i = 0; i < 3; ++i) (*ASN1AddNewItem(seq.Node, 0, false, 2))->SetContentAsInteger(i);
    seq->DeleteItem(1);
    ASSERT_EQ(seq->ItemCount(), 2);
    EXPECT_EQ(seq->Item(0)->ContentAsInteger(), 0);
    EXPECT_EQ(seq->Item(1)->ContentAsInteger(), 2);
}

// Clear keeps both declared fields. It empties the SEQUENCE OF of its four items and the INTEGER
// of its content, leaving Length 0.
TEST(Asn1Editing, ClearEmptiesValuesAndKeepsComponents) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->AddField("n", "INTEGER");
    seq->AddField("list", "SEQUENCE OF INTEGER");
    seq->SetFieldAsInteger("n", 7);
    TASN1Struct* list = *seq->FindField("list");
    for (int i = 0; i < 4; ++i) (*list->AddItem())->SetContentAsInteger(i);
    EXPECT_EQ(list->ItemCount(), 4);
    seq->Clear();
    EXPECT_EQ(seq->ItemCount(), 2);
    EXPECT_EQ(list->ItemCount(), 0);
    EXPECT_EQ((*seq->FindField("n"))->Length, 0);
}

// SetContents leaves a zero octet after the contents. SetLength(3) after "xy" gives three zero
// octets, not the old text padded. A negative length asserts with a message naming the field, here
// an empty VarName.
TEST(Asn1Editing, SetContentsAndSetLength) {
    TNodeHolder n(TASN1Struct::Create());
    n->SetContents("abcdef");
    EXPECT_EQ(n->Contents(), "abcdef");
    EXPECT_EQ(n->ContentsPtr()[6], 0);
    n->SetContents("xy");
    EXPECT_EQ(n->Contents(), "xy");
    n->SetLength(3);
    EXPECT_EQ(n->Contents(), std::string("\0\0\0", 3));
    try {
        n->SetLength(-1);
        FAIL();
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "Field: . Cannot set length -1 ");
    }
}

// A plain template is shared and gains one reference. A template with choices is copied, so the
// copy gets its own template holding both choices.
TEST(Asn1Copy, CopyTypeInfoSharesPlainTemplatesAndCopiesChoiceTemplates) {
    TNodeHolder plain;
    ASN1NewNode(plain.Node, 0, true, 16);
    plain->DeclareType("SEQUENCE OF INTEGER");
    TNodeHolder copy(TASN1Struct::Create());
    int32_t before = plain->GetTemplate()->RefCount();
    copy->CopyTypeInfo(plain.Node);
    EXPECT_EQ(copy->GetTemplate(), plain->GetTemplate());
    EXPECT_EQ(plain->GetTemplate()->RefCount(), before + 1);

    TNodeHolder withChoice;
    ASN1NewNode(withChoice.Node, 0, true, 16);
    withChoice->DeclareType("SEQUENCE OF INTEGER");
    withChoice->GetTemplate()->AppendChoice("a", "INTEGER");
    withChoice->GetTemplate()->AppendChoice("b", "OCTET STRING");
    TNodeHolder copy2(TASN1Struct::Create());
    copy2->CopyTypeInfo(withChoice.Node);
    ASSERT_NE(copy2->GetTemplate(), nullptr);
    EXPECT_NE(copy2->GetTemplate(), withChoice->GetTemplate());
    EXPECT_EQ(copy2->GetTemplate()->ChoiceCount(), 2);
}

// After AssignStruct the copy encodes the same and compares equal. Changing the copy must not
// change the source, and a null source throws EASN1Error.
TEST(Asn1Copy, AssignStructCopiesTypeAndValueDeeply) {
    TNodeHolder src(MakePathTree());
    src->SetFieldAsInteger("Version", 3);
    src->SetFieldAsText("/tbsCertificate/validity/notAfter", "2030-01-02 03:04:05");
    src->SetFieldAsText("valid", "DEADBEEF");
    // Gives the unnamed NULL item empty contents.
    src->Item(3)->SetContents("", 0);
    TNodeHolder dst(TASN1Struct::Create());
    dst->AssignStruct(src.Node);
    EXPECT_EQ(dst->ToDER(), src->ToDER());
    EXPECT_TRUE(ASN1StructEquals(dst.Node, src.Node));
    dst->SetFieldAsInteger("Version", 4);
    EXPECT_FALSE(ASN1StructEquals(dst.Node, src.Node));
    EXPECT_EQ((*src->FindField("Version"))->ContentAsInteger(), 3);
    EXPECT_THROW(dst->AssignStruct(nullptr), EASN1Error);
}

// The TypeNames differ (unset versus "Version"), yet equal values compare equal. Changing the
// value makes them unequal.
TEST(Asn1Copy, StructEqualsComparesEncodingsWhenTypeNamesDiffer) {
    TNodeHolder a, b;
    ASN1NewNode(a.Node, 0, false, 2);
    ASN1NewNode(b.Node, 0, false, 2);
    a->SetContentAsInteger(5);
    b->SetContentAsInteger(5);
    b->TypeName = "Version";
    EXPECT_TRUE(ASN1StructEquals(a.Node, b.Node));
    b->SetContentAsInteger(6);
    EXPECT_FALSE(ASN1StructEquals(a.Node, b.Node));
}

// For an EXPLICIT field, AddField returns the inner INTEGER, while Item(0) is a constructed
// context [0] wrapper carrying the default and a TypeName without DEFAULT. For an IMPLICIT field,
// the node itself takes [1] and reports its BIT STRING tag 3 as EffectiveTag. For SET OF, AddField
// returns the element template (19) and the item is the SET (17).
TEST(Asn1Declare, TypeTextsGiveTagsFlagsAndTemplates) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    TASN1Struct* v = *seq->AddField("version", "[0] EXPLICIT INTEGER DEFAULT 020100");
    TASN1Struct* wrapper = seq->Item(0);
    EXPECT_EQ(wrapper->Cls, 0x80);
    EXPECT_EQ(wrapper->Tag, 0u);
    EXPECT_TRUE(wrapper->Constructed);
    EXPECT_TRUE(wrapper->HasDefaultValue);
    EXPECT_EQ(wrapper->TypeName, "[0] EXPLICIT INTEGER");
    EXPECT_EQ(v->Tag, 2u);
    TASN1Struct* k = *seq->AddField("key", "[1] IMPLICIT BIT STRING OPTIONAL");
    EXPECT_EQ(k->Cls, 0x80);
    EXPECT_EQ(k->Tag, 1u);
    EXPECT_TRUE(k->Implicit);
    EXPECT_EQ(k->EffectiveTag(), 3u);
    EXPECT_TRUE(k->Optional);
    EXPECT_FALSE(k->Constructed);
    TASN1Struct* tmpl = *seq->AddField("names", "SET OF PrintableString");
    EXPECT_EQ(tmpl->Tag, 19u);
    EXPECT_EQ(seq->Item(2)->Tag, 17u);
    EXPECT_EQ(seq->Item(2)->TypeName, "SET OF PrintableString");
    // An unclosed bracket throws EASN1Error, and a non-numeric tag also throws, quoting the whole
    // type text.
    EXPECT_THROW(seq->AddField("bad", "[0 INTEGER"), EASN1Error);
    try {
        seq->AddField("bad", "[x] INTEGER");
        FAIL();
    } catch (const EASN1Error& e) {
        EXPECT_EQ(e.Message(), "ASN1ParseTypeName: Syntax error in token \"[x] INTEGER\"");
    }
}

// Each node gets one line of the form "name: type". Children are indented three spaces, INTEGER
// values appear as hex octets (258 gives 01 02), and text types appear as text.
TEST(Asn1Dump, ShowsNamesTypesAndValuesIndented) {
    TNodeHolder seq;
    ASN1NewNode(seq.Node, 0, true, 16);
    seq->AddField("n", "INTEGER");
    seq->AddField("s", "IA5String");
    seq->SetFieldAsInteger("n", 258);
    seq->SetFieldAsText("s", "hello");
    std::vector<std::string> lines;
    seq->DumpToStrings(lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ": SEQUENCE");
    EXPECT_EQ(lines[1], "   n: INTEGER = 01 02");
    EXPECT_EQ(lines[2], "   s: IA5String = hello");
}

// With these arguments the 50-character value is broken inside its single entry by CR LF plus four
// spaces, and counting the 'x' characters confirms none are lost.
TEST(Asn1Dump, LongValuesBreakWithinTheEntry) {
    TNodeHolder n;
    ASN1NewNode(n.Node, 0, false, 22);
    n->VarName = "v";
    n->SetContents(std::string(50, 'x'));
    std::vector<std::string> lines;
    n->DumpToStrings(lines, true, false, 30, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\r\n    "), std::string::npos);
    std::string joined;
    for (char c : lines[0])
        if (c == 'x') joined += c;
    EXPECT_EQ(joined.size(), 50u);
}

// Freeing c, b and then a returns all three. The next two Create calls still get a's address and
// then b's, so the lowest free address comes first regardless of release order.
TEST(Asn1Pool, TheLowestFreeInstanceIsHandedOutFirst) {
    TFreshPool fresh;
    TASN1Struct* a = TASN1Struct::Create();
    TASN1Struct* b = TASN1Struct::Create();
    TASN1Struct* c = TASN1Struct::Create();
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    TASN1Struct* bAddress = b;
    TASN1Struct* aAddress = a;
    ASN1FreeAndNil(c);
    ASN1FreeAndNil(b);
    ASN1FreeAndNil(a);
    TASN1Struct* d = TASN1Struct::Create();
    EXPECT_EQ(d, aAddress);
    TASN1Struct* e = TASN1Struct::Create();
    EXPECT_EQ(e, bAddress);
    ASN1FreeAndNil(d);
    ASN1FreeAndNil(e);
}

// Three threads each decode, deep-copy, compare and free a tree 300 times. The live count must
// return to its starting value.
TEST(Asn1Pool, ThreadsDecodeTheirOwnTreesSideBySide) {
    const std::string der = HexToOctets("3011020101A10C300A0603550403130358595A");
    int32_t live = ASN1PoolStats().Live;
    auto work = [&] {
        for (int i = 0; i < 300; ++i) {
            TASN1Struct* n = nullptr;
            ASN1DecodeDER(der, n);
            TASN1Struct* copy = TASN1Struct::Create();
            copy->AssignStruct(n);
            if (copy->ToDER() != n->ToDER()) ADD_FAILURE() << "copy differs";
            ASN1FreeAndNil(copy);
            ASN1FreeAndNil(n);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(ASN1PoolStats().Live, live);
}

// Selecting a choice on a field whose template is shared and TypeIdentified must copy the template
// first. The copy records "b" while the shared node's SelectedVarName stays empty.
TEST(Asn1Choice, SelectionOnATypeIdentifiedTemplateWorksOnAPrivateCopy) {
    TNodeHolder holder(TASN1Struct::Create());
    holder->AddRef();  // the holder's own variable
    holder->TypeIdentified = true;
    holder->AppendChoice("a", "INTEGER");
    holder->AppendChoice("b", "IA5String");
    TNodeHolder field;
    ASN1NewNode(field.Node, 0, true, 16);
    // Accounts for the reference that FTemplate now holds, since it is assigned directly.
    holder->AddRef();
    field->FTemplate = holder.Node;  // shared with that variable
    field->SelectChoice(1);
    EXPECT_NE(field->GetTemplate(), holder.Node);
    EXPECT_EQ(field->GetTemplate()->SelectedVarName, "b");
    EXPECT_EQ(holder->SelectedVarName, "");
    try {
        field->SelectChoice(-1);
        FAIL();
    } catch (const platform::EAssertionFailed& e) {
        // Only the start of the message is checked; the (2) is the number of choices.
        EXPECT_EQ(e.AssertMessage().rfind("Choice Index -1 out of range (2)", 0), 0u);
    }
}
