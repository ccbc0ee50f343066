// The node: pool of instances, the engine's global lock, lifetime, items,
// alternatives, change notification and kept encodings.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "asn1/Asn1.h"
#include "asn1/Asn1Internal.h"
#include "platform/Lock.h"

namespace asn1 {

namespace {

// Instances per block when the free list runs dry; ASN1PreallocatePool does nothing for counts at
// or below this.
constexpr int32_t kBlockInstances = 1024;

// Every instance is preceded by a word that says whether it is live, so that
// the pool answers "is this node live" and refuses a second release in
// constant time, whatever the number of nodes.
struct TSlotHeader {
    // Holds kSlotFree or kSlotLive: AllocBlock writes kSlotFree, NewInstance sets kSlotLive, and
    // FreeInstance sets kSlotFree again.
    std::atomic<uint32_t> State;
    uint32_t Reserved;
};
constexpr uint32_t kSlotFree = 0;
constexpr uint32_t kSlotLive = 0x45564C4Eu;
constexpr size_t kHeaderSize = sizeof(TSlotHeader);
// Header plus instance, rounded up to a multiple of 8: a header of 8 and an instance of 250 octets
// give 258 + 7 = 265, masked down to 264.
constexpr size_t kSlotSize = (kHeaderSize + sizeof(TASN1Struct) + 7) & ~size_t(7);
static_assert(alignof(TASN1Struct) <= 8, "pool instances are aligned to 8 octets");
// The free-list pointer is counted with the slot because every free instance has one entry in
// TPool::FreeList.
static_assert(kSlotSize + sizeof(void*) <= 904 / 3,
              "a node (with its header and free-list entry) stays within 301 octets: "
              "put fields that few nodes need into TASN1Struct::TExtra");

// One calloc'd run of Instances slots; slots are never freed one by one, and DoneASN1 frees each
// block whole.
struct TBlock {
    char* Start;
    int32_t Instances;
};

struct TPool {
    platform::TCriticalSection Lock;  // the engine's global lock
    std::vector<void*> FreeList;      // a stack: the last instance freed is the next handed out
    std::vector<TBlock> Blocks;
    // Size of the latest AllocBlock call, reported by ASN1PoolStats.
    int32_t LastBlockSize = 0;
    // Raised by NewInstance and lowered by FreeInstance, except while DoneASN1 tears the pool
    // down.
    std::atomic<int32_t> LiveCount{0};
};

// Created by InitASN1, destroyed by DoneASN1; read without the lock.
TPool* gPool = nullptr;
// Set by DoneASN1 for the teardown: NewInstance throws, and FreeInstance only marks slots free.
std::atomic<bool> gFinalizing{false};
// How deep this thread holds the global lock (0: not at all).
thread_local int32_t tLockDepth = 0;

// Valid only for instances handed out by the pool, since the header is the kHeaderSize octets just
// before them.
TSlotHeader* HeaderOf(const void* Instance) {
    return reinterpret_cast<TSlotHeader*>(static_cast<char*>(const_cast<void*>(Instance)) - kHeaderSize);
}

// Brings an instance and its header into the cache ahead of use.
void PrefetchSlot(const void* Instance, bool ForWrite) {
    // Walks the slot from its header in 64-octet steps, so a slot larger than one step is
    // prefetched in several pieces.
    const char* slot = static_cast<const char*>(Instance) - kHeaderSize;
    for (size_t at = 0; at < kSlotSize; at += 64) {
        if (ForWrite) __builtin_prefetch(slot + at, 1);
        else __builtin_prefetch(slot + at, 0);
    }
}

// Callers hold the global lock and gPool is set; a failed calloc throws before the pool is
// touched.
void AllocBlock(int32_t Instances) {
    char* block = static_cast<char*>(std::calloc(static_cast<size_t>(Instances), kSlotSize));
    if (!block) throw std::bad_alloc();
    gPool->Blocks.push_back({block, Instances});
    gPool->LastBlockSize = Instances;
    // Reserving first means the pushes below cannot reallocate the list partway through.
    gPool->FreeList.reserve(gPool->FreeList.size() + static_cast<size_t>(Instances));
    // Pushed from the top so that the lowest address is handed out first.
    for (int32_t i = Instances; i-- > 0;) {
        char* slot = block + static_cast<size_t>(i) * kSlotSize;
        new (slot) TSlotHeader{{kSlotFree}, 0};
        gPool->FreeList.push_back(slot + kHeaderSize);
    }
}

}  // namespace

std::function<std::string(const std::string&)> OIDToNameHook;
std::function<std::string(const std::string&)> NameToOIDHook;

// ---------------------------------------------------------------- the lock

void ASN1Lock() {
    platform::Assert(gPool != nullptr, "ASN1 not initialized: Call CorvexInit.InitASN1 to correct.", "Asn1");
    // Taken again by the thread that holds it, the lock only counts: each
    // node of a decode or of a freed tree comes through here.
    if (tLockDepth > 0) {
        // Nested calls only deepen the count, so a node freed inside a tree's Dispose does not
        // wait on a lock its own thread holds.
        ++tLockDepth;
        return;
    }
    gPool->Lock.Enter();
    tLockDepth = 1;
}

void ASN1Unlock() {
    // An unlock without a matching lock on this thread, or after DoneASN1 cleared gPool, does
    // nothing.
    if (!gPool || tLockDepth == 0) return;
    // Only the outermost unlock of a nested run releases the platform lock.
    if (--tLockDepth == 0) gPool->Lock.Leave();
}

namespace {
// Pairs lock and unlock so that throws such as bad_alloc or "Already dealloced" still release the
// lock.
struct TASN1LockGuard {
    TASN1LockGuard() { ASN1Lock(); }
    ~TASN1LockGuard() { ASN1Unlock(); }
};
}  // namespace

// ---------------------------------------------------------------- the pool

void* TASN1Struct::NewInstance() {
    // Checked before the lock, so no node is created once teardown has started.
    if (gFinalizing.load()) throw EAbort("Operation aborted");
    TASN1LockGuard guard;
    if (gPool->FreeList.empty()) AllocBlock(kBlockInstances);
    void* p = gPool->FreeList.back();
    gPool->FreeList.pop_back();
    // The next instance to hand out is fetched into the cache now, so that
    // filling it in does not wait on memory (a tree's nodes come in a row).
    if (!gPool->FreeList.empty()) PrefetchSlot(gPool->FreeList.back(), true);
    // Marked live before it is returned, so NodeIsLive and FreeInstance accept it from the start.
    HeaderOf(p)->State.store(kSlotLive, std::memory_order_relaxed);
    // Changed only under the lock, read without it: no locked add needed.
    gPool->LiveCount.store(gPool->LiveCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return p;
}

void TASN1Struct::FreeInstance(void* p) {
    // Once DoneASN1 has cleared gPool, a release touches nothing.
    if (!gPool) return;
    // The engine's lock: taken once for a whole tree by Dispose.
    TASN1LockGuard guard;
    TSlotHeader* h = HeaderOf(p);
    // During teardown the slot is only marked free: it is not put back on the free list and
    // LiveCount is left alone. This is what ends DoneASN1's loop over the slot.
    if (gFinalizing.load()) {
        h->State.store(kSlotFree, std::memory_order_relaxed);
        return;
    }
    // An instance that is no longer live has been released before.
    if (h->State.load(std::memory_order_relaxed) != kSlotLive) throw platform::Exception("Already dealloced");
    h->State.store(kSlotFree, std::memory_order_relaxed);
    // Pushed on top, so this instance is the next one NewInstance hands out.
    gPool->FreeList.push_back(p);
    gPool->LiveCount.store(gPool->LiveCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

void* TASN1Struct::operator new(size_t size) {
    // Every allocation gets one fixed-size slot, so a request larger than TASN1Struct is refused.
    platform::Assert(size <= sizeof(TASN1Struct), "Internal error", "Asn1");
    return NewInstance();
}

void TASN1Struct::operator delete(void* p) noexcept {
    // The destructor has already run, and this is noexcept, so a double delete's "Already
    // dealloced" is dropped and the call does nothing.
    try {
        FreeInstance(p);
    } catch (...) {
    }
}

bool NodeIsLive(const TASN1Struct* Node) {
    if (!gPool || !Node) return false;
    // Reads the header word, so Node must point into a pool slot; any other pointer gives no
    // meaningful answer.
    return HeaderOf(Node)->State.load(std::memory_order_relaxed) == kSlotLive;
}

// Slot size including the header.
size_t ASN1InstanceSize() { return kSlotSize; }

void ASN1PreallocatePool(int32_t Count) {
    // Tops the free list up to Count with one block of exactly the shortfall: Count 5000 with 200
    // free allocates 4800 instances.
    if (Count <= kBlockInstances || gFinalizing.load()) return;
    TASN1LockGuard guard;
    int32_t missing = Count - static_cast<int32_t>(gPool->FreeList.size());
    if (missing > 0) AllocBlock(missing);
}

// Read without the lock, so the value may trail a NewInstance or FreeInstance running on another
// thread.
int32_t ASN1LiveCount() { return gPool ? gPool->LiveCount.load(std::memory_order_relaxed) : 0; }

TASN1PoolStats ASN1PoolStats() {
    TASN1PoolStats s;
    if (!gPool) return s;
    TASN1LockGuard guard;
    // Read under the lock so that Live, Free and Blocks come from the same moment.
    s.Live = gPool->LiveCount.load();
    s.Free = static_cast<int32_t>(gPool->FreeList.size());
    s.Blocks = static_cast<int32_t>(gPool->Blocks.size());
    s.LastBlockSize = gPool->LastBlockSize;
    return s;
}

void InitASN1() {
    // A second InitASN1 keeps the existing pool.
    if (gPool) return;
    gFinalizing.store(false);
    gPool = new TPool;
}

void DoneASN1() {
    if (!gPool) return;
    gPool->Lock.Enter();
    // Set before the walk, so each delete below reaches FreeInstance's teardown path.
    gFinalizing.store(true);
    // Destroy what is still live: for each live instance, the highest live
    // ancestor, so that trees go down as a whole; a node that others still
    // hold stays live until its own turn comes.
    for (const TBlock& b : gPool->Blocks)
        for (int32_t i = 0; i < b.Instances; ++i) {
            char* slot = b.Start + static_cast<size_t>(i) * kSlotSize;
            auto* first = reinterpret_cast<TASN1Struct*>(slot + kHeaderSize);
            while (NodeIsLive(first)) {
                TASN1Struct* node = first;
                while (node->Owner && NodeIsLive(node->Owner)) node = node->Owner;
                // Cleared so that no change hook runs while the tree is being destroyed.
                if (node->FExtra) node->FExtra->Hooks.OnChange = nullptr;
                // The ancestor above this node is not live, so the link is cut before the node is
                // deleted.
                node->Owner = nullptr;
                delete node;
            }
        }
    // Blocks are freed only after every destructor has run, because destructors still read headers
    // inside them.
    for (const TBlock& b : gPool->Blocks) std::free(b.Start);
    gPool->Lock.Leave();
    delete gPool;
    gPool = nullptr;
    // Resets this thread's depth, since the pool and its lock are gone.
    tLockDepth = 0;
    gFinalizing.store(false);
}

void RegisterStartup(platform::TStartupList& List) {
    // mpint registers before the pool.
    mpint::RegisterStartup(List);
    List.Add("asn1-pool", InitASN1, DoneASN1);
}

// ---------------------------------------------------------------- lifetime

TASN1Struct::TASN1Struct() = default;

// Goes through the class operator new, so every node created here lives in a pool slot.
TASN1Struct* TASN1Struct::Create() { return new TASN1Struct; }

TASN1Struct::TExtra& TASN1Struct::Extra() {
    // The extra part is created on first use; nodes that never ask keep FExtra null.
    if (!FExtra) FExtra = std::make_unique<TExtra>();
    return *FExtra;
}

// ---------------------------------------------------------------- texts

const std::string& TNodeString::EmptyText() noexcept {
    static const std::string empty;
    return empty;
}

TNodeString::TRep* TNodeString::Make(std::string_view s) {
    // Empty text has no rep at all; a new rep starts with a count of 1.
    if (s.empty()) return nullptr;
    return new TRep{{1}, std::string(s)};
}

TNodeString TNodeString::Permanent(std::string_view s) {
    TNodeString t;
    // A count of -1 marks the text as permanent.
    if (!s.empty()) t.FRep = new TRep{{-1}, std::string(s)};  // lives as long as the program
    return t;
}

TASN1Struct::~TASN1Struct() { Dispose(); }

void TASN1Struct::Dispose() {
    // Disposing guards against re-entry, because releasing children can lead back to this node.
    if (Disposing) return;
    // The hook runs only for a node that still has references.
    if (ASN1DisposeHook && RefCount() > 0) ASN1DisposeHook(this);
    Disposing = true;
    if (FExtra) {
        // The current item is cleared before the items below are released, since releasing them
        // may free them.
        FExtra->CurrentItem = nullptr;
        FExtra->CurrentIndex = -1;
    }
    // One lock for the whole tree: the nodes below return to the pool
    // through the re-entrant path instead of one mutex round each.
    std::optional<TASN1LockGuard> guard;
    // The lock is taken only when there are nodes below to release; a leaf skips it.
    if (gPool && (!FItems.empty() || !FChoices.empty() || FTemplate || FEncapsulated)) guard.emplace();
    ASN1ReleaseSlot(FTemplate, this);
    ASN1ReleaseSlot(FEncapsulated, this);
    // Items are released from last to first.
    for (size_t i = FItems.size(); i-- > 0;) {
        ASN1ReleaseSlot(FItems[i], this);
    }
    FItems.clear();
    FreeOwnContents();
    for (size_t i = FChoices.size(); i-- > 0;) ASN1ReleaseSlot(FChoices[i], this);
    FChoices.clear();
    ResumeStream.reset();
    FIdentifies.reset();
    FExtra.reset();
    Encoding = nullptr;
    EncodingHolder = nullptr;
}

void TASN1Struct::FreeOwnContents() {
    // Shared contents belong to another buffer and are not freed. Owned contents are wiped with
    // SecureZero before free.
    if (FContents && !FContentsShared) {
        platform::SecureZero(FContents, static_cast<size_t>(FContentsSize));
        std::free(FContents);
    }
    FContents = nullptr;
    FContentsSize = 0;
    FContentsShared = false;
    FHasValue = false;
}

// Tests only for null; a released node still counts as assigned.
bool ASN1Assigned(const TASN1Struct* Node) { return Node != nullptr; }

void ASN1NewNode(TASN1Struct*& Node, uint8_t Cls, bool Constructed, uint32_t Tag) {
    TASN1Struct* old = Node;
    // Node is cleared first, so it stays null if Create throws. A counted old node is released; an
    // uncounted one is deleted.
    Node = nullptr;
    if (old) {
        if (old->RefCount() > 0) old->Release();
        else delete old;
    }
    TASN1Struct* n = TASN1Struct::Create();
    n->SetClass(Cls);
    n->SetTag(Tag);
    n->SetConstructed(Constructed);
    // A constructed node starts with an empty item list, so ItemCount returns 0 rather than -1.
    if (Constructed) n->FHasItems = true;
    Node = n;
}

void ASN1FreeAndNil(TASN1Struct*& Node) {
    TASN1Struct* n = Node;
    // Nulled before the delete, so the variable never points at a freed node.
    Node = nullptr;
    delete n;
}

void ASN1ReleaseSlot(TASN1Struct*& Slot, TASN1Struct* Owner) {
    TASN1Struct* n = Slot;
    if (!n) return;
    // The slot is cleared even when its node is no longer live.
    Slot = nullptr;
    // Only a live node is released.
    if (!NodeIsLive(n)) return;
    // The Owner link is cut only when this owner holds it; a node owned elsewhere keeps its link.
    if (n->Owner == Owner) n->Owner = nullptr;
    n->Release();
}

// ---------------------------------------------------------------- flags

void TASN1Struct::SetSuppressChanges(bool Value) {
    // Stops where the value is already set. Otherwise the value is passed down through items, the
    // template and choices, but not to the encapsulated node.
    if (SuppressChanges == Value) return;
    SuppressChanges = Value;
    for (auto* i : FItems)
        if (i) i->SetSuppressChanges(Value);
    if (FTemplate) FTemplate->SetSuppressChanges(Value);
    for (auto* c : FChoices)
        if (c) c->SetSuppressChanges(Value);
}

void TASN1Struct::InvalidateEncoding() {
    // Marks this node and every ancestor, since each encoding up the Owner chain contains this
    // node's encoding.
    for (TASN1Struct* n = this; n; n = n->Owner) n->EncodingStale = true;
}

void TASN1Struct::SetKeepDecodedFields(bool Value) {
    // Always passes the value down to items, with no early stop.
    KeepDecodedFields = Value;
    for (auto* i : FItems)
        if (i) i->SetKeepDecodedFields(Value);
}

void TASN1Struct::SetStreaming(bool Value) {
    Streaming = Value;
    for (auto* i : FItems)
        if (i) i->SetStreaming(Value);
}

// Clears decode and encode progress here and in every item, so a stream can be processed again
// from its start.
void TASN1Struct::ResetStreamState() {
    DecodeComplete = false;
    EncodeComplete = false;
    HeaderLength = 0;
    if (FExtra) {
        FExtra->HeaderWritten = 0;
        FExtra->OctetsWritten = 0;
        FExtra->ContentBytesRead = 0;
    }
    for (auto* i : FItems)
        if (i) i->ResetStreamState();
}

void TASN1Struct::SetKeepEncoding(bool Value) {
    if (KeepEncoding == Value) return;
    KeepEncoding = Value;
    // Turning keeping off makes every ancestor's kept encoding stale.
    if (!Value && Owner) Owner->InvalidateEncoding();
    if (FEncapsulated) FEncapsulated->SetKeepEncoding(Value);
    if (Constructed)
        for (auto* i : FItems)
            if (i) i->SetKeepEncoding(Value);
    if (!Value) {
        if (!Constructed && FContentsShared) {
            // The value moves into a buffer of the node's own.
            const char* src = FContents;
            // Copies the shared value into an owned buffer with a trailing zero: Length 5 gives a
            // 6-octet buffer and FContentsSize 6. A negative Length is treated as 0.
            int32_t n = std::max(Length, 0);
            char* own = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
            if (!own) throw std::bad_alloc();
            if (n) std::memcpy(own, src, static_cast<size_t>(n));
            own[n] = 0;
            FContents = own;
            FContentsSize = n + 1;
            FContentsShared = false;
        }
        Encoding = nullptr;
        EncodingLength = 0;
        EncodingPtr = nullptr;
        EncodedLength = 0;
        EncodingHolder = nullptr;
    } else if (!Constructed) {
        if (HasDefaultValue) LoadDefaultValue();
        else DisposeContent();
    }
}

// ---------------------------------------------------------------- changes

void TASN1Struct::BeginUpdate() { ++Extra().UpdateCount; }

static void SendChanges(TASN1Struct* Node) {
    // Changes is cleared before any hook runs, so a hook that makes new changes starts a fresh
    // set.
    if (Node->Changes == 0) return;
    TChangeSet set = Node->Changes;
    Node->Changes = 0;
    // Walks up the Owner chain and delivers the set only to the first node with an OnChange hook,
    // passing that node and the node where the change happened.
    for (TASN1Struct* n = Node; n; n = n->Owner)
        if (const TASN1Struct::THooks* h = n->HooksIfAny(); h && h->OnChange) {
            h->OnChange(n, Node, set);
            return;
        }
}

void TASN1Struct::EndUpdate() {
    // Only the outermost EndUpdate sends the gathered changes; an EndUpdate without a matching
    // BeginUpdate is ignored.
    if (FExtra && FExtra->UpdateCount > 0 && --FExtra->UpdateCount == 0) SendChanges(this);
}

void TASN1Struct::Change(TChangeType Kind) {
    if (SuppressChanges) return;
    // Without a template, adding or removing items and changing a constructed node's contents are
    // all reported as ctDecl.
    if (!FTemplate && ((Kind == ctItemsAdded || Kind == ctItemsRemoved) || (Kind == ctContents && Constructed)))
        Kind = ctDecl;
    // Bits gather here while an update is open and are sent together by EndUpdate.
    Changes |= ChangeBit(Kind);
    if (!FExtra || FExtra->UpdateCount == 0) SendChanges(this);
}

void TASN1Struct::NotifyCompileType() { CallFieldHook(this, &THooks::OnCompileType); }

// ---------------------------------------------------------------- items

int32_t TASN1Struct::ItemCount() const {
    // -1 tells a node without an item list apart from one whose list is empty.
    if (!Constructed || !FHasItems) return -1;
    return static_cast<int32_t>(FItems.size());
}

PASN1Struct TASN1Struct::ItemAt(int32_t Index) {
    int32_t count = static_cast<int32_t>(FItems.size());
    if (Index < 0 || Index >= count) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "Index %d out of range (%d)\r\nTypeName: ", Index, count);
        throw platform::EAssertionFailed(buf + TypeName, "Asn1");
    }
    // Returns the address of the vector slot so that callers can replace the item in place; it
    // stays valid only until FItems reallocates.
    return &FItems[static_cast<size_t>(Index)];
}

int32_t TASN1Struct::IndexOfItem(const TASN1Struct* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == Item) return static_cast<int32_t>(i);
    return -1;
}

PASN1Struct TASN1Struct::ChoiceAt(int32_t Index) {
    int32_t count = ChoiceCount();
    if (Index < 0 || Index >= count) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "Choice Index %d out of range (%d)\r\nTypeName: ", Index, count);
        throw platform::EAssertionFailed(buf + TypeName + "\r\nVarName: " + GetNamePath(this), "Asn1");
    }
    return &FChoices[static_cast<size_t>(Index)];
}

const char* TASN1Struct::ContentsPtr() const {
    platform::Assert(!Constructed, "Internal error", "Asn1");
    return FContents;
}

std::string_view TASN1Struct::Contents() const {
    // Constructed nodes, missing contents and non-positive lengths all give an empty view.
    if (Constructed || !FContents || Length <= 0) return {};
    return {FContents, static_cast<size_t>(Length)};
}

const TNodeList& TASN1Struct::ItemsPtr() const {
    platform::Assert(Constructed, "Internal error", "Asn1");
    return FItems;
}

void TASN1Struct::SetCapacity(int32_t Count) {
    platform::Assert(Constructed && Count >= 0, "Internal error", "Asn1");
    // Items beyond Count are released from the back first.
    while (static_cast<int32_t>(FItems.size()) > Count) {
        ASN1ReleaseSlot(FItems.back(), this);
        FItems.pop_back();
    }
    // The array itself grows geometrically, so that long lists are not
    // copied over and over.
    if (static_cast<size_t>(Count) > FItems.capacity())
        FItems.reserve(std::max(static_cast<size_t>(Count), FItems.capacity() * 2));
    FCapacity = Count;
    FHasItems = true;
}

void TASN1Struct::AllocContents(int32_t Count) {
    platform::Assert(Count >= 0 && Constructed, "Internal error", "Asn1");
    // Adds headroom of 16: Count 3 on a fresh node calls SetCapacity(19).
    if (!FHasItems || FCapacity < Count) SetCapacity(Count + 16);
    int32_t old = static_cast<int32_t>(FItems.size());
    if (Count > old) {
        for (int32_t i = old; i < Count; ++i) {
            TASN1Struct* n = TASN1Struct::Create();
            // Each new item is counted, owned by this node and inherits its flags, so Release
            // through ASN1ReleaseSlot frees it later.
            n->AddRef();
            n->Owner = this;
            n->SuppressChanges = SuppressChanges;
            n->StrictImplicit = StrictImplicit;
            n->Streaming = Streaming;
            n->KeepEncoding = KeepEncoding;
            FItems.push_back(n);
        }
        Change(ctItemsAdded);
    } else if (Count < old) {
        for (int32_t i = old - 1; i >= Count; --i) {
            TASN1Struct*& slot = FItems[static_cast<size_t>(i)];
            // Every slot removed must hold a node; a null slot throws.
            if (!slot) throw EASN1Error("Item not assigned");
            ASN1ReleaseSlot(slot, this);
        }
        FItems.resize(static_cast<size_t>(Count));
        Change(ctItemsRemoved);
    }
}

void TASN1Struct::AllocChoices(int32_t Count) {
    platform::Assert(Count >= 0, "Internal error", "Asn1");
    while (static_cast<int32_t>(FChoices.size()) > Count) {
        ASN1ReleaseSlot(FChoices.back(), this);
        FChoices.pop_back();
    }
    while (static_cast<int32_t>(FChoices.size()) < Count) {
        // Choices inherit only SuppressChanges and StrictImplicit, and adding them sends no
        // change.
        TASN1Struct* n = TASN1Struct::Create();
        n->AddRef();
        n->Owner = this;
        n->SuppressChanges = SuppressChanges;
        n->StrictImplicit = StrictImplicit;
        FChoices.push_back(n);
    }
}

void TASN1Struct::DeleteItem(int32_t Index) {
    platform::Assert(Index >= 0 && Index < static_cast<int32_t>(FItems.size()), "Internal error", "Asn1");
    // The update bracket holds back the ctItemsRemoved notification until EndUpdate, after the
    // item has left FItems.
    BeginUpdate();
    Change(ctItemsRemoved);
    ASN1ReleaseSlot(FItems[static_cast<size_t>(Index)], this);
    FItems.erase(FItems.begin() + Index);
    EndUpdate();
}

void TASN1Struct::RemoveItem(TASN1Struct* Item) {
    int32_t i = IndexOfItem(Item);
    // An item not in the list is ignored.
    if (i >= 0) DeleteItem(i);
}

void TASN1Struct::DisposeContent() {
    for (size_t i = FItems.size(); i-- > 0;) ASN1ReleaseSlot(FItems[i], this);
    FItems.clear();
    FItems.shrink_to_fit();
    // Without an item list, ItemCount returns -1 until items are allocated again.
    FHasItems = false;
    FreeOwnContents();
    Encoding = nullptr;
    EncodingLength = 0;
    EncodingHolder = nullptr;
    EncodingPtr = nullptr;
    EncodedLength = 0;
    Length = 0;
    FCapacity = 0;
    Change(ctContents);
}

namespace {
// A new type node held by Owner that decodes under Owner's rules.
TASN1Struct* NewOwnedType(TASN1Struct* Owner) {
    TASN1Struct* n = TASN1Struct::Create();
    // Copies only StrictImplicit and KeepDecodedFields from the owner, not Streaming or
    // KeepEncoding.
    n->AddRef();
    n->Owner = Owner;
    n->StrictImplicit = Owner->StrictImplicit;
    n->KeepDecodedFields = Owner->KeepDecodedFields;
    return n;
}
}  // namespace

TASN1Struct* TASN1Struct::NewTemplate() {
    // Created once; ctDecl is sent only when it is first created.
    if (!FTemplate) {
        FTemplate = NewOwnedType(this);
        Change(ctDecl);
    }
    return FTemplate;
}

TASN1Struct* TASN1Struct::NewEncapsulated() {
    // Same rule as the template: created once, with ctDecl sent only at creation.
    if (!FEncapsulated) {
        FEncapsulated = NewOwnedType(this);
        Change(ctDecl);
    }
    return FEncapsulated;
}

}  // namespace asn1
