// The image list, the glyph button with its layout, the check-state tree and
// the tray icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <vector>

#include "PngTestSupport.h"
#include "imaging/PngButtonFunctions.h"
#include "imaging/PngImageList.h"
#include "imaging/PngSpeedButton.h"
#include "imaging/StateTreeView.h"
#include "imaging/SysTray.h"

using namespace imaging;
using namespace pngtest;

namespace {

// Builds a picture of one colour by passing a filled ARGB image through GraphicToPng; the picture
// is returned by value, copied out of the unique_ptr that owns it.
TPngPicture Solid(int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    std::unique_ptr<TPngPicture> png;
    GraphicToPng(img, png);
    return *png;
}

}  // namespace

// ---- image list --------------------------------------------------------------------

TEST(PngImageList, DisabledLookIsRebuiltWhenTheOptionsChange) {
    TPngImageList list;
    int changes = 0;
    list.OnChange = [&] { ++changes; };
    // AddPng returns the index of the new item (0 for the first) and fires OnChange once.
    EXPECT_EQ(list.AddPng(Solid(16, 16, qRgba(200, 100, 0, 255))), 0);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(qAlpha(list.GetImage(0).pixel(3, 3)), 255);

    list.SetEnabledImages(false);
    EXPECT_EQ(changes, 2);
    // With default options the disabled look halves the alpha, so an opaque pixel drops to 128.
    EXPECT_EQ(qAlpha(list.GetImage(0).pixel(3, 3)), 128) << "blended disabled look";
    // Only the grayscale bit is set, so the disabled pixel comes out grey (red equals green) at
    // full alpha, without the half-alpha blend.
    list.SetPngOptions(PngOptionBit(pngGrayscaleOnDisabled));
    const QRgb grey = list.GetImage(0).pixel(3, 3);
    EXPECT_EQ(qRed(grey), qGreen(grey));
    EXPECT_EQ(qAlpha(grey), 255);
    list.SetPngOptions(0);
    // With no option bits set, the disabled look is the original colour unchanged.
    EXPECT_EQ(list.GetImage(0).pixel(3, 3), qRgba(200, 100, 0, 255));
    list.SetPngOptions(0);
    // Four changes so far: the add, the switch to disabled, the grayscale options and the options
    // set to 0; the repeated 0 adds none.
    EXPECT_EQ(changes, 4) << "writing the same options is no change";

    // Drawing through the list keeps the unaltered picture when enabled.
    list.SetPngOptions(PngOptionBit(pngBlendOnDisabled));
    QImage target(16, 16, QImage::Format_ARGB32);
    target.fill(qRgb(0, 0, 0));
    {
        QPainter p(&target);
        // Drawing with enabled set puts the original opaque colour over the black target.
        list.DoDraw(0, p, 0, 0, true);
    }
    EXPECT_EQ(target.pixel(5, 5), qRgb(200, 100, 0));
    {
        QPainter p(&target);
        list.DoDraw(7, p, 0, 0, true);  // no such item: nothing
    }
    // The pixel still holds the colour from the earlier draw.
    EXPECT_EQ(target.pixel(5, 5), qRgb(200, 100, 0));
}

TEST(PngImageList, EditingOperationsKeepCollectionAndIconsInStep) {
    TPngImageList list;
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (QRgb c : colours) list.AddPng(Solid(16, 16, c));
    // The mask drops alpha so only RGB is compared.
    auto colourAt = [&](int i) { return list.GetImage(i).pixel(0, 0) & 0xFFFFFF; };
    // Moving item 0 to index 2 turns red, green, blue into green, blue, red.
    list.Move(0, 2);
    EXPECT_EQ(colourAt(0), colours[1] & 0xFFFFFF);
    EXPECT_EQ(colourAt(2), colours[0] & 0xFFFFFF);
    list.Delete(-1);
    // Indices -1 and 3 are out of range and are ignored, so the count stays at 3.
    list.Delete(3);
    EXPECT_EQ(list.Count(), 3);
    // Deleting blue at index 1 leaves green, red, so red is now at index 1.
    list.Delete(1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(colourAt(1), colours[0] & 0xFFFFFF);

    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(7, 8, 9));
    QImage mask(16, 16, QImage::Format_RGB32);
    mask.fill(qRgb(255, 255, 255));
    mask.setPixel(0, 0, qRgb(0, 0, 0));
    // The mask's black pixel at (0,0) makes that pixel transparent, while its white pixels stay
    // opaque.
    list.Insert(0, &image, &mask);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(qAlpha(list.GetImage(0).pixel(0, 0)), 0) << "black mask pixel";
    EXPECT_EQ(qAlpha(list.GetImage(0).pixel(1, 0)), 255) << "white mask pixel";
    // Every pixel of colour 7, 8, 9 becomes transparent, so (1,0), opaque before, now has alpha 0.
    list.ReplaceMasked(0, &image, RGBColor(7, 8, 9));
    EXPECT_EQ(qAlpha(list.GetImage(0).pixel(1, 0)), 0);
    // Adding with no image returns -1 and adds nothing.
    EXPECT_EQ(list.Add(nullptr, nullptr), -1);

    // Items without a picture make no icon.
    list.PngImages().Add(false);
    EXPECT_EQ(list.PngImages().Count(), 4);
    // The picture collection has four items but the list still has three icons.
    EXPECT_EQ(list.Count(), 3);

    TPngImageList other;
    other.AddImages(list);
    EXPECT_EQ(other.Count(), 3);
    // The copy holds three icons, and its last icon matches the source pixel for pixel at (0,0).
    EXPECT_EQ(other.GetImage(2).pixel(0, 0), list.GetImage(2).pixel(0, 0));

    // Changing the width clears both the pictures and the icons.
    list.SetWidth(24);
    EXPECT_EQ(list.PngImages().Count(), 0) << "resizing empties the list";
    EXPECT_EQ(list.Count(), 0);
}

// ---- button ------------------------------------------------------------------------

TEST(PngButtonLayout, PlacesGlyphAndCaption) {
    const QFont font = QApplication::font();
    const QFontMetrics fm(font);
    const TPngPicture glyph = Solid(16, 16, qRgb(1, 2, 3));
    // The caption's width and height come from the application font, so the expected positions
    // follow whatever font the platform supplies.
    const int tw = fm.boundingRect(QRect(0, 0, 100, 0), Qt::AlignLeft | Qt::TextSingleLine, "Go").width();
    const int th = fm.boundingRect(QRect(0, 0, 100, 0), Qt::AlignLeft | Qt::TextSingleLine, "Go").height();
    struct TCase {
        const char* Name;
        QString Caption;
        TButtonLayout Layout;
        int Margin, Spacing;
        uint32_t Flags;
        bool Down;
        QPoint Glyph, Text;
    };
    // The client is 100 × 30 and the glyph 16 × 16, so a vertically centred glyph sits at y = (30
    // − 16) / 2 = 7.
    const QRect client(0, 0, 100, 30);
    // Worked cases. No caption: glyph x = (100 − 16) / 2 = 42 and text at (58, 15). Glyph right
    // with margin 5: glyph x = 100 − 5 − 16 = 79, and the text ends 4 pixels before it at 75.
    // DT_RIGHT mirrors the left layout into that same result. Pressed: both points shift by (1,
    // 1). Spacing -1: the caption is centred in the room left after the glyph.
    const TCase cases[] = {
        {"no caption centres the glyph", "", blGlyphLeft, -1, 4, 0, false, QPoint(42, 7), QPoint(58, 15)},
        {"glyph left of the caption", "Go", blGlyphLeft, -1, 4, 0, false, QPoint((100 - (16 + 4 + tw)) / 2, 7),
         QPoint((100 - (16 + 4 + tw)) / 2 + 20, (30 - th) / 2)},
        {"glyph right with a margin", "Go", blGlyphRight, 5, 4, 0, false, QPoint(79, 7), QPoint(75 - tw, (30 - th) / 2)},
        {"right-to-left swaps the sides", "Go", blGlyphLeft, 5, 4, DT_RIGHT, false, QPoint(79, 7),
         QPoint(75 - tw, (30 - th) / 2)},
        {"pressed moves both by one pixel", "", blGlyphLeft, -1, 4, 0, true, QPoint(43, 8), QPoint(59, 16)},
        {"spacing -1 spreads the room", "Go", blGlyphLeft, 2, -1, 0, false, QPoint(2, 7),
         QPoint(2 + 16 + (100 - 2 - 16 - tw) / 2, (30 - th) / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QPoint text, glyphPos;
        // Results come back through the text and glyphPos out-parameters.
        LayoutGlyphAndCaption(fm, &glyph, client, c.Flags, text, glyphPos, c.Spacing, c.Margin, c.Layout, c.Caption,
                              c.Down, false);
        EXPECT_EQ(glyphPos, c.Glyph);
        EXPECT_EQ(text, c.Text);
    }
    QPoint text, glyphPos;
    // In a 40 × 100 client with a top layout and no caption, the glyph centres at ((40 − 16) / 2,
    // (100 − 16) / 2) = (12, 42).
    LayoutGlyphAndCaption(fm, &glyph, QRect(0, 0, 40, 100), 0, text, glyphPos, 4, -1, blGlyphTop, "", false, false);
    EXPECT_EQ(glyphPos, QPoint(12, 42));
}

TEST(PngSpeedButton, DrawsItsGlyphHalfTransparentWhenDisabled) {
    QWidget parent;
    // A white window background lets a half-transparent glyph show up as a lighter colour.
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, qRgb(255, 255, 255));
    parent.setPalette(pal);
    TPngSpeedButton button(&parent);
    button.resize(40, 30);
    const TPngPicture glyph = Solid(16, 16, qRgb(0, 0, 200));
    button.SetPngImage(&glyph);
    parent.resize(40, 30);
    parent.show();
    // Samples the grabbed parent at the middle of the 16 × 16 glyph, in the parent's coordinates.
    auto centre = [&] {
        const QImage shot = parent.grab().toImage();
        return shot.pixel(button.pos() + button.GlyphPos() + QPoint(8, 8));
    };
    const QRgb enabled = centre();
    EXPECT_EQ(enabled & 0xFFFFFF, qRgb(0, 0, 200) & 0xFFFFFF);
    button.setEnabled(false);
    const QRgb disabled = centre();
    // The red channel rises from 0 toward white's 255 but stays below 200, so the glyph is blended
    // rather than hidden.
    EXPECT_GT(qRed(disabled), 60) << "background shows through";
    EXPECT_LT(qRed(disabled), 200);
    // With options cleared, the disabled button draws the glyph unaltered.
    button.SetPngOptions(0);
    EXPECT_EQ(centre() & 0xFFFFFF, qRgb(0, 0, 200) & 0xFFFFFF);
    int clicks = 0;
    QObject::connect(&button, &QToolButton::clicked, [&] { ++clicks; });
    button.setEnabled(true);
    button.click();
    EXPECT_EQ(clicks, 1);
}

TEST(PngSpeedButton, GammaIsDroppedFromColourGlyphsAndListImagesFillOnlyAnEmptyGlyph) {
    TPngPicture withGamma;
    // A 1 × 1 PNG of colour type 2 at 8 bits, carrying a gAMA chunk, built from raw chunks.
    withGamma.LoadFromBytes(Signature() + Ihdr(1, 1, 8, 2) + Chunk("gAMA", BE32(45455)) +
                            Chunk("IDAT", Deflate(std::string("\0\1\2\3", 4))) + Chunk("IEND", ""));
    TPngSpeedButton button;
    button.SetPngImage(&withGamma);
    EXPECT_EQ(button.PngImage().FindChunk<TChunkgAMA>(), nullptr);
    // The button's glyph lacks gAMA while the source keeps it, so the button strips the chunk from
    // its own copy only.
    EXPECT_NE(withGamma.FindChunk<TChunkgAMA>(), nullptr);

    TPngImageList list;
    list.AddPng(Solid(8, 8, qRgb(9, 9, 9)));
    TPngSpeedButton fromList;
    fromList.SetImageFromList(&list, 1);
    // Index 1 is past the single list item, so the glyph stays empty.
    EXPECT_TRUE(fromList.PngImage().Empty()) << "index beyond the list";
    fromList.SetImageFromList(&list, 0);
    EXPECT_EQ(fromList.PngImage().Width(), 8);
    button.SetImageFromList(&list, 0);
    // A button that already has a glyph keeps it: the width stays 1 instead of the list's 8.
    EXPECT_EQ(button.PngImage().Width(), 1) << "an own glyph is kept";
}

// ---- check-state tree --------------------------------------------------------------

namespace {
// Seven nodes, all starting in state 1; -1 becomes the ignored state and recursion is switched on
// after the nodes are built.
struct TTree {
    TStateTreeView View;
    TTreeNode *Root, *A, *A1, *A2, *A3, *B, *B1;
    TTree() {
        Root = View.AddChild(nullptr, "root", 1);
        A = View.AddChild(Root, "a", 1);
        A1 = View.AddChild(A, "a1", 1);
        A2 = View.AddChild(A, "a2", 1);
        A3 = View.AddChild(A, "a3", 1);
        B = View.AddChild(Root, "b", 1);
        B1 = View.AddChild(B, "b1", 1);
        View.SetStateIgnore(-1);
        View.SetStateRecursion(true);
    }
    // States are returned in the fixed order root, a, a1, a2, a3, b, b1 to match the expected
    // vectors.
    std::vector<int> States() const {
        return {View.StateIndex(Root), View.StateIndex(A),  View.StateIndex(A1), View.StateIndex(A2),
                View.StateIndex(A3),   View.StateIndex(B), View.StateIndex(B1)};
    }
};
}  // namespace

TEST(StateTreeView, ChangesSpreadDownAndParentsShowAllNoneOrSome) {
    TTree t;
    t.View.SetStateIndex(t.A, 2);
    // State 1 is unchecked, 2 checked and 3 partly checked. Checking A checks its three children;
    // Root, with A checked and B unchecked, becomes 3.
    EXPECT_EQ(t.States(), (std::vector<int>{3, 2, 2, 2, 2, 1, 1}));
    t.View.SetStateIndex(t.A1, 1);
    // One unchecked child makes A partly checked; Root stays 3.
    EXPECT_EQ(t.States(), (std::vector<int>{3, 3, 1, 2, 2, 1, 1}));
    t.View.SetStateIndex(t.A2, 1);
    t.View.SetStateIndex(t.A3, 1);
    EXPECT_EQ(t.States(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1})) << "last checked child unchecked";
    t.View.SetStateIndex(t.Root, 2);
    // Checking Root spreads 2 to every node.
    EXPECT_EQ(t.States(), (std::vector<int>{2, 2, 2, 2, 2, 2, 2}));
}

TEST(StateTreeView, NodesInTheIgnoredStateNeitherTakeNorPassChanges) {
    TTree t;
    // Recursion is off while the ignored states are set, so nothing else changes.
    t.View.SetStateRecursion(false);
    t.View.SetStateIndex(t.A2, -1);
    t.View.SetStateIndex(t.B, -1);
    t.View.SetStateRecursion(true);
    t.View.SetStateIndex(t.Root, 2);
    // A2 and B keep -1, and B1 stays 1 because B neither takes the change nor passes it down.
    EXPECT_EQ(t.States(), (std::vector<int>{2, 2, 2, -1, 2, -1, 1}));
    // Recomputed, a parent counts a stateless child as unchecked.
    t.View.SetStateIndex(t.A1, 2);
    // A1 and A3 are checked and ignored A2 counts as unchecked, so A is 3.
    EXPECT_EQ(t.View.StateIndex(t.A), 3);
    t.View.SetStateIndex(t.A3, 1);
    t.View.SetStateIndex(t.A1, 1);
    EXPECT_EQ(t.View.StateIndex(t.A), 1);
    // A's children now count as all unchecked, so A is 1; Root sees A at 1 and ignored B as
    // unchecked, so Root is 1 too.
    EXPECT_EQ(t.View.StateIndex(t.Root), 1);
    EXPECT_EQ(t.View.StateIndex(t.A2), -1);
}

namespace {
// Three state pictures of 13 x 13 in one colour each (red unchecked, green
// checked, blue partly checked); none for state 0.
std::vector<QPixmap> StatePictures() {
    // Index 0 is an empty pixmap, so states 1 to 3 index their pictures directly.
    std::vector<QPixmap> p(1);
    for (QColor c : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)}) {
        QPixmap m(13, 13);
        m.fill(c);
        p.push_back(m);
    }
    return p;
}
}  // namespace

// Clicks on the state picture, drawn as the style's check box or as the
// view's own state pictures.
TEST(StateTreeView, ClickingTheStatePictureTogglesAndGreyBecomesUnchecked) {
  for (bool pictures : {false, true}) {
    SCOPED_TRACE(pictures ? "state pictures" : "check boxes");
    TTree t;
    if (pictures) t.View.SetStateImages(StatePictures());
    t.View.resize(300, 300);
    t.View.expandAll();
    t.View.show();
    // Checking A1 leaves A partly checked before the clicks.
    t.View.SetStateIndex(t.A1, 2);
    ASSERT_EQ(t.View.StateIndex(t.A), 3);
    // Sends a press and a release at the centre of the state icon, with viewport-local and global
    // positions.
    auto click = [&](TTreeNode* node) {
        const QRect r = t.View.StateIconRect(node);
        ASSERT_FALSE(r.isEmpty());
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(r.center()), t.View.viewport()->mapToGlobal(QPointF(r.center())),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t.View.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(r.center()),
                            t.View.viewport()->mapToGlobal(QPointF(r.center())), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(t.View.viewport(), &release);
    };
    click(t.A);
    // Clicking partly checked A unchecks it and its children, and Root follows to 1.
    EXPECT_EQ(t.States(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
    click(t.B1);
    EXPECT_EQ(t.View.StateIndex(t.B1), 2);
    EXPECT_EQ(t.View.StateIndex(t.B), 2);
    // B1 is B's only child, so B becomes checked and Root partly checked.
    EXPECT_EQ(t.View.StateIndex(t.Root), 3);
    click(t.B1);
    EXPECT_EQ(t.View.StateIndex(t.B1), 1);
    // A click on the text does not toggle.
    const QRect text = t.View.visualItemRect(t.A2);
    // The press lands near the right end of A2's text, away from its state icon.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(text.right() - 2, text.center().y()),
                      t.View.viewport()->mapToGlobal(QPointF(text.right() - 2, text.center().y())), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t.View.viewport(), &press);
    EXPECT_EQ(t.View.StateIndex(t.A2), 1);
  }
}


// With state pictures each node shows the picture of its state where the
// style's check box would be, and no check box is drawn.
TEST(StateTreeView, StatePicturesAreDrawnForEachState) {
    TTree t;
    t.View.SetStateImages(StatePictures());
    t.View.resize(300, 300);
    t.View.expandAll();
    t.View.show();
    t.View.SetStateIndex(t.A1, 2);
    // Pending events are processed so the new states are painted before the grab.
    QApplication::processEvents();
    const QImage shot = t.View.viewport()->grab().toImage();
    const struct {
        TTreeNode* Node;
        QColor Colour;
    } cases[] = {{t.A1, QColor(0, 255, 0)}, {t.A, QColor(0, 0, 255)}, {t.B1, QColor(255, 0, 0)}, {t.Root, QColor(0, 0, 255)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node->text(0).toStdString());
        const QRect r = t.View.StateIconRect(c.Node);
        EXPECT_EQ(r.size(), QSize(13, 13));
        // The icon centre is scaled by the device pixel ratio because the grabbed image is in
        // device pixels.
        EXPECT_EQ(QColor(shot.pixel(r.center() * shot.devicePixelRatio())), c.Colour);
        // No CheckStateRole data means the view draws its own picture instead of the style's check
        // box.
        EXPECT_FALSE(c.Node->data(0, Qt::CheckStateRole).isValid()) << "no check box of the style";
    }
    // A node without a state shows no picture.
    t.View.SetStateRecursion(false);
    // Recursion is off, so only B1 loses its state.
    t.View.SetStateIndex(t.B1, -1);
    EXPECT_TRUE(t.View.StateIconRect(t.B1).isEmpty());
}

TEST(StateTreeView, StateStreamRoundTripsAndStopsARunAtTheIgnoredState) {
    TTree t;
    t.View.SetStateIndex(t.A1, 2);
    t.View.SetStateIndex(t.B, 2);
    const std::string saved = t.View.SaveStatesToBytes();
    // Writes each value as four little-endian bytes, the layout the saved stream uses.
    auto le = [](std::initializer_list<int32_t> v) {
        std::string s;
        for (int32_t x : v)
            for (int i = 0; i < 4; ++i) s += char(uint32_t(x) >> (8 * i));
        return s;
    };
    // In tree order, checking A1 makes A and Root partly checked, and checking B spreads 2 to B1.
    EXPECT_EQ(saved, le({3, 3, 2, 1, 1, 2, 2}));

    TTree u;
    u.View.LoadStatesFromBytes(saved);
    EXPECT_EQ(u.States(), t.States());

    // A node in the ignored state ends its run: its children and later
    // siblings are not written.
    t.View.SetStateRecursion(false);
    t.View.SetStateIndex(t.A2, -1);
    // A2's -1 ends the run of A's children, so A3 is not written; the last two values are B and
    // B1.
    EXPECT_EQ(t.View.SaveStatesToBytes(), le({3, 3, 2, -1, 2, 2}));
    TTree w;
    w.View.SetStateRecursion(false);
    w.View.LoadStatesFromBytes(le({3, 3, 2, -1, 2, 2}));
    // The loaded -1 is not applied to A2, and A3, missing from the stream, keeps its built state
    // 1.
    EXPECT_EQ(w.States(), (std::vector<int>{3, 3, 2, 1, 1, 2, 2}));
    // A short stream stops quietly.
    TTree s;
    // Six bytes hold one whole value and two bytes of the next; loading stops there and A keeps
    // state 1.
    s.View.LoadStatesFromBytes(le({1, 2}).substr(0, 6));
    EXPECT_EQ(s.View.StateIndex(s.A), 1);
}

TEST(StateTreeView, SwitchingRecursionOnMakesTheTreeConsistent) {
    TStateTreeView view;
    // State 0 is the ignored state in this tree, while -1 here is an ordinary stored value.
    view.SetStateIgnore(0);
    TTreeNode* root = view.AddChild(nullptr, "r", 2);
    TTreeNode* c1 = view.AddChild(root, "c1", 1);
    TTreeNode* other = view.AddChild(nullptr, "o", -1);
    TTreeNode* o1 = view.AddChild(other, "o1", -1);
    TTreeNode* skip = view.AddChild(other, "s", 0);
    TTreeNode* s1 = view.AddChild(skip, "s1", -1);
    view.SetStateRecursion(true);
    // Turning recursion on spreads Root's 2 to c1 and gives Other and O1 the state 1. Skip stays
    // 0, being ignored, and its child s1 keeps -1 because an ignored node passes nothing down.
    EXPECT_EQ(view.StateIndex(c1), 2);
    EXPECT_EQ(view.StateIndex(other), 1);
    EXPECT_EQ(view.StateIndex(o1), 1);
    EXPECT_EQ(view.StateIndex(skip), 0);
    EXPECT_EQ(view.StateIndex(s1), -1);
    TTreeNode* a0 = view.AddChild(other, "a0", 1);
    // Sorting by text puts a0 before o1 and s.
    view.SortChildren(other);
    EXPECT_EQ(other->child(0), a0);
    EXPECT_EQ(other->child(1), o1);
    EXPECT_EQ(other->child(2), skip);
}

// ---- tray icon ---------------------------------------------------------------------

namespace {
// One shell request as the tray sent it: the message and a copy of its data.
struct TCall {
    uint32_t Message;
    TNotifyIconData Data;
};
// Overrides the shell call and the popup so each request and event is recorded instead of reaching
// a desktop tray.
class TRecordingTray : public TSysTray {
public:
    std::vector<TCall> Calls;
    std::vector<std::string> Events;
    int Popups = 0;

    TRecordingTray() {
        OnDblClick = [this](QObject*) { Events.push_back("dblclick"); };
        OnClick = [this](QObject*) { Events.push_back("click"); };
        OnMouseDown = [this](QObject*, TMouseButton b, TShiftState s, int32_t, int32_t) {
            // Down events record the button number and whether the shift state carries ssDouble.
            Events.push_back("down " + std::to_string(b) + ((s & ssDouble) ? " double" : ""));
        };
        OnMouseUp = [this](QObject*, TMouseButton b, TShiftState, int32_t, int32_t) {
            Events.push_back("up " + std::to_string(b));
        };
        OnMouseMove = [this](QObject*, TShiftState, int32_t, int32_t) { Events.push_back("move"); };
        OnBringToFront = [this] { Events.push_back("front"); };
    }

protected:
    bool NotifyShell(uint32_t Message, const TNotifyIconData& Data) override {
        Calls.push_back({Message, Data});
        // Reporting success lets the tray go on as if the shell had accepted each call.
        return true;
    }
    void ShowPopup(int32_t, int32_t) override { ++Popups; }
};
}  // namespace

TEST(SysTray, TextsAreCutAndTheIconFollowsItsSettings) {
    TRecordingTray tray;
    tray.AddTrayIcon();
    ASSERT_EQ(tray.Calls.size(), 1u);
    EXPECT_EQ(tray.Calls[0].Message, NIM_ADD);
    EXPECT_EQ(tray.Calls[0].Data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    // The tray's notifications come back as message WM_USER + 1.
    EXPECT_EQ(tray.Calls[0].Data.uCallbackMessage, WM_USER + 1);

    tray.SetHint(std::string(200, 'h'));
    ASSERT_EQ(tray.Calls.size(), 2u);
    EXPECT_EQ(tray.Calls[1].Message, NIM_MODIFY);
    // A 200-character hint is cut to 127 characters.
    EXPECT_EQ(tray.Calls[1].Data.szTip, std::string(127, 'h'));
    tray.SetHint(std::string(200, 'h'));
    EXPECT_EQ(tray.Calls.size(), 2u) << "the same hint again makes no call";

    tray.ShowTrayBalloon(std::string(70, 't'), std::string(300, 'x'), NIIF_INFO);
    // A balloon takes two calls: the NIM_MODIFY with the info texts, then NIM_SETVERSION.
    ASSERT_EQ(tray.Calls.size(), 4u);
    const TNotifyIconData& balloon = tray.Calls[2].Data;
    EXPECT_EQ(tray.Calls[2].Message, NIM_MODIFY);
    EXPECT_EQ(balloon.uFlags, NIF_INFO);
    // The title is cut to 63 characters and the text to 255; the timeout is 5.
    EXPECT_EQ(balloon.szInfoTitle, std::string(63, 't'));
    EXPECT_EQ(balloon.szInfo, std::string(255, 'x'));
    EXPECT_EQ(balloon.uTimeoutOrVersion, 5u);
    EXPECT_EQ(balloon.dwInfoFlags, NIIF_INFO);
    EXPECT_EQ(tray.Calls[3].Message, NIM_SETVERSION);
    EXPECT_EQ(tray.Calls[3].Data.uTimeoutOrVersion, NOTIFYICON_VERSION);

    tray.ShowTrayBalloon("", "text only", NIIF_INFO);
    EXPECT_EQ(tray.Calls[4].Data.szInfo, "text only");
    EXPECT_EQ(tray.Calls[4].Data.szInfoTitle, "");

    QPixmap pix(16, 16);
    pix.fill(Qt::red);
    tray.SetIcon(QIcon(pix));
    const TCall& last = tray.Calls.back();
    EXPECT_EQ(last.Message, NIM_MODIFY);
    // Changing the icon after a balloon sends the message, icon and tip flags again and clears the
    // info text.
    EXPECT_EQ(last.Data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP) << "icon changes after a balloon";
    EXPECT_FALSE(last.Data.hIcon.isNull());
    EXPECT_EQ(last.Data.szInfo, "");
    tray.RemoveTrayIcon();
    EXPECT_EQ(tray.Calls.back().Message, NIM_DELETE);
}

TEST(SysTray, MouseNotificationsBecomeEvents) {
    struct TCase {
        uint32_t Message;
        bool WithMenu;
        std::vector<std::string> Events;
        int Popups;
    };
    // Left down and right up also bring the window to front, and right up shows the popup only
    // when a menu is set. Double clicks give dblclick, then a down event marked double. The two
    // other message numbers give no events.
    const TCase cases[] = {
        {WM_LBUTTONDOWN, false, {"down 0", "front"}, 0},
        {WM_LBUTTONUP, false, {"up 0"}, 0},
        {WM_LBUTTONDBLCLK, false, {"dblclick", "down 0 double"}, 0},
        {WM_RBUTTONDOWN, false, {"down 1"}, 0},
        {WM_RBUTTONUP, false, {"up 1", "front"}, 0},
        {WM_RBUTTONUP, true, {"up 1", "front"}, 1},
        {WM_RBUTTONDBLCLK, false, {"dblclick", "down 1 double"}, 0},
        {WM_MBUTTONDOWN, false, {"down 2"}, 0},
        {WM_MBUTTONUP, false, {"up 2"}, 0},
        {WM_MBUTTONDBLCLK, false, {"dblclick", "down 2 double"}, 0},
        {WM_MOUSEMOVE, false, {"move"}, 0},
        {1024, false, {}, 0},
        {1026, false, {}, 0},
    };
    QMenu menu;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // Each case gets a fresh tray so events and popups from earlier cases do not pile up.
        TRecordingTray tray;
        if (c.WithMenu) tray.SetPopupMenu(&menu);
        tray.TrayMessage(c.Message);
        EXPECT_EQ(tray.Events, c.Events);
        EXPECT_EQ(tray.Popups, c.Popups);
    }
}

TEST(SysTray, WorksOverTheDesktopTrayWithoutOne) {
    // Under the offscreen platform there is no tray: the calls fail quietly.
    TSysTray tray;
    QPixmap pix(16, 16);
    pix.fill(Qt::blue);
    tray.SetIcon(QIcon(pix));
    tray.AddTrayIcon();
    tray.ShowTrayBalloon("Maravel", "new rows", NIIF_INFO);
    // After a balloon the stored notify data returns to the message, icon and tip flags.
    EXPECT_EQ(tray.NotifyData().uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP) << "balloon flags do not stay";
    tray.RemoveTrayIcon();
}
