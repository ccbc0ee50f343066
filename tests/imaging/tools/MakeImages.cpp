// Draws the program's own pictures and writes them as PNG files with our
// encoder: make_images <folder>. The files live in data/images.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "imaging/PngFunctions.h"
#include "imaging/PngPicture.h"

namespace {

using TDraw = std::function<void(QPainter&)>;

// Palette shared by the drawings. The gold pair marks the logged-in and holding states in the
// table below, and the grey pair marks the idle or empty ones.
const QColor Gold(212, 160, 23), GoldDark(140, 98, 0), Grey(150, 150, 150), GreyDark(90, 90, 90),
    Green(40, 170, 60), Red(200, 40, 40), Blue(40, 90, 200), Ink(50, 50, 50);

// Draws a 13-pixel disc and a 7-pixel inner ring, both centred on (8, 8) of the 16 by 16 canvas.
// The half-pixel coordinates put the 1-pixel strokes on pixel centres, so antialiasing blurs them
// less.
void Coin(QPainter& p, const QColor& face, const QColor& rim) {
    p.setPen(QPen(rim, 1.2));
    p.setBrush(face);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(rim, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
}

// Draws a 6-pixel badge from 9.5 to 15.5 in the lower right corner. The tray entries draw it after
// the coin, so it covers the rim, and its white pen sets it apart.
void Dot(QPainter& p, const QColor& c) {
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(c);
    p.drawEllipse(QRectF(9.5, 9.5, 6, 6));
}

// State 2 adds a tick and state 3 a grey filled square. Any other state, 1 included, leaves the
// box empty, which is how check-1 is drawn.
void CheckBox(QPainter& p, int state) {
    p.setPen(QPen(GreyDark, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    if (state == 2) {
        p.setPen(QPen(Ink, 2));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
    } else if (state == 3) {
        p.fillRect(QRectF(5, 5, 6, 6), Grey);
    }
}

// One table entry: the file name without folder or extension, and the routine that paints onto the
// prepared transparent canvas.
struct TPicture {
    const char* Name;
    TDraw Draw;
};

// Each entry becomes <folder>/<name>.png. The shipped-pictures test lists the same names and
// counts six tray entries, so adding, removing or renaming an entry needs the matching change
// there.
const TPicture Pictures[] = {
    // Tray: 0 idle logged out, 1 idle logged in, 2/3 busy logged out, 4/5 busy logged in.
    {"tray-0", [](QPainter& p) { Coin(p, Grey, GreyDark); }},
    {"tray-1", [](QPainter& p) { Coin(p, Gold, GoldDark); }},
    {"tray-2", [](QPainter& p) { Coin(p, Grey, GreyDark); Dot(p, GreyDark); }},
    {"tray-3", [](QPainter& p) { Coin(p, Grey, GreyDark); Dot(p, Green); }},
    {"tray-4", [](QPainter& p) { Coin(p, Gold, GoldDark); Dot(p, GreyDark); }},
    {"tray-5", [](QPainter& p) { Coin(p, Gold, GoldDark); Dot(p, Green); }},
    // Balance list: 0 no holding, 1 a holding above 0.
    {"balance-0", [](QPainter& p) {
         p.setPen(QPen(Grey, 1.2));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
     }},
    {"balance-1", [](QPainter& p) { Coin(p, Gold, GoldDark); }},
    // Traffic indicator.
    {"monitor-off", [](QPainter& p) {
         p.setPen(QPen(GreyDark, 1));
         p.setBrush(Grey);
         p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
     }},
    {"monitor-on", [](QPainter& p) {
         p.setPen(QPen(QColor(20, 110, 30), 1));
         p.setBrush(Green);
         p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
     }},
    // Options tree: General, Proxy, History, Notify, Security.
    {"options-general", [](QPainter& p) {
         p.setPen(QPen(Ink, 2));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(4, 4, 8, 8));
         for (int i = 0; i < 8; ++i) {
             const double a = i * M_PI / 4;
             // Draws eight spokes, 45 degrees apart, from radius 4 to radius 7 around (8, 8). For
             // i = 2, a is pi/2, so the spoke runs from (8, 12) to (8, 15).
             p.drawLine(QPointF(8 + 4 * std::cos(a), 8 + 4 * std::sin(a)), QPointF(8 + 7 * std::cos(a), 8 + 7 * std::sin(a)));
         }
     }},
    {"options-proxy", [](QPainter& p) {
         p.setPen(QPen(Blue, 1.5));
         p.setBrush(QColor(200, 220, 255));
         p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
         p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
         p.drawEllipse(QRectF(5, 1.5, 6, 13));
     }},
    {"options-history", [](QPainter& p) {
         p.setPen(QPen(Ink, 1));
         p.setBrush(Qt::white);
         p.drawRect(QRectF(2.5, 1.5, 11, 13));
         // y takes the values 4, 7 and 10, since 13 is past the limit. That gives three lines at
         // 4.5, 7.5 and 10.5, all inside the page rectangle.
         for (int y = 4; y <= 12; y += 3) p.drawLine(QPointF(4.5, y + 0.5), QPointF(11.5, y + 0.5));
     }},
    {"options-notify", [](QPainter& p) {
         QPainterPath bell;
         bell.moveTo(3, 12);
         bell.cubicTo(5, 10, 4, 3, 8, 3);
         bell.cubicTo(12, 3, 11, 10, 13, 12);
         // closeSubpath joins (13, 12) back to (3, 12), which gives the bell its flat lower edge.
         // The clapper is then drawn below with the same pen and brush.
         bell.closeSubpath();
         p.setPen(QPen(GoldDark, 1));
         p.setBrush(Gold);
         p.drawPath(bell);
         p.drawEllipse(QRectF(6.5, 11.5, 3, 3));
     }},
    {"options-security", [](QPainter& p) {
         p.setPen(QPen(Ink, 1.5));
         p.setBrush(Qt::NoBrush);
         // Qt gives arc angles in sixteenths of a degree, counter-clockwise from 3 o'clock. So 0
         // to 180 * 16 is the upper half of the ellipse, the shackle above the body drawn next.
         p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
         p.setBrush(Gold);
         p.setPen(QPen(GoldDark, 1));
         p.drawRect(QRectF(2.5, 6.5, 11, 8));
     }},
    // History filter tree: 0 group, 1 entry kind.
    {"history-type-0", [](QPainter& p) {
         p.setPen(QPen(GoldDark, 1));
         p.setBrush(QColor(240, 200, 90));
         p.drawRect(QRectF(1.5, 4.5, 13, 9));
         p.drawRect(QRectF(1.5, 2.5, 6, 2));
     }},
    {"history-type-1", [](QPainter& p) {
         p.setPen(QPen(Ink, 1));
         p.setBrush(Qt::white);
         p.drawRect(QRectF(3.5, 1.5, 9, 13));
         p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 5.5));
         p.drawLine(QPointF(5.5, 8.5), QPointF(10.5, 8.5));
     }},
    // Check-state pictures of trees: 1 unchecked, 2 checked, 3 partly checked.
    {"check-1", [](QPainter& p) { CheckBox(p, 1); }},
    {"check-2", [](QPainter& p) { CheckBox(p, 2); }},
    {"check-3", [](QPainter& p) { CheckBox(p, 3); }},
    // Row states: 0 not processed, 1 successful, 2 failed.
    {"row-state-0", [](QPainter& p) {
         p.setPen(QPen(Grey, 1.5));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(3, 3, 10, 10));
     }},
    {"row-state-1", [](QPainter& p) {
         p.setPen(QPen(Green, 2.2));
         p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
     }},
    {"row-state-2", [](QPainter& p) {
         p.setPen(QPen(Red, 2.2));
         p.drawLine(QPointF(4, 4), QPointF(12, 12));
         p.drawLine(QPointF(12, 4), QPointF(4, 12));
     }},
    // Buttons: delete account, check payee, refresh captcha.
    {"button-delete", [](QPainter& p) {
         p.setPen(QPen(Red, 2.5));
         p.drawLine(QPointF(4, 4), QPointF(12, 12));
         p.drawLine(QPointF(12, 4), QPointF(4, 12));
     }},
    {"button-check", [](QPainter& p) {
         p.setPen(QPen(Blue, 2));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QRectF(2, 2, 8, 8));
         p.drawLine(QPointF(9, 9), QPointF(14, 14));
     }},
    {"button-refresh", [](QPainter& p) {
         p.setPen(QPen(Green, 2));
         p.setBrush(Qt::NoBrush);
         // The arc starts at 30 degrees and sweeps 290 degrees, ending at 320. That leaves a
         // 40-degree gap around 3 o'clock, and the arrow head polygon is drawn at the upper right.
         p.drawArc(QRectF(3, 3, 10, 10), 30 * 16, 290 * 16);
         p.setBrush(Green);
         p.setPen(Qt::NoPen);
         p.drawPolygon(QPolygonF({QPointF(10, 1.5), QPointF(14.5, 4.5), QPointF(10, 7)}));
     }},
};

}  // namespace

// Expects the output folder as the only argument. Without it, the program prints usage and returns
// 2 before any Qt object exists.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // The GUI application object is created before the loop, so Qt's GUI layer is set up before
    // any image is painted.
    QGuiApplication app(argc, argv);
    for (const auto& pic : Pictures) {
        QImage img(16, 16, QImage::Format_ARGB32);
        // Because the canvas starts fully transparent, every pixel the drawing leaves alone keeps
        // alpha 0. This includes the corner at (0, 0), which the shipped-pictures test checks.
        img.fill(Qt::transparent);
        {
            // The painter lives in its own block so it is destroyed, and painting is finished,
            // before img is converted.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            pic.Draw(p);
        }
        std::unique_ptr<imaging::TPngPicture> png;
        // png is empty until GraphicToPng sets it; the lines below dereference it to set encoding
        // options before saving.
        imaging::GraphicToPng(img, png);
        png->Filters = 0x1F;
        png->CompressionLevel = 9;
        const std::string path = std::string(argv[1]) + "/" + pic.Name + ".png";
        // Writes to folder/name.png for each entry in table order, and prints each path after the
        // file is saved.
        png->SaveToFile(path);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
