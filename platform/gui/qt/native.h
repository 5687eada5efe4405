#pragma once
// What stands behind the layer's classes on Qt. Internal to platform/gui/qt.

#include "platform/shared/layer.h"

#include <QBasicTimer>
#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QMenu;
class QMessageBox;

struct NativeWidget {
    explicit NativeWidget(QWidget* w) : widget(w) {}
    ~NativeWidget() { delete widget.data(); }  // already gone when its parent went first
    NativeWidget(const NativeWidget&) = delete;
    NativeWidget& operator=(const NativeWidget&) = delete;
    QPointer<QWidget> widget;
};

struct NativeMenu {
    ~NativeMenu();
    QPointer<QMenu> menu;
};

namespace qtlayer {
class StatusNotifier;
}

struct NativeTray {
    explicit NativeTray(TTrayIcon* owner);
    ~NativeTray();
    // A StatusNotifier host shows the icon where the session has one; the
    // XEmbed icon stands in while none does, never both at once.
    void Show();
    void Hide();
    void ShowXEmbed(bool show);
    // The icon's own mouse, as the window system reports it.
    void Released(TMouseButton button, int x, int y) { owner->MouseUp(button, x, y); }
    void DoubleClicked() { owner->DoubleClick(); }
    QIcon Picture() const;

    TTrayIcon* owner;
    QPointer<QSystemTrayIcon> icon;  // the XEmbed icon, made once needed
    std::unique_ptr<qtlayer::StatusNotifier> notifier;
    bool visible = false;
    bool shown = false;  // Show() has reached the window system
};

// The Qt window behind a form.
//
// The program places a form by its outer rectangle, frame included. The
// window manager draws the frame, so its size is known only once it has
// framed the window (at the first mapping, or when a frame is switched on);
// until the window shows the rectangle the program asked for, the form holds
// it and places the window again as soon as the frame's size is known.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TCustomForm* form);
    TCustomForm* Form() const { return form_; }
    QEventLoop* modalLoop = nullptr;  // set while the form is shown modally

    QRect Outer() const { return outer_; }
    void PlaceOuter(const QRect& outer);
    // Places the window by the outer rectangle it has, and holds that until
    // the frame is known: after a placement, at a mapping, and when a frame
    // is switched on or off (the outer rectangle stays, the client area
    // changes inside it).
    void KeepOuter();
    // The frame's size: nothing without a frame; the window manager's word
    // once it has framed the window (`reported`), the usual frame before.
    QMargins FrameMargins(bool* reported = nullptr) const;
    // The window manager has changed the frame, or reported where the window is.
    void WindowSystemMoved();
    // The size hints the border style asks for: the size the window keeps,
    // unless its frame is sizeable.
    void KeepSizeHints();
    // The shape the program gives the window, in its outer rectangle (as the
    // program measures it, frame included); none: the whole window. Given
    // while a handler runs, it waits until the handler's place and size have
    // gone out: a compositor that gets a shape before the size goes on
    // drawing the window at the size the shape came with (mutter does).
    void SetShape(std::optional<QRegion> shape, bool afterPlace);
    void ApplyPendingShape();
    // Runs the close handler, and closes the window unless it refused;
    // whether it closed. Also while a close runs already (its report waits,
    // and the session ends meanwhile), which QWidget::close() would drop.
    bool RunClose();
    bool Closing() const { return closing_ > 0; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void MouseButton(const TMouseEvent& handler, QMouseEvent* e);
    // The window manager's size hints: none (empty sizes) or the size the
    // window keeps.
    void SetSizeHints(QSize min, QSize max);
    void Settle();
    void Apply();
    TCustomForm* form_;
    QRect outer_;
    bool settling_ = false;  // the window does not show outer_ yet
    bool mapping_ = false;   // shown, the window manager has not placed it yet
    // The shape as the client area shows it: where a frame is around the
    // client, moved by the frame and cut to the client.
    void ApplyShape();
    std::optional<QRegion> shape_;
    std::optional<std::optional<QRegion>> pendingShape_;
    QBasicTimer settleDeadline_;
    int closing_ = 0;  // close handlers running
};

namespace qtlayer {

inline QWidget* WidgetOf(const TControl* control) { return control->Native()->widget; }
FormWidget* FormWidgetOf(const TCustomForm* form);

QString ToQ(const String& s);
String FromQ(const QString& s);
QColor ToQColor(TColor color, const QPalette& palette);
// A picture of the program's, by its name, from the resources built in.
QString PicturePath(const String& picture);
QPixmap ReadPicture(const String& picture);
// Runs `action` once the main form is up and the event loop turns: for what
// the tab does not need in order to appear.
void WhenUp(std::function<void()> action);
// The font families that show a design's face with Traditional Chinese.
QStringList Faces(const String& face);

// Window-system extras that Qt does not offer on every platform.
void SetSkipTaskbar(QWidget* window, bool skip);
// While the application keeps off the taskbar, each of its windows is off it
// from its first mapping on.
void KeepWindowsOffTaskbar();
// The frame the window manager has put around a window, as it says
// (_NET_FRAME_EXTENTS; none where it has said nothing yet). Qt's own idea of
// it lags behind while the window manager reframes the window. False where
// the window system has no such report.
bool FrameExtents(QWidget* window, QMargins* extents);
// Tells a form when the window manager changes its frame: Qt reports no
// event when a frame comes or goes around a client that stays in place.
void WatchFrames();
bool SkipsTaskbar(QWidget* window);

// A press or release of the mouse on the tray icon, as the window system
// delivers it (the test driver's way in too).
void TrayMouseEvent(TTrayIcon* icon, QEvent::Type type, Qt::MouseButton button, const QPoint& at);

// The report box as ShowReportBox shows it, owned by `owner` (a form's
// window, or null): its buttons say what Qt's translation makes of them.
std::unique_ptr<QMessageBox> MakeReportBox(const String& title, const String& message, TMsgDlgType type,
                                           QWidget* owner);

}  // namespace qtlayer
