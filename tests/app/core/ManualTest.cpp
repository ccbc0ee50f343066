// The short manual that Help > Manual opens: it ships, and every picture and
// link in it leads somewhere.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

TEST(Manual, PicturesAndLinksOfTheManualResolve) {
    // The manual is read from the source tree under data/manual, so the test checks the files that
    // ship, whichever build folder runs it.
    const fs::path dir = fs::path(MARAVEL_SOURCE_DIR) / "data" / "manual";
    std::ifstream in(dir / "index.html", std::ios::binary);
    ASSERT_TRUE(in) << dir;
    std::stringstream ss;
    ss << in.rdbuf();
    // The whole page is read in binary and decoded as UTF-8 in one piece, so the patterns below
    // can match across line breaks.
    const QString html = QString::fromUtf8(ss.str());

    std::set<QString> ids;
    // Only an id with a space before it counts, so each "#name" link below needs a matching id
    // attribute somewhere in the page.
    for (const auto& m : QRegularExpression(" id=\"([^\"]+)\"").globalMatch(html)) ids.insert(m.captured(1));
    int links = 0;
    for (const auto& m : QRegularExpression("href=\"([^\"]+)\"").globalMatch(html)) {
        const QString target = m.captured(1);
        ++links;
        // A link starting with '#' must name a collected id; any other target is taken as a path
        // relative to the manual folder and must exist there.
        if (target.startsWith('#'))
            EXPECT_TRUE(ids.count(target.mid(1))) << target.toStdString();
        else
            EXPECT_TRUE(fs::exists(dir / target.toStdString())) << target.toStdString();
    }
    EXPECT_GT(links, 0);
    int pictures = 0;
    // The pattern only matches when src comes first and width and height follow in that order
    // inside the same tag.
    const QRegularExpression img("<img src=\"([^\"]+)\"[^>]* width=\"(\\d+)\" height=\"(\\d+)\"");
    for (const auto& m : img.globalMatch(html)) {
        const fs::path file = dir / m.captured(1).toStdString();
        ++pictures;
        ASSERT_TRUE(fs::exists(file)) << file;
        // Each picture must stay under 64 KiB (65536 bytes).
        EXPECT_LT(fs::file_size(file), 64u * 1024) << file << ": pictures stay small";
        const QImage picture(QString::fromStdString(file.string()));
        ASSERT_FALSE(picture.isNull()) << file;
        EXPECT_EQ(picture.width(), m.captured(2).toInt()) << file;
        EXPECT_EQ(picture.height(), m.captured(3).toInt()) << file;
    }
    // An img tag that gives no size, or gives it in another order, still counts here but not
    // above, so the two counts differ and the test fails.
    EXPECT_EQ(pictures, static_cast<int>(html.count("<img "))) << "every picture gives its size";
    EXPECT_GT(pictures, 0);
}

}  // namespace
