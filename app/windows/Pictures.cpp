#include "app/windows/Pictures.h"

#include <QPainter>

namespace app {

namespace {

const QColor Gold(212, 175, 55);
const QColor GoldEdge(150, 115, 20);
const QColor Grey(170, 170, 170);
const QColor GreyEdge(110, 110, 110);

// A coin: filled circle with an edge.
void DrawCoin(QPainter& p, const QRectF& r, const QColor& fill, const QColor& edge) {
    p.setPen(QPen(edge, r.width() / 12.0));
    p.setBrush(fill);
    p.drawEllipse(r.adjusted(r.width() / 16, r.height() / 16, -r.width() / 16, -r.height() / 16));
}

QPixmap Blank(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

}  // namespace

QPixmap ProductPicture(int size) {
    QPixmap pm = Blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    DrawCoin(p, QRectF(size * 0.25, 0, size * 0.75, size * 0.75), Grey, GreyEdge);
    DrawCoin(p, QRectF(0, size * 0.25, size * 0.75, size * 0.75), Gold, GoldEdge);
    return pm;
}

QPixmap StatePicture(int index) {
    QPixmap pm = Blank(16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 1)
        DrawCoin(p, QRectF(2, 2, 12, 12), Gold, GoldEdge);
    else
        DrawCoin(p, QRectF(4, 4, 8, 8), Qt::white, GreyEdge);
    return pm;
}

QPixmap MonitorPicture(bool on) {
    QPixmap pm = Blank(16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(on ? QColor(40, 200, 60) : QColor(90, 110, 90));
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    return pm;
}

QIcon TrayPicture(int index) {
    const bool loggedIn = index == 1 || index >= 4;
    const bool lit = index == 3 || index == 5;
    QPixmap pm = Blank(32);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (loggedIn)
        DrawCoin(p, QRectF(2, 2, 28, 28), Gold, GoldEdge);
    else
        DrawCoin(p, QRectF(2, 2, 28, 28), Grey, GreyEdge);
    if (lit) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 200, 60));
        p.drawEllipse(QRectF(18, 18, 12, 12));
    }
    return QIcon(pm);
}

}  // namespace app
