// GIF pictures on a canvas: frame placement and transparency, animation with
// its delays and disposal (synchronous and on a painter thread), colour
// reduction, and optimisation that leaves every shown picture as it was.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "imaging/GifPicture.h"
#include "platform/MainThreadQueue.h"
#include "tests/imaging/GifTestSupport.h"

using namespace imaging;

namespace {

// Appends a frame that the picture's image list owns, keeps a raw pointer to return, then sizes it
// to r and sets every raster entry to fill. A disposal below zero adds no graphic control
// extension, so delay and transparent are then ignored. A transparent value below zero leaves the
// control opaque. Example: AddFrame(g, QRect(0, 0, 2, 2), 1, 2, 0) gives four entries of index 1
// with disposal 2 and delay 0.
TGIFSubImage* AddFrame(TGifPicture& g, QRect r, uint8_t fill, int disposal = -1, int delay = 0, int transparent = -1) {
    auto f = std::make_unique<TGIFSubImage>(&g);
    TGIFSubImage* raw = f.get();
    g.Images.Add(std::move(f));
    raw->SetBounds(r.left(), r.top(), r.width(), r.height());
    // Filled after SetBounds, which sizes Data to width times height: the tests show an 8 x 1
    // frame holding eight entries.
    std::fill(raw->Data.begin(), raw->Data.end(), fill);
    if (disposal >= 0) {
        auto gce = std::make_unique<TGIFGraphicControlExtension>(raw);
        gce->SetDisposal(uint8_t(disposal));
        gce->SetDelay(uint16_t(delay));
        // The control is kept by raw pointer because gce is empty once it has been moved into the
        // extension list.
        TGIFGraphicControlExtension* gc = gce.get();
        raw->Extensions.Add(std::move(gce));
        if (transparent >= 0) {
            gc->SetTransparentColorIndex(uint8_t(transparent));
            gc->SetTransparent(true);
        }
    }
    return raw;
}

// Screen 4 x 4, table red, blue, green, yellow; background entry yellow.
// Frame 0: all red, leave in place, delay 1. Frame 1: blue top-left 2 x 2,
// restore to background, delay 0. Frame 2: green bottom-right, no control.
void ThreeFrames(TGifPicture& g) {
    for (TColor c : {RGBColor(255, 0, 0), RGBColor(0, 0, 255), RGBColor(0, 255, 0), RGBColor(255, 255, 0)})
        g.Header.ColorMap.Add(c);
    g.Header.Width = g.Header.Height = 4;
    g.Header.BackgroundColorIndex = 3;
    AddFrame(g, QRect(0, 0, 4, 4), 0, 1, 1);
    AddFrame(g, QRect(0, 0, 2, 2), 1, 2, 0);
    AddFrame(g, QRect(2, 2, 2, 2), 2);
}

// Forces alpha to full, so comparisons with qRgb, which is always opaque, look at colour only; a
// pixel 0x00FF0000 compares equal to qRgb(255, 0, 0).
QRgb At(const QImage& i, int x, int y) { return i.pixel(x, y) | 0xFF000000u; }

}  // namespace

TEST(GifRendering, FramesArePlacedScaledAndDrawnThroughTheirMask) {
    TGifPicture g;
    g.Header.ColorMap.Add(RGBColor(255, 0, 0));
    g.Header.ColorMap.Add(RGBColor(0, 0, 255));
    g.Header.Width = g.Header.Height = 100;
    // Index 1 fills the frame and index 0 is the transparent index, so nothing is see-through
    // until one pixel is set to 0 below.
    TGIFSubImage* f = AddFrame(g, QRect(10, 10, 30, 30), 1, 1, 0, 0);
    f->SetPixels(0, 0, 0);  // one transparent pixel
    g.DrawOptions = goTransparent;
    // The canvas is twice the picture's 100 x 100, so the frame at (10, 10) of size 30 covers
    // canvas pixels 20 to 79 on each axis, and each frame pixel becomes 2 x 2.
    QImage canvas(200, 200, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
    }
    // Column 19 lies just left of the scaled frame, so the white background shows.
    EXPECT_EQ(At(canvas, 19, 30), qRgb(255, 255, 255));
    EXPECT_EQ(At(canvas, 20, 20), qRgb(255, 255, 255));  // the transparent pixel, stretched
    // Canvas x 22 is frame pixel (1, 0), just past the stretched transparent one.
    EXPECT_EQ(At(canvas, 22, 20), qRgb(0, 0, 255));
    EXPECT_EQ(At(canvas, 79, 79), qRgb(0, 0, 255));
    // (80, 80) is the first canvas pixel past the frame's bottom-right corner.
    EXPECT_EQ(At(canvas, 80, 80), qRgb(255, 255, 255));

    // A transparent index that no pixel uses gives no mask: drawn opaque.
    f->SetPixels(0, 0, 1);
    // Index 0 no longer appears in the raster once its only pixel became 1.
    EXPECT_FALSE(f->HasMask());
}

TEST(GifAnimation, SynchronousPainterKeepsDelaysAndDisposal) {
    TGifPicture g;
    ThreeFrames(g);
    // Without goAsync, Draw plays every frame before it returns, so the vectors below are complete
    // when they are checked.
    g.DrawOptions = goAnimate | goDirectDraw;
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    std::vector<QImage> shown;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<int32_t> waits;
    // OnPaint stamps a time for each frame, and the gaps between stamps are checked against the
    // waits at the end.
    g.OnPaint = [&](const void*) { times.push_back(std::chrono::steady_clock::now()); };
    g.OnAfterPaint = [&](const void*) { shown.push_back(canvas.copy()); };
    // Waits are copied from the painter passed as sender; waits[i] is the wait before frame i, as
    // the time checks compare it with the gap between paints i - 1 and i.
    g.OnEndPaint = [&](const void* p) { waits = static_cast<const TGIFPainter*>(p)->Waits; };
    {
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
    }
    ASSERT_EQ(shown.size(), 3u);
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), green = qRgb(0, 255, 0), yellow = qRgb(255, 255, 0);
    EXPECT_EQ(At(shown[0], 0, 0), red);
    EXPECT_EQ(At(shown[1], 0, 0), blue);
    // Frame 1 covers only the top-left 2 x 2, so the bottom-right still shows frame 0.
    EXPECT_EQ(At(shown[1], 3, 3), red);
    EXPECT_EQ(At(shown[2], 0, 0), yellow);  // frame 1 went back to the background
    EXPECT_EQ(At(shown[2], 3, 3), green);
    // Column 3 of row 0 lies outside both later frames and keeps frame 0's red.
    EXPECT_EQ(At(shown[2], 3, 0), red);
    // Delay 1 is shown for 3 units, delay 0 for 10 units, 12 ms each.
    // The painter takes half of the time it overslept off the next wait.
    ASSERT_EQ(waits.size(), 3u);
    // Frame 0's delay 1 allows at most 3 units of 12 ms, that is 36 ms; even after the oversleep
    // correction the wait must stay above one unit.
    EXPECT_LE(waits[1], 36);
    EXPECT_GT(waits[1], 12);
    // Frame 1's delay 0 counts as 10 units, so 120 ms at most.
    EXPECT_LE(waits[2], 120);
    EXPECT_GT(waits[2], 36);
    // The painter counts whole milliseconds of its tick clock: an interval
    // may come out up to one tick short of its wait.
    EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(waits[2] - 1));
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(waits[1] - 1));
}

TEST(GifAnimation, ThreadedPainterPlaysIntoTheCacheAndStopsAtOnce) {
    TGifPicture g;
    ThreeFrames(g);
    // With goAsync and no goDirectDraw, Draw only shows the cached first frame, and a painter
    // thread plays the rest into the picture's bitmap.
    g.DrawOptions = goAsync | goAnimate;
    int ended = 0, painted = 0;
    g.OnAfterPaint = [&](const void*) { ++painted; };
    g.OnEndPaint = [&](const void*) { ++ended; };
    QImage canvas(8, 8, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
    }
    // The 8 x 8 canvas is the 4 x 4 picture scaled by two, so (7, 7) is picture pixel (3, 3),
    // which is red only in frame 0.
    EXPECT_EQ(At(canvas, 7, 7), qRgb(255, 0, 0));  // the first frame, from the cache
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Pumps the main-thread queue until the picture drops its painter. The 10-second deadline
    // makes a hung painter fail the checks instead of blocking the run.
    while (g.Painter && std::chrono::steady_clock::now() < deadline) {
        platform::PumpMainThreadQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(painted, 3);
    EXPECT_EQ(ended, 1);
    ASSERT_NE(g.Bitmap, nullptr);
    // The bitmap ends on the last composition: frame 1 went back to the yellow background and
    // frame 2 is green.
    EXPECT_EQ(At(*g.Bitmap, 0, 0), qRgb(255, 255, 0));
    EXPECT_EQ(At(*g.Bitmap, 3, 3), qRgb(0, 255, 0));

    // A painter inside a 12-second delay ends as soon as it is stopped.
    g.Images[1]->GraphicControlExtension->SetDelay(1000);
    g.Images[0]->GraphicControlExtension->SetDelay(1000);
    // The cached bitmap is dropped before drawing again, and the check below then expects a new
    // painter.
    g.FreeBitmap();
    {
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
    }
    ASSERT_NE(g.Painter, nullptr);
    const auto start = std::chrono::steady_clock::now();
    g.StopPainter();
    // Two seconds is far below the 12-second wait, so the stop must break off the wait rather than
    // sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(g.Painter, nullptr);
}

// A painter thread runs at its picture's priority: the scheduling class and
// nice value the system reports for it while it paints.
TEST(GifAnimation, PainterThreadsRunAtThePicturesPriority) {
    EXPECT_EQ(TGifPicture().ThreadPriority, tpNormal);
    struct TCase {
        TThreadPriority Priority;
        int Policy, Nice;
    };
    // Each case pairs a priority with the scheduling class and nice value the system should report
    // for it.
    for (const TCase& c : {TCase{tpLowest, SCHED_OTHER, 10}, TCase{tpIdle, SCHED_IDLE, 19}}) {
        TGifPicture g;
        ThreeFrames(g);
        g.DrawOptions = goAsync | goAnimate;
        g.ThreadPriority = c.Priority;
        // Starting values that neither call can return, so a handler that never ran fails the
        // comparisons: sched_getscheduler gives -1 on error, and nice values lie between -20 and
        // 19.
        int policy = -2, nice = -100, painted = 0;
        g.OnAfterPaint = [&](const void* sender) {
            const auto* painter = static_cast<const TGIFPainter*>(sender);
            ASSERT_NE(painter->ThreadId(), 0);
            // Read on the first paint only, while the thread is surely running.
            if (painted++ == 0) {
                policy = sched_getscheduler(painter->ThreadId());
                // getpriority can return -1 as a real nice value, so errno is cleared to tell that
                // result from an error.
                errno = 0;
                nice = getpriority(PRIO_PROCESS, id_t(painter->ThreadId()));
            }
        };
        QImage canvas(4, 4, QImage::Format_ARGB32);
        {
            QPainter p(&canvas);
            g.Draw(p, canvas.rect());
        }
        ASSERT_NE(g.Painter, nullptr);
        EXPECT_EQ(g.Painter->ThreadPriority(), c.Priority);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g.Painter && std::chrono::steady_clock::now() < deadline) {
            platform::PumpMainThreadQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(painted, 3);
        EXPECT_EQ(policy, c.Policy) << "priority " << int(c.Priority);
        EXPECT_EQ(nice, c.Nice) << "priority " << int(c.Priority);
    }

    // While it runs, a painter's priority changes at once (stopping sets it
    // back to normal this way; raising it needs a privileged process).
    TGifPicture g;
    ThreeFrames(g);
    // A 12-second first delay keeps the thread alive while its nice value is read and changed.
    g.Images[0]->GraphicControlExtension->SetDelay(1000);
    g.DrawOptions = goAsync | goAnimate;
    g.ThreadPriority = tpLower;
    QImage canvas(4, 4, QImage::Format_ARGB32);
    {
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
    }
    ASSERT_NE(g.Painter, nullptr);
    const int32_t tid = g.Painter->ThreadId();
    ASSERT_NE(tid, 0);
    // tpLower shows as nice 5.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(tid)), 5);
    g.Painter->SetThreadPriority(tpLowest);
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(tid)), 10);
    // Lowering a nice value needs privilege, so the step back to normal is checked only as root.
    if (geteuid() == 0) {
        g.Painter->SetThreadPriority(tpNormal);
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(tid)), 0);
    }
    g.StopPainter();
    EXPECT_EQ(g.Painter, nullptr);
}

TEST(GifReduction, LookupsDitherersAndMethods) {
    TNetscapeColorLookup web;
    uint8_t r, g, b;
    struct {
        uint8_t R, G, B;
        int Index;
    } cases[] = {{255, 0, 0, 180}, {47, 47, 47, 0}, {48, 48, 48, 43}};
    for (const auto& c : cases) EXPECT_EQ(web.Lookup(c.R, c.G, c.B, r, g, b), c.Index);
    TMonochromeLookup mono;
    // The monochrome lookup splits grey at 128: 127 maps to index 0 and 128 to index 1.
    EXPECT_EQ(mono.Lookup(127, 127, 127, r, g, b), 0);
    EXPECT_EQ(mono.Lookup(128, 128, 128, r, g, b), 1);

    QImage grey(32, 32, QImage::Format_RGB888);
    grey.fill(qRgb(128, 128, 128));
    // With 10 as the second argument, no image comes back.
    EXPECT_TRUE(ReduceBitmapColors(grey, 10, 0, 8, {}).isNull());
    const QImage nearest = ReduceBitmapColors(grey, 4, 0, 8, {});
    const QImage floyd = ReduceBitmapColors(grey, 4, 1, 8, {});
    auto ones = [](const QImage& i) {
        int n = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x) n += i.pixelIndex(x, y);
        return n;
    };
    // Plain mapping turns every grey-128 pixel into index 1, so the 1024 indexes sum to 1024.
    // Dithering, with 1 as the third argument, spreads the error so that about half are 1: 512,
    // give or take 32.
    EXPECT_EQ(ones(nearest), 32 * 32);
    EXPECT_NEAR(ones(floyd), 32 * 32 / 2, 32);
    // Every dither value from 0 to 6 must produce an image when the second argument is 7 and 3
    // bits are asked for.
    for (int mode = 0; mode <= 6; ++mode) EXPECT_FALSE(ReduceBitmapColors(grey, 7, mode, 3, {}).isNull()) << mode;

    // A picture of 300 colours: refused unreduced, a 216-colour frame with
    // the default reduction.
    QImage many(300, 1, QImage::Format_RGB888);
    // x below 256 gives (x, 0, 7) and x from 256 to 299 gives (x - 256, 100, 7), which makes 300
    // distinct colours.
    for (int x = 0; x < 300; ++x) many.setPixel(x, 0, qRgb(x % 256, x / 256 * 100, 7));
    TGifPicture pic;
    // Reduction 0 keeps the colours as they are, so 300 of them cannot fit a 256-entry table.
    pic.ColorReduction = 0;
    try {
        pic.Add(many);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }
    TGifPicture reduced;
    reduced.Add(many);
    const std::vector<uint8_t>& px = reduced.Images[0]->Data;
    // The default reduction caps the frame at 216 colours, so no index reaches 216, while the
    // picture keeps its 300-pixel width.
    EXPECT_LT(*std::max_element(px.begin(), px.end()), 216);
    EXPECT_EQ(reduced.Width(), 300);
}

namespace {

// What a synchronous painter shows after each frame, consecutive repeats
// folded into one.
std::vector<QImage> Played(TGifPicture& g) {
    // A huge speed makes each wait negligible, and goTransparent draws each frame through its
    // mask.
    g.DrawOptions = goAnimate | goDirectDraw | goTransparent;
    g.AnimationSpeed = 1000000;
    QImage canvas(g.Width(), g.Height(), QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    std::vector<QImage> shown;
    g.OnAfterPaint = [&](const void*) {
        // Pictures equal to the last one kept are skipped. A frame that changes nothing therefore
        // leaves no entry, and optimisation may drop such frames without changing the sequence.
        if (shown.empty() || shown.back() != canvas) shown.push_back(canvas.copy());
    };
    QPainter p(&canvas);
    g.Draw(p, canvas.rect());
    return shown;
}

}  // namespace

TEST(GifOptimize, EveryShownPictureStaysTheSame) {
    const uint32_t seed = 31;
    // A fixed seed makes every round reproducible, and it is printed with each failure.
    std::mt19937 rng(seed);
    for (int round = 0; round < 12; ++round) {
        giftest::TGifSpec s;
        // Screens are 8 to 31 pixels a side, global tables hold 2 to 4 bits, and each round has 2
        // to 5 frames.
        s.Width = 8 + int(rng() % 24), s.Height = 8 + int(rng() % 24), s.GlobalBits = 2 + int(rng() % 3);
        const int frames = 2 + int(rng() % 4);
        for (int i = 0; i < frames; ++i) {
            giftest::TFrameSpec f = giftest::PlacedFrame(rng, s.Width, s.Height);
            // A third of the frames get an 8-entry local table and three quarters get a control
            // block with a random disposal; half use index 1 as transparent.
            f.LocalBits = rng() % 3 == 0 ? 3 : 0;
            f.Gce = rng() % 4 != 0;
            f.Disposal = int(rng() % 4);
            f.Transparent = rng() % 2 ? 1 : -1;
            s.Frames.push_back(f);
        }
        s.Loops = 0;
        s.Comment = "optimise me";
        giftest::Randomize(s, rng);
        const std::string file = giftest::GiflibWrite(s, rng);
        TGifPicture before, after;
        // Both pictures read the same bytes, so any difference in the played sequence comes from
        // Optimize.
        before.LoadFromBytes(file);
        after.LoadFromBytes(file);
        after.Optimize(ooCrop | ooMerge | ooCleanup | ooColorMap, 0);
        const std::vector<QImage> a = Played(before), b = Played(after);
        ASSERT_EQ(a.size(), b.size()) << "seed " << seed << " round " << round;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == b[i]) << "seed " << seed << " round " << round << " picture " << i;
        // The optimised picture still reads the same in giflib.
        giftest::TDecoded theirs;
        EXPECT_TRUE(giftest::GiflibRead(after.SaveToBytes(), theirs));
    }
}

TEST(GifOptimize, TablesTransparencyAndExtensions) {
    // A local table with entries used 0, 5 and 3 times becomes the two used
    // entries, most used first, and the raster is remapped.
    TGifPicture g;
    g.Header.Width = g.Header.Height = 8;
    // Eight pixels of index 2 at first. Five are then set to 1, which leaves index 0 unused, index
    // 1 used five times and index 2 three times.
    TGIFSubImage* f = AddFrame(g, QRect(0, 0, 8, 1), 2);
    for (TColor c : {RGBColor(1, 1, 1), RGBColor(2, 2, 2), RGBColor(3, 3, 3)}) f->ColorMap.Add(c);
    for (int x = 0; x < 5; ++x) f->SetPixels(x, 0, 1);
    EXPECT_TRUE(f->ColorMap.Optimize());
    EXPECT_EQ(f->ColorMap.Count, 2);
    EXPECT_EQ(f->ColorMap.Colors(0), RGBColor(2, 2, 2));
    // Old index 1 becomes 0, and old index 2 becomes 1.
    EXPECT_EQ(f->Data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 1, 1}));

    // A single-frame picture loses its loop, comment and a plain control.
    TGifPicture one;
    one.LoadFromBytes(std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19) +
                      std::string("!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19) + std::string("!\xfe\x01x\x00", 5) +
                      std::string("!\xf9\x04\x04\x05\x00\x00\x00", 8) +
                      std::string(",\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03\x44\x02\x05\x00;", 17));
    ASSERT_EQ(one.Images[0]->Extensions.Count(), 3);
    one.Optimize(ooCleanup, 0);
    EXPECT_EQ(one.Images[0]->Extensions.Count(), 0);

    TGifPicture empty;
    int progress = 0;
    empty.OnProgress = [&](const void*, TProgressStage, int32_t, bool, const QRect&, const std::string&) { ++progress; };
    // Every option bit set on an empty picture reports no progress at all.
    empty.Optimize(0xFF, 0);
    EXPECT_EQ(progress, 0);
    try {
        one.Optimize(ooReduceColors, 9);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Invalid reduction method");
    }
}

TEST(GifAnimation, SpeedRestartsAndRestoreToPrevious) {
    // Speed 200 halves every wait.
    {
        TGifPicture g;
        ThreeFrames(g);
        g.DrawOptions = goAnimate | goDirectDraw;
        // Speed 200 halves the waits, so frame 1's 120 ms becomes 60 ms at most.
        g.AnimationSpeed = 200;
        std::vector<int32_t> waits;
        g.OnEndPaint = [&](const void* p) { waits = static_cast<const TGIFPainter*>(p)->Waits; };
        QImage canvas(4, 4, QImage::Format_ARGB32);
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
        ASSERT_EQ(waits.size(), 3u);
        EXPECT_LE(waits[2], 60);
        EXPECT_GT(waits[2], 30);
    }
    // An after-paint handler that goes back to frame 0 restarts the run.
    {
        TGifPicture g;
        ThreeFrames(g);
        g.DrawOptions = goAnimate | goDirectDraw;
        g.AnimationSpeed = 1000000;
        std::vector<int> order;
        bool restarted = false;
        g.OnAfterPaint = [&](const void* sender) {
            auto* painter = static_cast<TGIFPainter*>(const_cast<void*>(sender));
            order.push_back(painter->ActiveFrame);
            // Only the first visit to frame 1 rewinds, so the run is 0, 1, then 0, 1, 2, and then
            // it ends.
            if (painter->ActiveFrame == 1 && !restarted) {
                restarted = true;
                painter->ActiveFrame = 0;
            }
        };
        QImage canvas(4, 4, QImage::Format_ARGB32);
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
        EXPECT_EQ(order, (std::vector<int>{0, 1, 0, 1, 2}));
    }
    // Restore to previous after a frame left in place: painted straight on
    // the canvas, the composition below it stays, so the next frame shows
    // what lay under it.
    {
        TGifPicture g;
        for (TColor c : {RGBColor(255, 0, 0), RGBColor(0, 0, 255), RGBColor(0, 255, 0)}) g.Header.ColorMap.Add(c);
        g.Header.Width = g.Header.Height = 4;
        AddFrame(g, QRect(0, 0, 4, 4), 0, 1, 1);
        // Disposal 3 is on the blue frame; frames 0 and 2 stay in place.
        AddFrame(g, QRect(0, 0, 2, 2), 1, 3, 1);
        AddFrame(g, QRect(2, 2, 2, 2), 2, 1, 1);
        g.DrawOptions = goAnimate | goDirectDraw;
        g.AnimationSpeed = 1000000;
        QImage canvas(4, 4, QImage::Format_ARGB32);
        std::vector<QImage> shown;
        g.OnAfterPaint = [&](const void*) { shown.push_back(canvas.copy()); };
        QPainter p(&canvas);
        g.Draw(p, canvas.rect());
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(At(shown[1], 0, 0), qRgb(0, 0, 255));
        // Frame 1's corner returns to the red of frame 0 beneath it before frame 2 paints.
        EXPECT_EQ(At(shown[2], 0, 0), qRgb(255, 0, 0));
        EXPECT_EQ(At(shown[2], 3, 3), qRgb(0, 255, 0));
    }
}

TEST(GifAnimation, ThreadedLoopWithoutEndRunsUntilStopped) {
    TGifPicture g;
    ThreeFrames(g);
    // Loop count 0 on the first frame, together with goLoop, asks for endless looping. Speed 1000
    // shortens the waits tenfold, by the same rule that makes 200 halve them.
    auto loop = std::make_unique<TGIFAppExtNSLoop>(g.Images[0]);
    loop->Loops = 0;
    g.Images[0]->Extensions.Add(std::move(loop));
    g.DrawOptions = goAsync | goAnimate | goLoop | goDirectDraw;
    g.AnimationSpeed = 1000;
    QImage canvas(4, 4, QImage::Format_ARGB32);
    QPainter p(&canvas);
    int painted = 0, loops = 0;
    g.OnAfterPaint = [&](const void*) { ++painted; };
    g.OnLoop = [&](const void*) { ++loops; };
    g.Draw(p, canvas.rect());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ten paints of a three-frame picture span more than three passes, which is why at least three
    // loop events are expected.
    while (painted < 10 && std::chrono::steady_clock::now() < deadline) {
        platform::PumpMainThreadQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(painted, 10);
    EXPECT_GE(loops, 3);
    // The painter is still running after ten paints, because the loop never ends by itself.
    ASSERT_NE(g.Painter, nullptr);
    g.StopPainter();
    EXPECT_EQ(g.Painter, nullptr);
}

TEST(GifConversion, TransparentPicturesBecomeTransparentFramesWhenTheTableHasRoom) {
    QImage see(4, 1, QImage::Format_ARGB32);
    see.setPixel(0, 0, qRgba(255, 0, 0, 255));
    // Both fully transparent pixels must land on the one transparent index, whatever their RGB
    // values.
    see.setPixel(1, 0, qRgba(0, 0, 0, 0));
    see.setPixel(2, 0, qRgba(0, 255, 0, 255));
    see.setPixel(3, 0, qRgba(9, 9, 9, 0));
    TGifPicture g;
    g.ColorReduction = 0;
    g.Add(see);
    TGIFSubImage* f = g.Images[0];
    ASSERT_TRUE(f->Transparent);
    const uint8_t t = f->TransparentIndex();
    EXPECT_EQ(f->Data[1], t);
    EXPECT_EQ(f->Data[3], t);
    EXPECT_NE(f->Data[0], t);
    EXPECT_EQ(f->ActiveColorMap().Colors(f->Data[2]), RGBColor(0, 255, 0));

    // A table already holding 256 colours has no room: the frame stays opaque.
    QImage full(256, 1, QImage::Format_ARGB32);
    // Reds (x, 0, 0), with pixel 0 fully transparent. All 256 distinct colours fill the table and
    // leave no entry for transparency.
    for (int x = 0; x < 256; ++x) full.setPixel(x, 0, qRgba(x, 0, 0, x == 0 ? 0 : 255));
    TGifPicture h;
    h.ColorReduction = 0;
    h.Add(full);
    EXPECT_FALSE(h.Images[0]->Transparent);
    EXPECT_EQ(h.Images[0]->ColorMap.Count, 256);
}
