// GIF animation painter: shows the frames of a picture in turn with their
// delays and disposal methods, in a thread of its own or inside the call
// that starts it. A threaded painter touches canvases and bitmaps only
// through calls it hands to the main thread.
#include <QCoreApplication>
#include <QPainter>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "imaging/GifPicture.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"

namespace imaging {

namespace {

// Rounds a times b over c in floating point and returns -1 when c is zero; for example MulDiv(50,
// 100, 200) gives 25.
int MulDiv(int64_t a, int64_t b, int64_t c) { return c == 0 ? -1 : int(std::llround(double(a) * double(b) / double(c))); }

// Returns an ARGB image of Rect's size, at least 1 by 1, filled with Fill. Pixels under Rect,
// mapped through the painter's transform, are copied over the fill only when the canvas paints
// onto a QImage; any other device leaves the plain fill.
QImage CopyOfCanvas(QPainter* Canvas, const QRect& Rect, const QColor& Fill) {
    QImage copy(std::max(Rect.width(), 1), std::max(Rect.height(), 1), QImage::Format_ARGB32);
    copy.fill(Fill);
    if (Canvas)
        if (auto* src = dynamic_cast<QImage*>(Canvas->device())) {
            QPainter p(&copy);
            p.drawImage(QPoint(0, 0), src->copy(Canvas->transform().mapRect(Rect)));
        }
    return copy;
}

}  // namespace

TGIFPainter::TGIFPainter(TGIFPainter** APainter, TGIFDrawOptions Options, const QRect& ARect, QPainter* ACanvas,
                         TGifPicture* AImage)
    : Image(AImage),
      Canvas(ACanvas),
      Rect(ARect),
      DrawOptions(Options),
      AnimationSpeed(AImage->AnimationSpeed),
      PainterReference(APainter) {
    FThreaded = (Options & goAsync) != 0;
    // An explicit picture background wins, with its top byte masked off. With no global table the
    // background is white; otherwise it is the global entry at the header's background index,
    // which Colors replaces by entry 0 with a warning when out of range.
    if (Image->BackgroundColor != clNone)
        FBackground = Image->BackgroundColor & 0xFFFFFF;
    else if (Image->Header.ColorMap.Count == 0)
        FBackground = RGBColor(255, 255, 255);
    else
        FBackground = Image->Header.ColorMap.Colors(Image->Header.BackgroundColorIndex);
    // background is set by goClearOnLoop or by any frame with disposal 2, previous by any frame
    // with disposal 3; frames without a control extension count for neither.
    bool background = (Options & goClearOnLoop) != 0, previous = false;
    for (int32_t i = 0; i < Image->Images.Count(); ++i)
        if (const TGIFGraphicControlExtension* g = Image->Images[i]->GraphicControlExtension) {
            background |= g->Disposal() == 2;
            previous |= g->Disposal() == 3;
        }
    // A snapshot of what lay under Rect is kept only for a transparent painter that restores
    // background, so RestoreBackground can put those pixels back instead of a flat colour.
    if (background && (Options & goTransparent))
        BackgroundBitmap = std::make_unique<QImage>(CopyOfCanvas(Canvas, Rect, BackgroundColor()));
    // Frames are composed in the buffer only when some disposal needs restoring; PreviousBitmap is
    // the scratch copy for disposal 3. Without either, both stay null and DoPaint draws straight
    // onto the canvas.
    if (background || previous) {
        BufferBitmap = std::make_unique<QImage>(CopyOfCanvas(Canvas, Rect, BackgroundColor()));
        PreviousBitmap = std::make_unique<QImage>(BufferBitmap->size(), QImage::Format_ARGB32);
        PreviousBitmap->fill(BackgroundColor());
    }
}

TGIFPainter::~TGIFPainter() {
    if (FThread.joinable()) FThread.join();
}

QColor TGIFPainter::BackgroundColor() const {
    return QColor(GetRValue(FBackground), GetGValue(FBackground), GetBValue(FBackground));
}

// Returns true only when both the policy and the nice value are set; kNice is indexed by the
// priority value, and a lower nice value means a larger share of the processor. A non-positive id
// or a value above tpTimeCritical fails without any call.
bool ApplyThreadPriority(int32_t Tid, TThreadPriority Priority) {
    static const int kNice[] = {19, 10, 5, 0, -5, -10, -15};
    if (Tid <= 0 || Priority > tpTimeCritical) return false;
    const sched_param param{};
    // Leaving the idle class first lets the nice value below apply to a
    // normal thread; entering it, the nice value is kept for a later return.
    const bool policy = sched_setscheduler(Tid, Priority == tpIdle ? SCHED_IDLE : SCHED_OTHER, &param) == 0;
    const bool nice = setpriority(PRIO_PROCESS, id_t(Tid), kNice[Priority]) == 0;
    return policy && nice;
}

// The value is applied at once only while the thread's id is recorded; otherwise it is just
// stored, and the thread applies it itself when it starts.
void TGIFPainter::SetThreadPriority(TThreadPriority Value) {
    std::lock_guard<std::mutex> g(FPriorityLock);
    FPriority = Value;
    if (const int32_t tid = FThreadId.load()) ApplyThreadPriority(tid, Value);
}

TThreadPriority TGIFPainter::ThreadPriority() const {
    std::lock_guard<std::mutex> g(FPriorityLock);
    return FPriority;
}

// A synchronous painter or an already started thread returns at once, so a second call never makes
// a second thread.
void TGIFPainter::Start() {
    if (!FThreaded || FThread.joinable()) return;
    FThread = std::thread([this] {
        {
            // Taking the lock that SetThreadPriority takes means a priority set while the thread
            // is starting is applied here or there, never lost.
            std::lock_guard<std::mutex> g(FPriorityLock);
            FThreadId = int32_t(gettid());
            if (FPriority != tpNormal) ApplyThreadPriority(FThreadId, FPriority);
        }
        Execute();
        {
            std::lock_guard<std::mutex> g(FPriorityLock);
            // Clearing the id keeps a later SetThreadPriority from touching a thread id that no
            // longer belongs to this painter.
            FThreadId = 0;
        }
        TGIFPainter* self = this;
        // CleanUp is queued before FFinished is set, so anyone who sees Finished can rely on the
        // clean-up already being queued.
        platform::PostToMainThread([self] { self->CleanUp(); });
        FFinished = true;
    });
}

// Both kinds are marked terminated; a threaded painter is also returned to normal priority and its
// Wait is woken, so the loop notices termination without sitting out the frame delay.
void TGIFPainter::Stop() {
    FTerminated = true;
    if (!FThreaded) return;
    SetThreadPriority(tpNormal);
    {
        std::lock_guard<std::mutex> g(FWakeLock);
        FWakeSignal = true;
    }
    FWake.notify_all();
    // A threaded painter that was never started gets its thread here; Execute returns at once
    // because it is terminated, and the thread still posts CleanUp, which StopPainters needs to
    // empty the owned list.
    Start();
}

// Runs on the main thread when a threaded painter has ended: takes it out of
// its picture and frees it.
void TGIFPainter::CleanUp() {
    TGifPicture* image = Image;
    if (!image) return;
    platform::TLockGuard g(image->PainterLock);
    // The caller's reference is cleared only if it still names this painter, so a newer painter
    // stored there is kept.
    if (PainterReference && *PainterReference == this) *PainterReference = nullptr;
    auto& list = image->Painters;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (FSavedException) image->Warning(image, 1, FSavedException->Message());
    auto& owned = image->FOwnedPainters;
    for (auto it = owned.begin(); it != owned.end(); ++it)
        if (it->get() == this) {
            // The owner is moved out before erasing so the list is consistent when this painter is
            // destroyed at the return; no member may be touched after that.
            std::unique_ptr<TGIFPainter> gone = std::move(*it);
            owned.erase(it);
            return;  // frees this painter
        }
}

// A threaded painter runs the handler on the main thread and waits for it, so handlers never run
// on the painter thread.
void TGIFPainter::DoEvent(const TNotifyEvent& Event) {
    if (!Event || Terminated()) return;
    if (FThreaded)
        platform::SynchronizeWithMainThread([&] { Event(this); });
    else
        Event(this);
}

// A threaded wait ends when Stop sets the signal or the time runs out, UINT32_MAX meaning no
// limit, and reports whether it was woken; clearing the signal makes one wake serve one wait.
bool TGIFPainter::Wait(uint32_t Milliseconds) {
    if (FThreaded) {
        std::unique_lock<std::mutex> g(FWakeLock);
        bool woken;
        if (Milliseconds == UINT32_MAX)
            FWake.wait(g, [&] { return FWakeSignal; }), woken = true;
        else
            woken = FWake.wait_for(g, std::chrono::milliseconds(Milliseconds), [&] { return FWakeSignal; });
        FWakeSignal = false;
        return woken;
    }
    // A synchronous wait lasts at least 1 ms, sleeping in slices of at most 100 ms and subtracting
    // the ticks actually passed, so 250 ms sleeps about 100, 100 and 50; Qt events run between
    // slices on the main thread. It ends early on termination and always returns false.
    int64_t left = std::max<int64_t>(Milliseconds, 1);
    while (left > 0 && !Terminated()) {
        const uint32_t before = platform::GetTickCount();
        platform::Sleep(uint32_t(std::min<int64_t>(left, 100)));
        left -= int64_t(platform::GetTickCount() - before);
        if (QCoreApplication::instance() && platform::IsMainThread()) QCoreApplication::processEvents();
    }
    return false;
}

void TGIFPainter::Execute() {
    try {
        Restart = true;
        while (Restart && !Terminated()) {
            ActiveFrame = 0;
            DoEvent(OnStartPaint);
            FramePainted = false;
            Restart = false;
            int32_t loops = 1, firstFrame = 0;
            bool loopSeen = false;
            // A threaded painter shows the first frame at once, only yielding; a synchronous one
            // starts at delay 1 and so waits before the first frame too.
            int32_t delay = FThreaded ? 0 : 1;
            PreviousDisposal = 1;
            uint32_t last = platform::GetTickCount();
            int64_t correction = 0;
            do {
                // Reaching zero loops ends playback unless goLoopContinously is set; an endless
                // threaded painter holds -1, which never reaches zero.
                if ((loops == 0 && !(DrawOptions & goLoopContinously)) || Terminated()) break;
                ActiveFrame = firstFrame;
                if (FramePainted) DoEvent(OnLoop);
                while ((DrawOptions & goAnimate) && !Terminated()) {
                    TGifPicture* image = Image;
                    if (!image || ActiveFrame >= image->Images.Count() || ActiveFrame < 0) break;
                    TGIFSubImage* frame = image->Images[ActiveFrame];
                    if (frame->Empty()) break;
                    if (delay < 1) {
                        std::this_thread::yield();
                    } else {
                        // The bitmap is built before the time is read, so its cost counts in the
                        // elapsed time that shortens the next wait.
                        if (FThreaded)
                            platform::SynchronizeWithMainThread([frame] { frame->GetBitmap(); });
                        else
                            frame->GetBitmap();
                        const uint32_t now = platform::GetTickCount();
                        int64_t wait;
                        if (AnimationSpeed < 1) {
                            wait = FThreaded ? -1 : 1000 * MillisecondsPerDelayUnit;
                        } else {
                            // h is half the time since the last frame less the previous wait; the
                            // wait is the delay less h, scaled by 100 over AnimationSpeed, so
                            // speed 200 halves it and 50 doubles it. A 100 ms delay with h 10 at
                            // speed 100 gives 90 ms, which becomes the next correction.
                            const int64_t h = (int64_t(now - last) - correction) / 2;
                            wait = MulDiv(int64_t(delay) * MillisecondsPerDelayUnit - h, 100, AnimationSpeed);
                            correction = wait;
                        }
                        last = now;
                        Waits.push_back(int32_t(std::min<int64_t>(wait, INT32_MAX)));
                        if (FThreaded) {
                            if (wait > 0 || AnimationSpeed == 0) {
                                // A wake by Stop restarts timing from now with no correction.
                                // Non-positive waits are skipped unless speed is zero, whose -1
                                // waits until woken.
                                if (Wait(wait < 0 ? UINT32_MAX : uint32_t(wait))) {
                                    correction = 0;
                                    last = platform::GetTickCount();
                                }
                            }
                        } else {
                            Wait(uint32_t(std::max<int64_t>(wait, 1)));
                        }
                    }
                    if (Terminated()) break;
                    DoEvent(OnPaint);
                    if (Terminated()) break;
                    // Disposal is 1 for a frame without a control extension; with several, the
                    // last one found sets Disposal and gce.
                    Disposal = 1;
                    const TGIFGraphicControlExtension* gce = nullptr;
                    for (int32_t i = 0; i < frame->Extensions.Count(); ++i) {
                        TGIFExtension* e = frame->Extensions.Items(i);
                        // Only the first loop extension in a run counts, and later passes restart
                        // at its frame. With Loops 2 the count drops after each pass, so two
                        // passes play.
                        if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(e)) {
                            if (!loopSeen) {
                                loopSeen = true;
                                loops = loop->Loops;
                                if ((loop->Loops == 0 || (DrawOptions & goLoopContinously)) && FThreaded) loops = -1;
                                firstFrame = ActiveFrame;
                            }
                        } else if (auto* g = dynamic_cast<TGIFGraphicControlExtension*>(e)) {
                            Disposal = g->Disposal();
                            gce = g;
                        }
                    }
                    if (FThreaded)
                        platform::SynchronizeWithMainThread([this] { DoPaint(); });
                    else
                        DoPaint();
                    PreviousDisposal = Disposal;
                    if (Terminated()) break;
                    // A nonzero delay is raised to ShortestFrameDelay and, only when synchronous,
                    // capped at LongestFrameDelay; zero or no delay uses FallbackFrameDelay,
                    // applied before the next frame.
                    if (gce && gce->Delay() != 0) {
                        delay = std::max<int32_t>(gce->Delay(), ShortestFrameDelay);
                        if (!FThreaded) delay = std::min(delay, LongestFrameDelay);
                    } else {
                        delay = FallbackFrameDelay;
                    }
                    const int32_t shown = ActiveFrame;
                    DoEvent(OnAfterPaint);
                    if (Terminated()) break;
                    // The index advances only if OnAfterPaint left it alone, so a handler can jump
                    // to another frame; an index past the end ends the pass.
                    if (ActiveFrame == shown) ActiveFrame = shown + 1;
                }
                if (loops > 0) --loops;
            } while ((DrawOptions & goAnimate) && (DrawOptions & goLoop));
        }
    } catch (const platform::Exception& e) {
        FTerminated = true;
        FSavedException = std::make_unique<platform::Exception>(e);
    } catch (const std::exception& e) {
        FTerminated = true;
        FSavedException = std::make_unique<platform::Exception>(e.what());
    }
    ActiveFrame = -1;
    // The end event goes out even to a stopped painter.
    if (OnEndPaint) {
        if (FThreaded)
            platform::SynchronizeWithMainThread([this] { OnEndPaint(this); });
        else
            OnEndPaint(this);
    }
}

// Background of the current frame's area, scaled from the logical screen
// into the buffer (which starts at 0, 0).
void TGIFPainter::RestoreBackground(QImage& Target, TGIFSubImage& Frame) {
    if (!Image) return;
    const int sw = std::max<int>(Image->Header.Width, 1), sh = std::max<int>(Image->Header.Height, 1);
    const int w = Rect.width(), h = Rect.height();
    auto area = [&](int ox, int oy) {
        // Scales the frame's screen rectangle to the buffer: with a 100 by 100 screen, a 200 by
        // 200 Rect and a frame at left 10 width 20, the area is x 20 width 40.
        const int l = MulDiv(Frame.Left, w, sw), t = MulDiv(Frame.Top, h, sh);
        const int r = MulDiv(Frame.Left + Frame.Width, w, sw), b = MulDiv(Frame.Top + Frame.Height, h, sh);
        return QRect(ox + l, oy + t, r - l, b - t);
    };
    std::vector<QRect> areas;
    // Tiling a frame smaller than the screen both ways clears its unscaled rectangle at each tile
    // offset, stepping by the screen size.
    if ((DrawOptions & goTile) && Frame.Width < sw && Frame.Height < sh) {
        for (int x = 0; x < w; x += sw)
            for (int y = 0; y < h; y += sh)
                areas.push_back(QRect(x + Frame.Left, y + Frame.Top, Frame.Width, Frame.Height));
    } else {
        areas.push_back(area(0, 0));
    }
    QPainter p(&Target);
    // Source mode replaces pixels including alpha, so a transparent background really clears the
    // area instead of blending over the old frame.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& a : areas) {
        if ((DrawOptions & goTransparent) && BackgroundBitmap)
            p.drawImage(a, *BackgroundBitmap, a);
        else
            p.fillRect(a, BackgroundColor());
    }
}

void TGIFPainter::DoPaint() {
    TGifPicture* image = Image;
    if (!image || ActiveFrame < 0 || ActiveFrame >= image->Images.Count()) return;
    TGIFSubImage& frame = *image->Images[ActiveFrame];
    std::unique_ptr<QPainter> own;
    QPainter* canvas = Canvas;
    if (!canvas) {
        // A cached animation whose starting call has returned: paint into
        // the picture's cache and tell its owner.
        if (!image->Bitmap) return;
        own = std::make_unique<QPainter>(image->Bitmap.get());
        canvas = own.get();
    }
    const bool transparent = (DrawOptions & goTransparent) != 0, tile = (DrawOptions & goTile) != 0;
    if (!BufferBitmap) {
        frame.Draw(*canvas, Rect, transparent, tile);
    } else {
        if ((DrawOptions & goValidateCanvas) && !canvas->isActive()) {
            // The canvas has gone: nothing more to paint on.
            FTerminated = true;
            return;
        }
        QImage* target = nullptr;
        // Disposals up to 2 draw into the buffer; 3 draws over a copy so the buffer keeps its
        // state; any larger value skips the frame.
        if (Disposal <= 2) {
            target = BufferBitmap.get();
        } else if (Disposal == 3) {
            // If the previous frame left the buffer as drawn, a disposal 3 frame goes straight
            // onto the canvas; otherwise it is drawn over a copy of the buffer.
            if (PreviousDisposal <= 1) {
                target = nullptr;
            } else {
                *PreviousBitmap = *BufferBitmap;
                target = PreviousBitmap.get();
            }
        } else {
            return;
        }
        if ((DrawOptions & goClearOnLoop) && ActiveFrame == 0) RestoreBackground(*BufferBitmap, frame);
        if (target) {
            {
                QPainter p(target);
                frame.Draw(p, QRect(0, 0, Rect.width(), Rect.height()), transparent, tile);
            }
            canvas->save();
            canvas->setCompositionMode(QPainter::CompositionMode_Source);
            canvas->drawImage(Rect, *target);
            canvas->restore();
        } else {
            frame.Draw(*canvas, Rect, transparent, tile);
        }
        // Disposal 2 clears the frame's area only after it has been shown, so the next frame
        // starts from background.
        if (Disposal == 2) RestoreBackground(*BufferBitmap, frame);
    }
    FramePainted = true;
    // The owned painter ends first so the cache is complete before the change handler runs.
    if (own) {
        own.reset();
        image->Changed(image);
    }
}

// ---- the picture's painter operations --------------------------------------

TGIFPainter* TGifPicture::StartPainter(TGIFPainter** Reference, QPainter* Canvas, TGIFDrawOptions Options,
                                       const QRect& R) {
    // Clearing first means that on an empty picture, an empty rectangle or an error the caller
    // never keeps a stale painter.
    if (Reference) *Reference = nullptr;
    if (Empty() || R.isEmpty()) return nullptr;
    // A single-frame picture never gets a thread and never animates.
    if (Images.Count() == 1) Options &= TGIFDrawOptions(~(goAsync | goAnimate));
    auto painter = std::make_unique<TGIFPainter>(Reference, Options, R, Canvas, this);
    TGIFPainter* raw = painter.get();
    raw->OnStartPaint = OnStartPaint;
    raw->OnPaint = OnPaint;
    raw->OnAfterPaint = OnAfterPaint;
    raw->OnLoop = OnLoop;
    raw->OnEndPaint = OnEndPaint;
    platform::TLockGuard g(PainterLock);
    Painters.push_back(raw);
    // A threaded painter stays owned by the picture until its CleanUp runs and is returned
    // unstarted; the caller must call Start.
    if (raw->Threaded()) {
        raw->SetThreadPriority(ThreadPriority);
        FOwnedPainters.push_back(std::move(painter));
        if (Reference) *Reference = raw;
        return raw;
    }
    if (Reference) *Reference = raw;
    // A synchronous painter runs its whole animation inside this call under PainterLock and is
    // freed on return, so nullptr is returned even on success; a saved error is rethrown below.
    raw->Execute();
    if (Reference && *Reference == raw) *Reference = nullptr;
    Painters.erase(std::remove(Painters.begin(), Painters.end(), raw), Painters.end());
    if (raw->FSavedException) throw GIFException(raw->FSavedException->Message());
    return nullptr;
}

// Loops until a threaded painter's CleanUp has cleared Painter through the reference; a
// synchronous painter is only marked terminated.
void TGifPicture::StopPainter() {
    for (;;) {
        {
            platform::TLockGuard g(PainterLock);
            if (!Painter) break;
            Painter->Stop();
            if (!Painter->Threaded()) break;
        }
        // The queue is pumped outside the lock; off the main thread this loop only yields until
        // the main thread runs CleanUp.
        if (platform::IsMainThread()) platform::PumpMainThreadQueue();
        std::this_thread::yield();
    }
    FreeBitmap();
}

void TGifPicture::StopPainters() {
    for (;;) {
        {
            platform::TLockGuard g(PainterLock);
            // Painters are stopped newest first, and the loop repeats until every owned threaded
            // painter has been cleaned up.
            for (size_t i = Painters.size(); i-- > 0;) Painters[i]->Stop();
            if (FOwnedPainters.empty()) break;
        }
        // The threads' clean-up runs on the main thread.
        if (platform::IsMainThread()) platform::PumpMainThreadQueue();
        std::this_thread::yield();
    }
    FreeBitmap();
}

}  // namespace imaging
