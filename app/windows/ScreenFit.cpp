#include "app/windows/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace app {

void FitOnScreen(QWidget& w) {
    QScreen* screen = QGuiApplication::screenAt(w.frameGeometry().center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame = w.frameGeometry();
    if (area.contains(frame)) return;
    // The frame's borders and title bar around the client area.
    const int extraW = frame.width() - w.width(), extraH = frame.height() - w.height();
    const int width = std::max(w.minimumWidth(), std::min(w.width(), area.width() - extraW));
    const int height = std::max(w.minimumHeight(), std::min(w.height(), area.height() - extraH));
    if (width != w.width() || height != w.height()) {
        w.resize(width, height);
        frame = w.frameGeometry();
    }
    // A window larger than the area even at its minimum keeps its title bar
    // and left edge on the screen.
    const int left = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int top = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    w.move(left + (w.x() - frame.left()), top + (w.y() - frame.top()));
}

namespace {

class TScreenFit : public QObject {
public:
    explicit TScreenFit(QObject* owner) : QObject(owner) { qApp->installEventFilter(this); }
    ~TScreenFit() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        if (w->isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) && !w->isMaximized() && !w->isFullScreen())
            FitOnScreen(*w);
        return false;
    }
};

}  // namespace

QObject* InstallScreenFit(QObject* owner) { return new TScreenFit(owner); }

}  // namespace app
