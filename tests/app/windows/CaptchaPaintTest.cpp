// The registration window's captcha control draws its picture stretched into
// the whole control, not a copy at the picture's own size.
#include <QCoreApplication>
#include <QPixmap>

#include "app/windows/UnitNew.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

// A 2 x 1 GIF: a red pixel, then a blue one.
std::string RedBlueGif() {
    const unsigned char bytes[] = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,  // screen, 2-entry table
                                   0xFF, 0, 0, 0, 0, 0xFF,                                // red, blue
                                   ',', 0, 0, 0, 0, 2, 0, 1, 0, 0,                        // the frame
                                   2, 2, 0x44, 0x0A, 0,                                   // clear, 0, 1, end
                                   ';'};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

class CaptchaControl : public apptest::WindowsTest {};

}  // namespace

TEST_F(CaptchaControl, DrawsThePictureStretchedOverTheWholeControl) {
    CreateWindows();
    FormNew->ShowCaptcha(RedBlueGif());
    ASSERT_FALSE(FormNew->Picture.Empty()) << FormNew->ImageTuring->text().toStdString();
    EXPECT_TRUE(FormNew->ButtonRegister->isEnabled());
    // The control takes the whole panel it stands in, as the window lays
    // it out.
    FormNew->show();
    QCoreApplication::processEvents();
    const QSize size = FormNew->ImageTuring->size();
    EXPECT_EQ(FormNew->ImageTuring->geometry(), FormNew->PanelTuring->rect());
    ASSERT_GE(size.width(), 240);
    ASSERT_GE(size.height(), 60);
    QImage shot(size, QImage::Format_ARGB32);
    shot.fill(Qt::white);
    FormNew->ImageTuring->render(&shot);
    FormNew->hide();
    // Each source pixel covers half the control, corners included.
    const int w = size.width(), h = size.height(), half = w / 2;
    for (QPoint p : {QPoint(0, 0), QPoint(half / 2, h / 2), QPoint(half - 1, h - 1)})
        EXPECT_EQ(shot.pixel(p) | 0xFF000000u, qRgb(255, 0, 0)) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(w - half, 0), QPoint(w - half / 2, h / 2), QPoint(w - 1, h - 1)})
        EXPECT_EQ(shot.pixel(p) | 0xFF000000u, qRgb(0, 0, 255)) << p.x() << "," << p.y();

    // Without a picture the control shows why, as text.
    FormNew->ShowCaptcha("GIF89a");
    EXPECT_TRUE(FormNew->Picture.Empty());
    EXPECT_FALSE(FormNew->ImageTuring->text().isEmpty());
}
