#include "app/windows/WindowOrder.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace app {

void BringToFront(QWidget& w) {
    if (w.isMinimized()) w.setWindowState((w.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w.show();
    w.raise();
    w.activateWindow();
}

namespace {

class TModalAbove : public QObject {
public:
    explicit TModalAbove(QObject* owner) : QObject(owner) { qApp->installEventFilter(this); }
    ~TModalAbove() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow()) return false;
        FLent.erase(std::remove_if(FLent.begin(), FLent.end(), [](const TLent& l) { return !l.Window; }), FLent.end());
        if (type == QEvent::Show) {
            // A window that belongs to a window on top is kept above it by
            // the window manager already. Any other modal window belongs, for
            // this showing, to a window that stays on top: the show event
            // comes before the window is mapped, so the window manager
            // places it above that window (and so above the other tool
            // windows, in their layer). The flag itself is not changed: the
            // window system would make a new native window for it.
            QWindow* handle = w->windowHandle();
            // (A window-modal window blocks the window it belongs to: it
            // keeps it.)
            if (!handle || w->windowModality() != Qt::ApplicationModal || (handle->flags() & Qt::WindowStaysOnTopHint))
                return false;
            QWindow* owner = handle->transientParent();
            if (owner && (owner->flags() & Qt::WindowStaysOnTopHint)) return false;
            QWindow* above = StayingOnTop(w);
            if (!above) return false;
            FLent.push_back({w, owner});
            handle->setTransientParent(above);
        } else {
            const auto it = std::find_if(FLent.begin(), FLent.end(), [w](const TLent& l) { return l.Window == w; });
            if (it == FLent.end()) return false;
            // Shown again, it belongs to its own window.
            if (QWindow* handle = w->windowHandle()) handle->setTransientParent(it->Owner);
            FLent.erase(it);
        }
        return false;
    }

private:
    struct TLent {
        QPointer<QWidget> Window;
        QPointer<QWindow> Owner;  // the window it belongs to otherwise
    };

    // The native window of a shown window that stays on top, other than w
    // (the active one first).
    static QWindow* StayingOnTop(const QWidget* w) {
        QWidget* active = QApplication::activeWindow();
        const auto onTop = [w](const QWidget* o) {
            return o && o != w && o->isVisible() && (o->windowFlags() & Qt::WindowStaysOnTopHint) && o->windowHandle();
        };
        if (onTop(active)) return active->windowHandle();
        for (QWidget* o : QApplication::topLevelWidgets())
            if (onTop(o)) return o->windowHandle();
        return nullptr;
    }

    std::vector<TLent> FLent;
};

}  // namespace

QObject* InstallModalAboveStayOnTop(QObject* owner) { return new TModalAbove(owner); }

}  // namespace app
