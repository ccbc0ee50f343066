// The notification-area icon over the system tray of the desktop.
#include "imaging/SysTray.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace imaging {

namespace {

// Windows-1252 text to Qt's Unicode.
QString From1252(const std::string& s) {
    // Thirty-two replacement code units, looked up only for bytes 0x80 to 0x9F; every other byte
    // keeps its own value as the code unit.
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    QString out;
    out.reserve(int(s.size()));
    // Bytes are read unsigned so that bytes of 0x80 and above index the table instead of going
    // negative; for example, byte 0x85 reads high[5], while byte 0x41 or 0xE9 becomes the code
    // unit of the same number.
    for (unsigned char c : s) out.append(QChar(c >= 0x80 && c < 0xA0 ? high[c - 0x80] : char16_t(c)));
    return out;
}

// Counts bytes, not characters: a 200-byte hint with n = 127 keeps bytes 0 to 126, and a shorter
// string comes back whole.
std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

constexpr uint32_t TrayFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
// How long a balloon asks to stay; the desktop applies its own minimum.
constexpr int BalloonMilliseconds = 10000;

}  // namespace

// Nothing is shown yet: the Qt tray icon is created by the first command that NotifyShell
// receives, normally from AddTrayIcon.
TSysTray::TSysTray(QObject* Owner) : QObject(Owner) {
    FData.uID = 0;
    FData.uFlags = TrayFlags;
    FData.uCallbackMessage = WM_USER + 1;
}

TSysTray::~TSysTray() {
    // Calls the base's notification; a subclass's override is gone by now.
    TSysTray::RemoveTrayIcon();
}

// Before AddTrayIcon the modify fails because the icon is not visible, so the value is only
// stored; FillData picks it up when the icon is added.
void TSysTray::SetIcon(const QIcon& Value) {
    FIcon = Value;
    ModifyTrayIcon();
}

// An equal hint is ignored, so repeated calls with the same text send no modify.
void TSysTray::SetHint(const std::string& Value) {
    if (Value == FHint) return;
    FHint = Value;
    ModifyTrayIcon();
}

// Empties the balloon fields and restores the flags, so that a modify made after a balloon updates
// the picture and tool tip instead of showing the balloon again.
void TSysTray::FillData() {
    FData.hIcon = FIcon;
    FData.szTip = Cut(FHint, 127);
    FData.szInfo.clear();
    FData.szInfoTitle.clear();
    FData.uFlags = TrayFlags;
}

bool TSysTray::AddTrayIcon() {
    FillData();
    return NotifyShell(NIM_ADD, FData);
}

bool TSysTray::ModifyTrayIcon() {
    FillData();
    return NotifyShell(NIM_MODIFY, FData);
}

// Sends FData as it stands, without FillData.
bool TSysTray::RemoveTrayIcon() { return NotifyShell(NIM_DELETE, FData); }

// Setting only NIF_INFO sends the modify down NotifyShell's balloon branch. The return values are
// ignored, so if the icon is not visible the balloon is dropped without notice.
void TSysTray::ShowTrayBalloon(const std::string& Title, const std::string& Text, int32_t IconFlags) {
    FData.uFlags = NIF_INFO;
    FData.szInfo = Cut(Text, 255);
    FData.uTimeoutOrVersion = 5;
    FData.szInfoTitle = Cut(Title, 63);
    FData.dwInfoFlags = uint32_t(IconFlags);
    NotifyShell(NIM_MODIFY, FData);
    FData.uTimeoutOrVersion = NOTIFYICON_VERSION;
    NotifyShell(NIM_SETVERSION, FData);
    // The balloon text stays in FData until the next FillData.
    FData.uFlags = TrayFlags;
}

// Returns false when no Qt application exists, because QSystemTrayIcon needs one.
bool TSysTray::NotifyShell(uint32_t Message, const TNotifyIconData& Data) {
    if (!QGuiApplication::instance()) return false;
    if (!FTrayIcon) {
        // A delete before any icon exists has nothing to hide, so it creates nothing.
        if (Message == NIM_DELETE) return false;
        FTrayIcon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(FTrayIcon.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Each Qt activation becomes the mouse messages that TrayMessage
                             // expects: a click gives a down and an up, but a double click gives
                             // only the double-click message.
                             switch (reason) {
                                 case QSystemTrayIcon::Trigger:
                                     TrayMessage(WM_LBUTTONDOWN);
                                     TrayMessage(WM_LBUTTONUP);
                                     break;
                                 case QSystemTrayIcon::DoubleClick: TrayMessage(WM_LBUTTONDBLCLK); break;
                                 case QSystemTrayIcon::Context:
                                     TrayMessage(WM_RBUTTONDOWN);
                                     TrayMessage(WM_RBUTTONUP);
                                     break;
                                 case QSystemTrayIcon::MiddleClick:
                                     TrayMessage(WM_MBUTTONDOWN);
                                     TrayMessage(WM_MBUTTONUP);
                                     break;
                                 default: break;
                             }
                         });
    }
    switch (Message) {
        case NIM_ADD:
            // Adding twice fails. After show() the result is whether the desktop has a tray, so
            // the call can return false even though show() ran.
            if (FTrayIcon->isVisible()) return false;
            FTrayIcon->setIcon(Data.hIcon);
            FTrayIcon->setToolTip(From1252(Data.szTip));
            FTrayIcon->show();
            return QSystemTrayIcon::isSystemTrayAvailable();
        case NIM_MODIFY:
            if (!FTrayIcon->isVisible()) return false;
            if (Data.uFlags & NIF_INFO) {
                QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
                // Only the two low bits choose the icon: for example, 0x12 & 3 = 2 gives Warning,
                // and 0 gives NoIcon.
                switch (Data.dwInfoFlags & 3) {
                    case NIIF_INFO: kind = QSystemTrayIcon::Information; break;
                    case NIIF_WARNING: kind = QSystemTrayIcon::Warning; break;
                    case NIIF_ERROR: kind = QSystemTrayIcon::Critical; break;
                    default: break;
                }
                FTrayIcon->showMessage(From1252(Data.szInfoTitle), From1252(Data.szInfo), kind, BalloonMilliseconds);
            } else {
                FTrayIcon->setIcon(Data.hIcon);
                FTrayIcon->setToolTip(From1252(Data.szTip));
            }
            return true;
        case NIM_DELETE: {
            // Reports whether there was anything to remove.
            const bool was = FTrayIcon->isVisible();
            FTrayIcon->hide();
            return was;
        }
        case NIM_SETVERSION: return FTrayIcon->isVisible();
    }
    return false;
}

TShiftState TSysTray::TrayShiftState() const {
    // Alt is the only modifier passed on; Shift and Ctrl are dropped.
    return (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) ? ssAlt : 0;
}

void TSysTray::TrayMessage(uint32_t MouseMessage) {
    // The position is the cursor at the time of handling, in screen coordinates, and each handler
    // below receives it.
    const QPoint p = QCursor::pos();
    const int32_t x = p.x(), y = p.y();
    const TShiftState shift = TrayShiftState();
    switch (MouseMessage) {
        case WM_MOUSEMOVE: MouseMove(shift, x, y); break;
        case WM_LBUTTONDOWN:
            // OnMouseDown runs before OnBringToFront.
            MouseDown(mbLeft, shift, x, y);
            if (OnBringToFront) OnBringToFront();
            break;
        case WM_LBUTTONUP: MouseUp(mbLeft, shift, x, y); break;
        case WM_LBUTTONDBLCLK:
            // A double click raises OnDblClick and then a MouseDown flagged ssDouble, with no
            // matching MouseUp.
            DblClick();
            MouseDown(mbLeft, shift | ssDouble, x, y);
            break;
        case WM_RBUTTONDOWN: MouseDown(mbRight, shift, x, y); break;
        case WM_RBUTTONUP:
            MouseUp(mbRight, shift, x, y);
            if (OnBringToFront) OnBringToFront();
            // The menu opens at the cursor after OnMouseUp and OnBringToFront have run.
            if (FPopupMenu) ShowPopup(x, y);
            break;
        case WM_RBUTTONDBLCLK:
            DblClick();
            MouseDown(mbRight, shift | ssDouble, x, y);
            break;
        case WM_MBUTTONDOWN: MouseDown(mbMiddle, shift, x, y); break;
        case WM_MBUTTONUP: MouseUp(mbMiddle, shift, x, y); break;
        case WM_MBUTTONDBLCLK:
            DblClick();
            MouseDown(mbMiddle, shift | ssDouble, x, y);
            break;
        default: break;
    }
}

// These overridable steps each raise their event only when a handler is assigned.
void TSysTray::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}
void TSysTray::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}
void TSysTray::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}
void TSysTray::Click() {
    if (OnClick) OnClick(this);
}
void TSysTray::DblClick() {
    if (OnDblClick) OnDblClick(this);
}
void TSysTray::ShowPopup(int32_t X, int32_t Y) {
    if (FPopupMenu) FPopupMenu->popup(QPoint(X, Y));
}

}  // namespace imaging
