#pragma once
// What stands behind the layer's classes on Qt. Internal to platform/qt.

#include "platform/core/layer.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

class QEventLoop;
class QMenu;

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
class FormWidget : public QWidget {
public:
    explicit FormWidget(TCustomForm* form);
    TCustomForm* Form() const { return form_; }
    QEventLoop* modalLoop = nullptr;  // set while the form is shown modally

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;

private:
    void MouseButton(const TMouseEvent& handler, QMouseEvent* e);
    TCustomForm* form_;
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
bool SkipsTaskbar(QWidget* window);

// Runs `action` with the next form shown modally, from inside its modal loop
// (the test driver's way to answer a dialog).
void WhenModalShown(std::function<void(TCustomForm*)> action);

}  // namespace qtlayer
