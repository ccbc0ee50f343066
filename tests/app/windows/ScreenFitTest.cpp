// Windows fitted onto the screen when the window manager frames them only
// after they are shown, as a real one does: a stand-in frame that appears a
// moment after the showing, around the client area or pushing it aside.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <set>

#include "app/windows/ScreenFit.h"
#include "app/windows/UnitBalanceLimitChecker.h"
#include "app/windows/UnitMassPayment.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class ScreenFitFrame : public apptest::WindowsTest {
protected:
    // The frame of the stand-in window manager: none until it has framed a
    // window.
    const QMargins Frame{4, 26, 4, 4};
    std::set<const QWidget*> Framed;

    void SetUp() override {
        WindowsTest::SetUp();
        SetRequestClientFactory([] { return std::make_unique<apptest::TNoServiceClient>(); });
        SetFrameMarginsSource([this](const QWidget& w) { return Framed.count(&w) ? Frame : QMargins(); });
    }
    void TearDown() override {
        SetFrameMarginsSource({});
        apptest::PumpUntil([] { return RunningRequests() == 0; });
        WindowsTest::TearDown();
        SetRequestClientFactory({});
    }
    QRect FrameOf(const QWidget& w) const { return w.geometry().marginsAdded(Framed.count(&w) ? Frame : QMargins()); }
    static std::string Text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }
};

}  // namespace

// Shown far off the screen (a saved position of a larger screen) or above
// and left of it, each window lands inside before the frame exists; once
// the window manager has framed it, the title bar and borders are inside the
// available area as well. A window that the user moves afterwards stays
// where he put it.
TEST_F(ScreenFitFrame, TitleBarAndBordersEndInsideTheScreenOnceFramed) {
    Settings.SetValue("Left", "50000");
    Settings.SetValue("Top", "40000");
    CreateWindows();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QWidget* Window;
        QPoint At;  // none: where it was made
        bool Pushes;  // the frame goes where the client was and pushes it down and right
    } cases[] = {
        {Main.get(), {}, true},
        {FormBalanceLimitChecker, area.topLeft() - QPoint(300, 200), false},
        {FormBalanceLimitChecker, area.topLeft(), false},
        {FormMassPayment, area.bottomRight(), true},
        {FormMassPayment, area.topLeft(), false},
    };
    for (const auto& c : cases) {
        QWidget& w = *c.Window;
        SCOPED_TRACE(w.objectName().toStdString() + " at " + std::to_string(c.At.x()) + "," + std::to_string(c.At.y()));
        Framed.erase(&w);
        if (!c.At.isNull() || c.Window != Main.get()) w.move(c.At);
        w.show();
        QApplication::processEvents();
        ASSERT_TRUE(area.contains(FrameOf(w))) << "before the frame: " << Text(FrameOf(w));
        const QSize size = w.size();
        // The window manager frames the window.
        Framed.insert(&w);
        if (c.Pushes) w.windowHandle()->setPosition(w.geometry().topLeft() + QPoint(Frame.left(), Frame.top()));
        EXPECT_TRUE(apptest::PumpUntil([&] { return area.contains(FrameOf(w)); }, 3000)) << Text(FrameOf(w));
        EXPECT_EQ(w.size(), size) << "a window that fits keeps its size";
        // The user's own move is his.
        const QPoint mine = area.topLeft() + QPoint(40, 5);  // its title bar above the screen
        w.windowHandle()->setPosition(mine);
        QApplication::processEvents();
        EXPECT_EQ(w.geometry().topLeft(), mine);
        w.hide();
    }
}
