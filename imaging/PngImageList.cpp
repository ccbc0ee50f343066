// The PNG image list: its collection of pictures and the icon cache built
// from it.
#include "imaging/PngImageList.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace imaging {

// ---- items --------------------------------------------------------------------

TPngImageCollectionItem::TPngImageCollectionItem(TPngImageCollectionItems* Collection, bool CreatePng)
    : FCollection(Collection) {
    // Without CreatePng the item has no picture, and PngImage returns null until the slot is
    // filled.
    if (CreatePng) FPngImage = std::make_unique<TPngPicture>();
}

void TPngImageCollectionItem::SetPngImage(const TPngPicture* Value) {
    if (Value) {
        // The copy is made before the old picture is freed, so a Value that points at this item's
        // own picture is still valid while it is copied.
        auto copy = std::make_unique<TPngPicture>(*Value);
        FPngImage = std::move(copy);
    } else {
        FPngImage.reset();
    }
    // Changed only reaches the image list when the item belongs to a collection and no update
    // bracket is open.
    Changed();
}

void TPngImageCollectionItem::SetBackground(TColor Value) {
    // An unchanged colour raises no notification.
    if (Value == FBackground) return;
    FBackground = Value;
    Changed();
}

void TPngImageCollectionItem::Assign(const TPngImageCollectionItem& Source) {
    if (&Source == this) return;
    // This is a deep copy: a source without a picture leaves this item without one, and otherwise
    // the item gets its own TPngPicture.
    FPngImage = Source.FPngImage ? std::make_unique<TPngPicture>(*Source.FPngImage) : nullptr;
    FBackground = Source.FBackground;
    FName = Source.FName;
    Changed();
}

// The index is found by a linear search in the owning collection. An item without a collection
// reports -1.
int32_t TPngImageCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

void TPngImageCollectionItem::Changed() {
    if (FCollection) FCollection->Changed();
}

// ---- collection -----------------------------------------------------------------

TPngImageCollectionItem* TPngImageCollectionItems::Add(bool CreatePng) {
    // Inserting at Count appends, so the new item's default name ends with the old count.
    return Insert(Count(), CreatePng);
}

TPngImageCollectionItem* TPngImageCollectionItems::Insert(int32_t Index, bool CreatePng) {
    // An out-of-range index is moved to the nearest end; for example -3 becomes 0 and Count + 5
    // becomes Count.
    Index = std::clamp(Index, 0, Count());
    auto item = std::make_unique<TPngImageCollectionItem>(this, CreatePng);
    // The default name uses the insertion index, and names are not renumbered later, so two items
    // inserted at index 0 are both named PngImage0.
    item->SetName("PngImage" + std::to_string(Index));
    // The raw pointer is taken before the unique_ptr is moved into the vector, which empties it.
    TPngImageCollectionItem* p = item.get();
    FItems.insert(FItems.begin() + Index, std::move(item));
    Changed();
    return p;
}

void TPngImageCollectionItems::Delete(int32_t Index) {
    // An invalid index is ignored and raises no notification.
    if (Index < 0 || Index >= Count()) return;
    FItems.erase(FItems.begin() + Index);
    Changed();
}

void TPngImageCollectionItems::Clear() {
    FItems.clear();
    Changed();
}

void TPngImageCollectionItems::Move(int32_t CurIndex, int32_t NewIndex) {
    if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count() || CurIndex == NewIndex) return;
    // NewIndex counts positions after the item is removed. With A, B, C, Move(0, 2) takes A,
    // leaves B, C and inserts at 2, giving B, C, A.
    auto item = std::move(FItems[size_t(CurIndex)]);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, std::move(item));
    Changed();
}

TPngImageCollectionItem* TPngImageCollectionItems::Items(int32_t Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return FItems[size_t(Index)].get();
}

int32_t TPngImageCollectionItems::IndexOf(const TPngImageCollectionItem* Item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == Item) return int32_t(i);
    return -1;
}

void TPngImageCollectionItems::Assign(const TPngImageCollectionItems& Source) {
    if (&Source == this) return;
    // Each copied item's Assign calls Changed. While the counter is above 0 those calls stop here,
    // so the owner hears of the change once, from EndUpdate.
    BeginUpdate();
    FItems.clear();
    for (const auto& s : Source.FItems) {
        // The new item is created with this collection as its owner before Assign copies the
        // source into it, so its Changed calls reach this collection.
        auto item = std::make_unique<TPngImageCollectionItem>(this, false);
        FItems.push_back(std::move(item));
        FItems.back()->Assign(*s);
    }
    EndUpdate();
}

void TPngImageCollectionItems::BeginUpdate() { ++FUpdateCount; }
void TPngImageCollectionItems::EndUpdate() {
    if (--FUpdateCount == 0) Changed();
}
void TPngImageCollectionItems::Changed() {
    // The owner's CollectionChanged rebuilds the icon cache and raises OnChange, unless the owner
    // has its own update open.
    if (FUpdateCount == 0 && FOwner) FOwner->CollectionChanged();
}

// ---- the list -------------------------------------------------------------------

TPngImageList::TPngImageList() : FPngImages(std::make_unique<TPngImageCollectionItems>(this)) {}
TPngImageList::~TPngImageList() = default;

void TPngImageList::SetWidth(int32_t Value) {
    if (Value == FWidth) return;
    FWidth = Value;
    // Clear deletes every item inside an update bracket, so changing the size rebuilds the cache
    // and raises OnChange once.
    Clear();
}

void TPngImageList::SetHeight(int32_t Value) {
    if (Value == FHeight) return;
    FHeight = Value;
    Clear();
}

void TPngImageList::SetEnabledImages(bool Value) {
    if (Value == FEnabledImages) return;
    FEnabledImages = Value;
    // The cached icons depend on EnabledImages and PngOptions, so they are rebuilt before OnChange
    // is raised.
    RebuildImageList();
    Change();
}

void TPngImageList::SetPngOptions(TPngOptions Value) {
    if (Value == FPngOptions) return;
    FPngOptions = Value;
    RebuildImageList();
    Change();
}

void TPngImageList::SetPngImages(const TPngImageCollectionItems& Value) {
    if (&Value == FPngImages.get()) return;
    // The collection's Assign ends with its own EndUpdate, which calls CollectionChanged; no
    // separate rebuild is needed here.
    FPngImages->Assign(Value);
}

void TPngImageList::CollectionChanged() {
    // While the list's own update is open, the rebuild is left to EndUpdate.
    if (FUpdateCount > 0) return;
    RebuildImageList();
    Change();
}

void TPngImageList::Change() {
    // OnChange is only raised outside an update and only when a handler is set.
    if (FUpdateCount == 0 && OnChange) OnChange();
}

bool TPngImageList::EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
    // The counter never goes below 0. A call made when it is already 0 still rebuilds the cache
    // and raises OnChange.
    if (FUpdateCount != 0) return false;
    RebuildImageList();
    Change();
    return true;
}

// The background argument is ignored; the image keeps the picture's own alpha.
QImage TPngImageList::PngToImage(const TPngPicture& Png, TColor) const {
    // The view draws the image with its alpha channel, so the background
    // colour of older list versions is not needed.
    return Png.ToImage();
}

void TPngImageList::RebuildImageList() {
    if (FUpdateCount > 0) return;
    // The cache is rebuilt from scratch on every call, so its cost grows with the number of items.
    FIcons.clear();
    for (int32_t i = 0; i < FPngImages->Count(); ++i) {
        const TPngImageCollectionItem* item = FPngImages->Items(i);
        const TPngPicture* png = item->PngImage();
        // Items without a picture, or with an empty one, get no icon. Icon indexes can therefore
        // differ from item indexes: with item 0 empty, icon 0 shows item 1.
        if (!png || png->Empty()) continue;
        // When EnabledImages is false and options are set, the disabled look is baked into the
        // cached icons themselves.
        if (FEnabledImages || FPngOptions == 0) {
            FIcons.push_back(PngToImage(*png, item->Background()));
        } else {
            // The item's own picture is never changed; blending and greying work on a copy.
            TPngPicture copy(*png);
            if (FPngOptions & PngOptionBit(pngBlendOnDisabled)) BlendPngImage(copy, 127);
            if (FPngOptions & PngOptionBit(pngGrayscaleOnDisabled)) GrayscalePngImage(copy, 255);
            FIcons.push_back(PngToImage(copy, clNone));
        }
    }
}

QIcon TPngImageList::GetIcon(int32_t Index) const {
    // Count is the number of cached icons, so the range check is against the cache, not the
    // collection.
    if (Index < 0 || Index >= Count()) return QIcon();
    return QIcon(QPixmap::fromImage(FIcons[size_t(Index)]));
}

QImage TPngImageList::GetImage(int32_t Index) const {
    if (Index < 0 || Index >= Count()) return QImage();
    return FIcons[size_t(Index)];
}

int32_t TPngImageList::Add(const QImage* Image, const QImage* Mask) {
    if (!Image) return -1;
    BeginUpdate();
    // The item starts without a picture. The conversion function resets the slot and fills it with
    // a new one.
    TPngImageCollectionItem* item = FPngImages->Add(false);
    if (Mask)
        ColorAndMaskToPng(*Image, *Mask, item->PngImageSlot(), false);
    else
        GraphicToPng(*Image, item->PngImageSlot());
    // The collection index is read before EndUpdate rebuilds the cache. It can differ from the
    // icon index when earlier items have no picture.
    const int32_t index = item->Index();
    // EndUpdate performs the only rebuild, because CollectionChanged returned early during the
    // bracket.
    EndUpdate();
    return index;
}

int32_t TPngImageList::AddIcon(const QIcon* Icon) {
    if (!Icon) return -1;
    BeginUpdate();
    TPngImageCollectionItem* item = FPngImages->Add(false);
    GraphicToPng(*Icon, item->PngImageSlot());
    const int32_t index = item->Index();
    EndUpdate();
    return index;
}

int32_t TPngImageList::AddImage(const TPngImageList& Value, int32_t Index) {
    BeginUpdate();
    // An item with an empty picture is needed because ImageListItemToPng assigns into an existing
    // picture. With an invalid Index it stays empty, and the cache skips it.
    TPngImageCollectionItem* item = FPngImages->Add(true);
    ImageListItemToPng(*item->PngImage(), Value, Index);
    const int32_t index = item->Index();
    EndUpdate();
    return index;
}

void TPngImageList::AddImages(const TPngImageList& Value) {
    BeginUpdate();
    const int32_t n = Value.PngImages().Count();
    for (int32_t i = 0; i < n; ++i) {
        TPngImageCollectionItem* item = FPngImages->Add(true);
        ImageListItemToPng(*item->PngImage(), Value, i);
    }
    EndUpdate();
}

int32_t TPngImageList::AddMasked(const QImage* Image, TColor MaskColor) {
    if (!Image) return -1;
    BeginUpdate();
    TPngImageCollectionItem* item = FPngImages->Add(false);
    MaskedBitmapToPng(*Image, MaskColor, item->PngImageSlot());
    const int32_t index = item->Index();
    EndUpdate();
    return index;
}

int32_t TPngImageList::AddPng(const TPngPicture& Png, const std::string& Name) {
    BeginUpdate();
    TPngImageCollectionItem* item = FPngImages->Add(false);
    // SetPngImage stores a copy, so the caller keeps ownership of Png.
    item->SetPngImage(&Png);
    // An empty Name keeps the default name "PngImage" followed by the index.
    if (!Name.empty()) item->SetName(Name);
    const int32_t index = item->Index();
    EndUpdate();
    return index;
}

void TPngImageList::Clear() {
    BeginUpdate();
    FPngImages->Clear();
    EndUpdate();
}

void TPngImageList::Delete(int32_t Index) {
    // An invalid index returns before the update bracket, so no rebuild or OnChange happens.
    if (Index < 0 || Index >= FPngImages->Count()) return;
    BeginUpdate();
    FPngImages->Delete(Index);
    EndUpdate();
}

void TPngImageList::Insert(int32_t Index, const QImage* Image, const QImage* Mask) {
    // Index may equal Count, which appends the new item.
    if (!Image || Index < 0 || Index > FPngImages->Count()) return;
    BeginUpdate();
    TPngImageCollectionItem* item = FPngImages->Insert(Index, false);
    if (Mask)
        ColorAndMaskToPng(*Image, *Mask, item->PngImageSlot(), false);
    else
        GraphicToPng(*Image, item->PngImageSlot());
    EndUpdate();
}

void TPngImageList::InsertIcon(int32_t Index, const QIcon* Icon) {
    if (!Icon || Index < 0 || Index > FPngImages->Count()) return;
    BeginUpdate();
    // Insert returns the new item, whose empty slot is filled directly by the conversion.
    GraphicToPng(*Icon, FPngImages->Insert(Index, false)->PngImageSlot());
    EndUpdate();
}

void TPngImageList::InsertMasked(int32_t Index, const QImage* Image, TColor MaskColor) {
    if (!Image || Index < 0 || Index > FPngImages->Count()) return;
    BeginUpdate();
    MaskedBitmapToPng(*Image, MaskColor, FPngImages->Insert(Index, false)->PngImageSlot());
    EndUpdate();
}

void TPngImageList::Move(int32_t CurIndex, int32_t NewIndex) {
    // The collection checks the indexes. Even when it ignores the move, EndUpdate still rebuilds
    // the cache and raises OnChange.
    BeginUpdate();
    FPngImages->Move(CurIndex, NewIndex);
    EndUpdate();
}

void TPngImageList::Replace(int32_t Index, const QImage* Image, const QImage* Mask) {
    // Items returns null for an index outside the collection, which also makes the call a no-op.
    TPngImageCollectionItem* item = FPngImages->Items(Index);
    if (!item || !Image) return;
    BeginUpdate();
    if (Mask)
        ColorAndMaskToPng(*Image, *Mask, item->PngImageSlot(), false);
    else
        GraphicToPng(*Image, item->PngImageSlot());
    EndUpdate();
}

void TPngImageList::ReplaceIcon(int32_t Index, const QIcon* Icon) {
    TPngImageCollectionItem* item = FPngImages->Items(Index);
    if (!item || !Icon) return;
    BeginUpdate();
    GraphicToPng(*Icon, item->PngImageSlot());
    EndUpdate();
}

void TPngImageList::ReplaceMasked(int32_t Index, const QImage* NewImage, TColor MaskColor) {
    TPngImageCollectionItem* item = FPngImages->Items(Index);
    if (!item || !NewImage) return;
    BeginUpdate();
    MaskedBitmapToPng(*NewImage, MaskColor, item->PngImageSlot());
    EndUpdate();
}

void TPngImageList::DoDraw(int32_t Index, QPainter& Canvas, int32_t X, int32_t Y, bool Enabled) const {
    const TPngImageCollectionItem* item = FPngImages->Items(Index);
    if (!item || !item->PngImage()) return;
    // Index is an item index, not an icon index. The picture is scaled into the list's Width by
    // Height rectangle, and when Enabled is false PngOptions applies whatever EnabledImages is.
    DrawPngWithOptions(*item->PngImage(), Canvas, QRect(X, Y, FWidth, FHeight), Enabled ? 0 : FPngOptions);
}

}  // namespace imaging
