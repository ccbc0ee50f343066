// GIF optimisation: colour tables ordered by use, transparency nobody uses
// removed, pixels that repeat the frame below made transparent, transparent
// borders cropped, and frames and extensions that change nothing dropped.
#include <algorithm>

#include "imaging/GifPicture.h"

namespace imaging {

namespace {

// Counts pixels into a 256-slot array once, then adds each slot to the histogram entry for that
// index. Pixel values beyond the table are counted but land in no entry.
void CountPixels(const TGIFSubImage& Frame, THistogram& Histogram) {
    std::array<int32_t, 256> counts{};
    for (uint8_t p : Frame.Data) ++counts[p];
    for (auto& h : Histogram) h.Count += counts[size_t(h.Index)];
}

// The map has all 256 slots, but only values below the table size are moved.
void MapFrame(TGIFSubImage& Frame, const TColorMapOptimizeMap& Map, int32_t Count) {
    // Values beyond the table have no new place: they stay as they are.
    for (uint8_t& p : Frame.Data)
        if (p < Count) p = Map[p];
    // Goes through the setter, which checks the index against the table as it is now. This is why
    // Optimize remaps the frames before it reorders or shrinks the table.
    if (Frame.Transparent && Frame.GraphicControlExtension) {
        const uint8_t t = Frame.GraphicControlExtension->TransparentColorIndex();
        if (t < Count) Frame.GraphicControlExtension->SetTransparentColorIndex(Map[t]);
    }
    // The pixel values changed, so the cached bitmap and mask are dropped.
    Frame.FreeBitmap();
    Frame.FreeMask();
}

}  // namespace

// One entry per colour, each with a zero count and its own position as the index.
void TGIFColorMap::BuildHistogram(THistogram& Histogram) {
    Histogram.resize(size_t(Count));
    for (int32_t i = 0; i < Count; ++i) Histogram[size_t(i)] = {0, i};
}

// The base table has no frames to remap.
void TGIFColorMap::MapImages(const TColorMapOptimizeMap&) {}

// Counts every frame whose active table is this global one.
void TGIFGlobalColorMap::BuildHistogram(THistogram& Histogram) {
    TGIFColorMap::BuildHistogram(Histogram);
    TGifPicture* image = HeaderItem->Image;
    if (!image) return;
    for (int32_t i = 0; i < image->Images.Count(); ++i)
        if (&image->Images[i]->ActiveColorMap() == this) CountPixels(*image->Images[i], Histogram);
}

void TGIFGlobalColorMap::MapImages(const TColorMapOptimizeMap& Map) {
    TGifPicture* image = HeaderItem->Image;
    if (!image) return;
    for (int32_t i = 0; i < image->Images.Count(); ++i)
        if (&image->Images[i]->ActiveColorMap() == this) MapFrame(*image->Images[i], Map, Count);
}

// A local table serves only its own frame.
void TGIFLocalColorMap::BuildHistogram(THistogram& Histogram) {
    TGIFColorMap::BuildHistogram(Histogram);
    CountPixels(*SubImage, Histogram);
}

void TGIFLocalColorMap::MapImages(const TColorMapOptimizeMap& Map) { MapFrame(*SubImage, Map, Count); }

// Reorders colours by use and trims the unused tail. For example, with counts [5,0,9] the stable
// sort gives indices 2,0,1. The map then sends 2 to 0, 0 to 1 and 1 to 2, Data becomes [old2,
// old0, old1], and Count becomes 2 because entry 2 is unused. The stable sort keeps colours with
// equal counts in their old order. If nothing moved, the table is left as it is and no trim
// happens.
bool TGIFColorMap::Optimize() {
    if (auto* global = dynamic_cast<TGIFGlobalColorMap*>(this))
        if (!global->HeaderItem->Image || global->HeaderItem->Image->Images.Count() == 0) return false;
    if (Count <= 1) return false;
    Optimized = true;
    THistogram h;
    BuildHistogram(h);
    std::stable_sort(h.begin(), h.end(), [](const THistogramEntry& a, const THistogramEntry& b) { return a.Count > b.Count; });
    bool moved = false;
    for (int32_t i = 0; i < Count; ++i) moved |= h[size_t(i)].Index != i;
    if (!moved) return false;
    TColorMapOptimizeMap map{};
    // Starts from the identity map so that values beyond Count map to themselves.
    for (int32_t i = 0; i < 256; ++i) map[size_t(i)] = uint8_t(i);
    for (int32_t i = 0; i < Count; ++i) map[size_t(h[size_t(i)].Index)] = uint8_t(i);
    // The transparent-index setter checks against this table: keep every
    // entry in place until the frames are mapped.
    MapImages(map);
    // A copy is needed because the new order reads from the same array it overwrites.
    const std::array<TGIFColor, 256> old = Data;
    int32_t used = Count;
    for (int32_t i = 0; i < Count; ++i) {
        Data[size_t(i)] = old[size_t(h[size_t(i)].Index)];
        // After the sort, zero counts sit only at the tail, so the first one marks where the used
        // colours end.
        if (h[size_t(i)].Count == 0 && used == Count) used = i;
    }
    Count = used;
    Changed();
    Optimized = true;
    return true;
}

namespace {

// Indices in the same table match only if they are equal. An index outside its table never
// matches. Otherwise the RGB values are compared.
bool SameColor(TGIFColorMap& a, uint8_t p, TGIFColorMap& b, uint8_t q) {
    if (&a == &b) return p == q;
    if (p >= a.Count || q >= b.Count) return false;
    const TGIFColor& x = a.Data[p];
    const TGIFColor& y = b.Data[q];
    return x.Red == y.Red && x.Green == y.Green && x.Blue == y.Blue;
}

// Makes pixels of F transparent where R, the frame shown below it, already has the same colour.
// This is skipped when R is disposed to background or to the previous state (2 or 3), because its
// pixels do not stay under F.
void Difference(TGifPicture& Image, TGIFSubImage& F, TGIFSubImage& R) {
    if (F.Empty() || R.Empty()) return;
    if (R.GraphicControlExtension && R.GraphicControlExtension->Disposal() >= 2 &&
        R.GraphicControlExtension->Disposal() <= 3)
        return;
    const QRect area = F.BoundsRect().intersected(R.BoundsRect());
    if (area.isEmpty()) return;
    TGIFColorMap& fmap = F.ActiveColorMap();
    TGIFColorMap& rmap = R.ActiveColorMap();
    // made records that F had no transparency before this call. A new transparent entry needs a
    // table with fewer than 256 colours: the local one if present, otherwise the global one.
    int32_t see = F.Transparent ? F.TransparentIndex() : -1;
    const bool made = see < 0;
    if (see < 0) {
        const bool room = F.ColorMap.Count > 0 ? F.ColorMap.Count < 256
                                               : (Image.Header.ColorMap.Count > 0 && Image.Header.ColorMap.Count < 256);
        if (!room) return;
    }
    // R's transparent pixels show whatever lies beneath them, so they are never matched.
    const int32_t rt = R.Transparent ? R.TransparentIndex() : -1;
    bool changed = false;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // Both frames store rows with Width as the stride, offset by their own Left and Top.
            uint8_t& p = F.Data[size_t(y - F.Top) * F.Width + size_t(x - F.Left)];
            const uint8_t q = R.Data[size_t(y - R.Top) * R.Width + size_t(x - R.Left)];
            if (p == see || q == rt || !SameColor(fmap, p, rmap, q)) continue;
            // A transparent index is chosen only at the first matching pixel. A local table gets a
            // new black entry. With the global table, another frame's transparent index is reused
            // if F never shows it; otherwise a new entry is added.
            if (see < 0) {
                if (F.ColorMap.Count > 0) {
                    see = F.ColorMap.Add(RGBColor(0, 0, 0));
                } else {
                    for (int32_t i = 0; i < Image.Images.Count() && see < 0; ++i) {
                        TGIFSubImage* o = Image.Images[i];
                        // Another frame's see-through index serves only
                        // when this frame shows no pixel of that index.
                        if (o != &F && o->Transparent && o->ColorMap.Count == 0 &&
                            std::find(F.Data.begin(), F.Data.end(), o->TransparentIndex()) == F.Data.end())
                            see = o->TransparentIndex();
                    }
                    if (see < 0) see = Image.Header.ColorMap.Add(RGBColor(0, 0, 0));
                }
                if (p == see) continue;
            }
            p = uint8_t(see);
            changed = true;
        }
    // Runs only when this call picked a new index. If no pixel matched, see is still -1 and F
    // keeps its settings.
    if (made && see >= 0) {
        if (!F.GraphicControlExtension) F.Extensions.Add(std::make_unique<TGIFGraphicControlExtension>(&F));
        F.GraphicControlExtension->SetTransparent(true);
        F.GraphicControlExtension->SetTransparentColorIndex(uint8_t(see));
    }
    (void)changed;
    F.FreeBitmap();
    F.FreeMask();
}

// Shrinks a transparent frame to the smallest rectangle holding an opaque pixel. The left column
// found has an opaque pixel, so the row scans always stop. For example, a 10x10 frame with one
// opaque pixel at (3,4) becomes 1x1 with Left+3 and Top+4.
void Crop(TGIFSubImage& F) {
    if (!F.Transparent || F.Empty()) return;
    const uint8_t t = F.TransparentIndex();
    const int w = F.Width, h = F.Height;
    auto opaqueColumn = [&](int x, int top, int bottom) {
        for (int y = top; y <= bottom; ++y)
            if (F.Data[size_t(y) * w + size_t(x)] != t) return true;
        return false;
    };
    int left = 0, right = w - 1;
    while (left < w && !opaqueColumn(left, 0, h - 1)) ++left;
    // A fully transparent frame is cleared, and the caller deletes it.
    if (left == w) {
        F.Clear();
        return;
    }
    while (right > left && !opaqueColumn(right, 0, h - 1)) --right;
    auto opaqueRow = [&](int y) {
        for (int x = left; x <= right; ++x)
            if (F.Data[size_t(y) * w + size_t(x)] != t) return true;
        return false;
    };
    int top = 0, bottom = h - 1;
    while (!opaqueRow(top)) ++top;
    while (!opaqueRow(bottom)) --bottom;
    const int nw = right - left + 1, nh = bottom - top + 1;
    // Nothing to cut: the pixels and caches are left alone.
    if (nw == w && nh == h) return;
    std::vector<uint8_t> cut(size_t(nw) * nh);
    for (int y = 0; y < nh; ++y)
        std::copy_n(F.Data.begin() + ptrdiff_t(size_t(y + top) * w + size_t(left)), nw, cut.begin() + ptrdiff_t(size_t(y) * nw));
    F.Data = std::move(cut);
    // The origin moves by the cut offsets, so the remaining pixels stay at the same place on
    // screen.
    F.Left = uint16_t(F.Left + left);
    F.Top = uint16_t(F.Top + top);
    F.Width = uint16_t(nw);
    F.Height = uint16_t(nh);
    F.FreeBitmap();
    F.FreeMask();
}

uint16_t DelayOf(const TGIFSubImage& F) { return F.GraphicControlExtension ? F.GraphicControlExtension->Delay() : 0; }

}  // namespace

// The last two arguments are unused. Painters are stopped, and their lock is held for the whole
// pass. Progress runs from 6 steps per frame and is reported only on change: with 4 frames, step 6
// shows 25%.
void TGifPicture::Optimize(uint8_t Options, int32_t AColorReduction, int32_t, int32_t) {
    if (Empty()) return;
    StopPainters();
    platform::TLockGuard g(PainterLock);
    Progress(this, TProgressStage::psStarting, 0, false, "Optimizing...");
    try {
        const int32_t total = 6 * Images.Count();
        int32_t step = 0;
        auto progress = [&](bool changed) {
            ++step;
            if (changed) Progress(this, TProgressStage::psRunning, step * 100 / std::max(total, 1), false, "Optimizing...");
        };
        if (Options & ooColorMap) {
            if (Header.ColorMap.Count > 0) progress(Header.ColorMap.Optimize());
            for (int32_t i = 0; i < Images.Count(); ++i)
                if (Images[i]->ColorMap.Count > 0) progress(Images[i]->ColorMap.Optimize());
        }
        // Transparency that no pixel actually uses is switched off.
        if (Options & ooCleanup) {
            for (int32_t i = 0; i < Images.Count(); ++i) {
                TGIFSubImage& f = *Images[i];
                if (!f.Transparent || !f.GraphicControlExtension) continue;
                const uint8_t t = f.TransparentIndex();
                if (std::find(f.Data.begin(), f.Data.end(), t) == f.Data.end()) {
                    f.GraphicControlExtension->SetTransparent(false);
                    f.FreeBitmap();
                    f.FreeMask();
                    progress(true);
                }
            }
            // When the next opaque frame contains all of f's rectangle, restoring f's area shows
            // nothing, so f's disposal is set to 0.
            for (int32_t i = 0; i + 1 < Images.Count(); ++i) {
                TGIFSubImage& f = *Images[i];
                TGIFSubImage& next = *Images[i + 1];
                TGIFGraphicControlExtension* gce = f.GraphicControlExtension;
                if (!gce || (gce->Disposal() != 2 && gce->Disposal() != 3) || next.Transparent) continue;
                if (next.BoundsRect().intersected(f.BoundsRect()) == f.BoundsRect()) gce->SetDisposal(0);
            }
        }
        if (Options & ooMerge) {
            // For each frame, j walks back past frames disposed to their previous state. If frame
            // 0 also has that disposal, there is no frame to compare with. For example, if frame 2
            // has disposal 3, frame 3 is compared with frame 1.
            for (int32_t i = Images.Count() - 1; i >= 1; --i) {
                int32_t j = i - 1;
                for (; j > 0; --j) {
                    const TGIFGraphicControlExtension* g = Images[j]->GraphicControlExtension;
                    if (!g || g->Disposal() != 3) break;
                }
                const TGIFGraphicControlExtension* gj = Images[j]->GraphicControlExtension;
                if (j == 0 && gj && gj->Disposal() == 3) continue;
                Difference(*this, *Images[i], *Images[j]);
                progress(true);
            }
        }
        // Runs backwards so deleting frame i does not shift frames not yet visited.
        if (Options & ooCrop) {
            for (int32_t i = Images.Count() - 1; i >= 0; --i) {
                TGIFSubImage& f = *Images[i];
                if (f.Empty() || !f.Transparent) continue;
                // A frame restored to background after it is shown clears
                // its whole rectangle: cutting or dropping it would change
                // what the next frames stand on.
                if (f.GraphicControlExtension && f.GraphicControlExtension->Disposal() == 2) continue;
                const uint16_t delay = DelayOf(f);
                Crop(f);
                // An emptied frame's delay is added to the previous frame, capped at 65535, so 100
                // plus 40 gives 140 and the timing is kept.
                if (f.Empty()) {
                    if (i > 0 && Images[i - 1]->Transparent && Images[i - 1]->GraphicControlExtension) {
                        TGIFGraphicControlExtension* prev = Images[i - 1]->GraphicControlExtension;
                        prev->SetDelay(uint16_t(std::min(prev->Delay() + delay, 65535)));
                    }
                    Images.Delete(i);
                }
                progress(true);
            }
        }
        // Drops comments, plain text and unknown application blocks. The loop block is kept only
        // on the first frame of a multi-frame picture.
        if (Options & ooCleanup) {
            for (int32_t i = Images.Count() - 1; i >= 0; --i) {
                TGIFSubImage& f = *Images[i];
                for (int32_t k = f.Extensions.Count() - 1; k >= 0; --k) {
                    TGIFExtension* e = f.Extensions.Items(k);
                    const bool loop = dynamic_cast<TGIFAppExtNSLoop*>(e) != nullptr;
                    const bool unknown = !loop && dynamic_cast<TGIFApplicationExtension*>(e) != nullptr;
                    if (dynamic_cast<TGIFCommentExtension*>(e) || dynamic_cast<TGIFTextExtension*>(e) || unknown ||
                        (loop && (i != 0 || Images.Count() == 1)))
                        f.Extensions.Delete(k);
                }
                // A graphic control block goes when it carries nothing: no delay, no transparency,
                // no user input and disposal below 2. A single frame ignores the delay and
                // disposal tests.
                if (TGIFGraphicControlExtension* gce = f.GraphicControlExtension) {
                    const bool single = Images.Count() == 1;
                    if ((gce->Delay() == 0 || single) && !gce->Transparent() && !gce->UserInput() &&
                        (gce->Disposal() < 2 || single)) {
                        for (int32_t k = 0; k < f.Extensions.Count(); ++k)
                            if (f.Extensions.Items(k) == gce) {
                                f.Extensions.Delete(k);
                                break;
                            }
                    }
                }
                // A frame with no pixels and no extensions left is removed.
                if (f.Empty() && f.Extensions.Count() == 0) Images.Delete(i);
            }
            progress(true);
        } else if ((Options & ooReduceColors) && AColorReduction == 9) {
            throw GIFException("Invalid reduction method");
        }
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, "Optimizing...");
        throw;
    }
    FreeBitmap();
    Progress(this, TProgressStage::psEnding, 100, true, "Optimizing...");
}

}  // namespace imaging
