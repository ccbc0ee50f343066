#pragma once
// An image list whose images are PNG pictures with their alpha channel. The
// list of icons it hands to views (the system list) is only a cache rebuilt
// from the PNG collection whenever the collection or the options change.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QImage>

#include "imaging/PngFunctions.h"
#include "imaging/PngPicture.h"

class QPainter;

namespace imaging {

class TPngImageList;
class TPngImageCollectionItems;

// Default background of an item (the button face grey).
constexpr TColor clBtnFace = RGBColor(0xF0, 0xF0, 0xF0);
// "No colour": the item is drawn on a transparent background.
constexpr TColor clNone = 0x1FFFFFFF;

class TPngImageCollectionItem {
public:
    explicit TPngImageCollectionItem(TPngImageCollectionItems* Collection, bool CreatePng = true);

    // The item's picture; may be null when it was added without one.
    TPngPicture* PngImage() const { return FPngImage.get(); }
    // Assigns a copy of the picture (null clears it) and flags a change.
    void SetPngImage(const TPngPicture* Value);
    std::unique_ptr<TPngPicture>& PngImageSlot() { return FPngImage; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    TColor Background() const { return FBackground; }
    void SetBackground(TColor Value);
    std::string DisplayName() const { return FName; }
    void Assign(const TPngImageCollectionItem& Source);
    int32_t Index() const;

private:
    void Changed();
    TPngImageCollectionItems* FCollection;
    std::unique_ptr<TPngPicture> FPngImage;
    std::string FName;
    TColor FBackground = clBtnFace;
};

class TPngImageCollectionItems {
public:
    explicit TPngImageCollectionItems(TPngImageList* Owner) : FOwner(Owner) {}
    // A new item at the end (with an empty PNG when CreatePng is true).
    TPngImageCollectionItem* Add(bool CreatePng = true);
    TPngImageCollectionItem* Insert(int32_t Index, bool CreatePng = true);
    void Delete(int32_t Index);
    void Clear();
    void Move(int32_t CurIndex, int32_t NewIndex);
    int32_t Count() const { return int32_t(FItems.size()); }
    TPngImageCollectionItem* Items(int32_t Index) const;
    int32_t IndexOf(const TPngImageCollectionItem* Item) const;
    void Assign(const TPngImageCollectionItems& Source);
    TPngImageList* Owner() const { return FOwner; }
    // Brackets several changes: the owner rebuilds once at the end.
    void BeginUpdate();
    void EndUpdate();
    void Changed();

private:
    TPngImageList* FOwner;
    std::vector<std::unique_ptr<TPngImageCollectionItem>> FItems;
    int32_t FUpdateCount = 0;
};

class TPngImageList {
public:
    TPngImageList();
    virtual ~TPngImageList();
    TPngImageList(const TPngImageList&) = delete;
    TPngImageList& operator=(const TPngImageList&) = delete;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // Changing the size empties the list.
    void SetWidth(int32_t Value);
    void SetHeight(int32_t Value);

    bool EnabledImages() const { return FEnabledImages; }
    void SetEnabledImages(bool Value);
    TPngOptions PngOptions() const { return FPngOptions; }
    void SetPngOptions(TPngOptions Value);
    TPngImageCollectionItems& PngImages() { return *FPngImages; }
    const TPngImageCollectionItems& PngImages() const { return *FPngImages; }
    void SetPngImages(const TPngImageCollectionItems& Value);

    // Number of entries of the system list (items with a picture).
    int32_t Count() const { return int32_t(FIcons.size()); }
    // Entry of the system list (what views show); a null icon beyond Count.
    QIcon GetIcon(int32_t Index) const;
    QImage GetImage(int32_t Index) const;

    virtual void RebuildImageList();
    virtual int32_t Add(const QImage* Image, const QImage* Mask);
    virtual int32_t AddIcon(const QIcon* Icon);
    virtual int32_t AddImage(const TPngImageList& Value, int32_t Index);
    virtual void AddImages(const TPngImageList& Value);
    virtual int32_t AddMasked(const QImage* Image, TColor MaskColor);
    // Adds an item holding a copy of the picture; returns its index.
    virtual int32_t AddPng(const TPngPicture& Png, const std::string& Name = std::string());
    virtual void Clear();
    virtual void Delete(int32_t Index);
    virtual void Insert(int32_t Index, const QImage* Image, const QImage* Mask);
    virtual void InsertIcon(int32_t Index, const QIcon* Icon);
    virtual void InsertMasked(int32_t Index, const QImage* Image, TColor MaskColor);
    virtual void Move(int32_t CurIndex, int32_t NewIndex);
    virtual void Replace(int32_t Index, const QImage* Image, const QImage* Mask);
    virtual void ReplaceIcon(int32_t Index, const QIcon* Icon);
    virtual void ReplaceMasked(int32_t Index, const QImage* NewImage, TColor MaskColor);

    // Draws item Index at (X, Y) with its full alpha; disabled drawing applies
    // PngOptions.
    virtual void DoDraw(int32_t Index, QPainter& Canvas, int32_t X, int32_t Y, bool Enabled = true) const;

    // Raised once per change of the list.
    std::function<void()> OnChange;

    // Called by the collection when it changed.
    void CollectionChanged();

private:
    void Change();
    void BeginUpdate() { ++FUpdateCount; }
    bool EndUpdate();  // true when the counter reached 0
    QImage PngToImage(const TPngPicture& Png, TColor Background) const;

    std::unique_ptr<TPngImageCollectionItems> FPngImages;
    std::vector<QImage> FIcons;
    int32_t FWidth = 16, FHeight = 16;
    bool FEnabledImages = true;
    TPngOptions FPngOptions = PngOptionBit(pngBlendOnDisabled);
    int32_t FUpdateCount = 0;
};

}  // namespace imaging
