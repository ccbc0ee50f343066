#pragma once
// The notification-area (tray) icon: picture, tool tip, balloons, and the
// icon's mouse notifications turned into events, with a popup menu on the
// right button.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace imaging {

enum TMouseButton : uint8_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };
// Shift state flags of tray events: only Alt and double click occur.
using TShiftState = uint32_t;
constexpr TShiftState ssAlt = 0x2;
constexpr TShiftState ssDouble = 0x40;

// The message number of the icon's notifications, and the mouse messages.
constexpr uint32_t WM_USER = 0x400;
constexpr uint32_t WM_MOUSEMOVE = 512, WM_LBUTTONDOWN = 513, WM_LBUTTONUP = 514, WM_LBUTTONDBLCLK = 515,
                   WM_RBUTTONDOWN = 516, WM_RBUTTONUP = 517, WM_RBUTTONDBLCLK = 518, WM_MBUTTONDOWN = 519,
                   WM_MBUTTONUP = 520, WM_MBUTTONDBLCLK = 521;

// Commands to the notification area and the fields they carry.
constexpr uint32_t NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2, NIM_SETVERSION = 4;
constexpr uint32_t NIF_MESSAGE = 1, NIF_ICON = 2, NIF_TIP = 4, NIF_INFO = 16;
constexpr uint32_t NIIF_NONE = 0, NIIF_INFO = 1, NIIF_WARNING = 2, NIIF_ERROR = 3;
constexpr uint32_t NOTIFYICON_VERSION = 3;

struct TNotifyIconData {
    uint32_t uID = 0;
    uint32_t uFlags = 0;
    uint32_t uCallbackMessage = 0;
    QIcon hIcon;
    std::string szTip;        // at most 127 characters
    std::string szInfo;       // at most 255
    std::string szInfoTitle;  // at most 63
    uint32_t uTimeoutOrVersion = 0;
    uint32_t dwInfoFlags = 0;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseEvent = std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, TShiftState Shift, int32_t X, int32_t Y)>;

class TSysTray : public QObject {
public:
    explicit TSysTray(QObject* Owner = nullptr);
    ~TSysTray() override;

    // The shown picture (16 x 16); setting it updates the icon at once.
    const QIcon& Icon() const { return FIcon; }
    void SetIcon(const QIcon& Value);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& Value);
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* Value) { FPopupMenu = Value; }

    bool AddTrayIcon();
    bool ModifyTrayIcon();
    bool RemoveTrayIcon();
    // Title is cut to 63 characters and Text to 255.
    void ShowTrayBalloon(const std::string& Title, const std::string& Text, int32_t IconFlags);

    // One notification of the icon (lParam = the mouse message).
    void TrayMessage(uint32_t MouseMessage);

    const TNotifyIconData& NotifyData() const { return FData; }

    TNotifyEvent OnClick;  // never raised
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    // Brings the application to the front (left down, right up).
    std::function<void()> OnBringToFront;

protected:
    // Hands a command to the notification area; returns its success.
    virtual bool NotifyShell(uint32_t Message, const TNotifyIconData& Data);
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
    virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
    virtual void Click();
    virtual void DblClick();
    // Shows the popup menu at (X, Y) in screen coordinates.
    virtual void ShowPopup(int32_t X, int32_t Y);

private:
    void FillData();
    TShiftState TrayShiftState() const;

    QIcon FIcon;
    std::string FHint;
    QMenu* FPopupMenu = nullptr;
    TNotifyIconData FData;
    std::unique_ptr<QSystemTrayIcon> FTrayIcon;
};

}  // namespace imaging
