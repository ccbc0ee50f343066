// The program's own pictures in data/images: each one decodes with our codec
// to what libpng reads, at the size the windows expect.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <iterator>

#include "PngTestSupport.h"
#include "imaging/PngImageList.h"
#include "imaging/PngPicture.h"

using namespace imaging;

// The names match the entries the picture tool writes into data/images. Each picture must decode
// to 16 by 16 with pixels equal to what libpng reads from the same bytes. So any encoder or
// decoder change that alters a single pixel fails here, and the failure message names the picture.
TEST(ShippedPictures, EveryPictureDecodesAsLibpngReadsIt) {
    const char* names[] = {"tray-0", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5",
                           "balance-0", "balance-1", "monitor-off", "monitor-on",
                           "options-general", "options-proxy", "options-history", "options-notify", "options-security",
                           "history-type-0", "history-type-1", "check-1", "check-2", "check-3",
                           "row-state-0", "row-state-1", "row-state-2",
                           "button-delete", "button-check", "button-refresh"};
    TPngImageList tray;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The path is built from MARAVEL_SOURCE_DIR, so the files in the source tree are read. A
        // missing file fails the assertion below and stops the test.
        std::ifstream f(std::string(MARAVEL_SOURCE_DIR) + "/data/images/" + name + ".png", std::ios::binary);
        ASSERT_TRUE(f.good());
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        TPngPicture png;
        ASSERT_NO_THROW(png.LoadFromBytes(bytes));
        EXPECT_EQ(png.Width(), 16);
        EXPECT_EQ(png.Height(), 16);
        EXPECT_EQ(png.TransparencyMode(), 2);
        const pngtest::TRGBA ours = pngtest::OurRGBA(png), oracle = pngtest::LibpngRead(bytes);
        EXPECT_EQ(ours.Pixels, oracle.Pixels);
        const QImage img = png.ToImage();
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "corners are transparent";
        // rfind at position 0 matches only names that begin with "tray-". The six tray pictures go
        // into one list, and the count after the loop proves that all six were added.
        if (std::string(name).rfind("tray-", 0) == 0) tray.AddPng(png, name);
    }
    EXPECT_EQ(tray.Count(), 6);
}
