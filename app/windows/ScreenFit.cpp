#include "app/windows/ScreenFit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>
#include <vector>

namespace app {

namespace {

TFrameMarginsSource& MarginsSource() {
    static TFrameMarginsSource source;
    return source;
}

}  // namespace

QMargins FrameMargins(const QWidget& w) {
    if (const TFrameMarginsSource& source = MarginsSource()) return source(w);
    // The window's own handle asks the window system each time; the
    // widget's frame geometry is only brought up to date by a move.
    if (const QWindow* handle = w.windowHandle()) return handle->frameMargins();
    const QRect frame = w.frameGeometry(), client = w.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void SetFrameMarginsSource(TFrameMarginsSource source) { MarginsSource() = std::move(source); }

void FitOnScreen(QWidget& w) {
    const QMargins m = FrameMargins(w);
    const QRect client = w.geometry();
    const QRect frame = client.marginsAdded(m);
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (area.contains(frame)) return;
    const int extraW = m.left() + m.right(), extraH = m.top() + m.bottom();
    const int width = std::max(w.minimumWidth(), std::min(client.width(), area.width() - extraW));
    const int height = std::max(w.minimumHeight(), std::min(client.height(), area.height() - extraH));
    // A window larger than the area even at its minimum keeps its title bar
    // and left edge on the screen.
    const int frameW = width + extraW, frameH = height + extraH;
    const int left = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frameW));
    const int top = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frameH));
    // The client area is placed (Qt's own idea of the frame may be older
    // than the window system's). A window that keeps its size goes on taking
    // the size its layout asks for, as a moved window does.
    const bool sized = w.testAttribute(Qt::WA_Resized);
    w.setGeometry(left + m.left(), top + m.top(), width, height);
    if (!sized && width == client.width() && height == client.height()) w.setAttribute(Qt::WA_Resized, false);
}

namespace {

// How long after its showing a window is watched for the frame the window
// manager puts around it; a window that gets none (no window manager, a
// frameless window) is left alone after that.
constexpr int FrameWaitMs = 10000;
constexpr int FramePollMs = 50;

class TScreenFit : public QObject {
public:
    explicit TScreenFit(QObject* owner) : QObject(owner) {
        FPoll.setInterval(FramePollMs);
        connect(&FPoll, &QTimer::timeout, this, [this] { CheckAll(); });
        qApp->installEventFilter(this);
    }
    ~TScreenFit() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize) ||
            !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow()) return false;
        if (type == QEvent::Show) {
            FSizes[w] = w->size();
            if (!Fitted(*w)) return false;
            FitOnScreen(*w);
            // Until the window manager has framed the window, the fit took
            // no title bar and borders into account: it is done again once
            // they are known.
            Forget(w);
            if (FrameMargins(*w).isNull() && !(w->windowFlags() & Qt::FramelessWindowHint)) {
                FWaiting.push_back({w, {}});
                FWaiting.back().Since.start();
                FPoll.start();
            }
        } else if (type == QEvent::Hide) {
            FSizes.erase(w);
            Forget(w);
        } else if (type == QEvent::Resize && Grew(*w) && Fitted(*w)) {
            // A window that grows while shown (a group shown, longer texts)
            // is fitted again; one the user moved stays where he put it
            // unless it would now leave the screen.
            FitOnScreen(*w);
            FSizes[w] = w->size();
        } else {
            // The window manager moves a window when it frames it.
            for (size_t i = 0; i < FWaiting.size(); ++i)
                if (FWaiting[i].Window == w) {
                    Check(i);
                    break;
                }
        }
        return false;
    }

private:
    struct TWaiting {
        QPointer<QWidget> Window;
        QElapsedTimer Since;
    };

    static bool Fitted(const QWidget& w) {
        const Qt::WindowType type = w.windowType();
        return (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) && !w.isMaximized() &&
               !w.isFullScreen();
    }
    // Whether shown window w is now larger than when it was last seen, in
    // either direction.
    bool Grew(QWidget& w) {
        if (!w.isVisible()) return false;
        const auto it = FSizes.find(&w);
        const QSize now = w.size();
        if (it == FSizes.end()) {
            FSizes[&w] = now;
            return false;
        }
        const bool grew = now.width() > it->second.width() || now.height() > it->second.height();
        it->second = now;
        return grew;
    }
    void Forget(QWidget* w) {
        FWaiting.erase(std::remove_if(FWaiting.begin(), FWaiting.end(),
                                      [w](const TWaiting& k) { return !k.Window || k.Window == w; }),
                       FWaiting.end());
        if (FWaiting.empty()) FPoll.stop();
    }
    // Fits waiting window i again once its frame is known; it is then no
    // longer watched (the user may move it where he likes).
    void Check(size_t i) {
        QWidget* w = FWaiting[i].Window;
        if (!w || !w->isVisible() || FWaiting[i].Since.elapsed() > FrameWaitMs) {
            FWaiting.erase(FWaiting.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (!FrameMargins(*w).isNull()) {
            FWaiting.erase(FWaiting.begin() + static_cast<std::ptrdiff_t>(i));
            if (Fitted(*w)) FitOnScreen(*w);
        }
        if (FWaiting.empty()) FPoll.stop();
    }
    void CheckAll() {
        for (size_t i = FWaiting.size(); i-- > 0;)
            if (i < FWaiting.size()) Check(i);
    }

    std::vector<TWaiting> FWaiting;
    QTimer FPoll;
    // The size each shown window had when last seen (a window's entry goes
    // when it is hidden).
    std::map<QWidget*, QSize> FSizes;
};

}  // namespace

QObject* InstallScreenFit(QObject* owner) { return new TScreenFit(owner); }

}  // namespace app
