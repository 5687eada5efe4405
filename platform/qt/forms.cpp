// Forms, the application object, the screen and the window-shape calls on
// Qt widgets.

#include "native.h"
#include "platform/winapi.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QIcon>
#include <QMouseEvent>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

using layer::Dispatch;

namespace {

TShiftState ShiftOf(const QMouseEvent* e) {
    TShiftState s = 0;
    if (e->modifiers() & Qt::ShiftModifier) s |= ssShift;
    if (e->modifiers() & Qt::AltModifier) s |= ssAlt;
    if (e->modifiers() & Qt::ControlModifier) s |= ssCtrl;
    if (e->buttons() & Qt::LeftButton) s |= ssLeft;
    if (e->buttons() & Qt::RightButton) s |= ssRight;
    if (e->buttons() & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

TMouseButton ButtonOf(const QMouseEvent* e) {
    switch (e->button()) {
    case Qt::RightButton: return mbRight;
    case Qt::MiddleButton: return mbMiddle;
    default: return mbLeft;
    }
}

}  // namespace

FormWidget::FormWidget(TCustomForm* form) : form_(form) {
    // Moves reach the form's handler without a button held, as on the
    // platform the note was designed for.
    setMouseTracking(true);
}

void FormWidget::mousePressEvent(QMouseEvent* e) { MouseButton(form_->OnMouseDown, e); }

void FormWidget::mouseReleaseEvent(QMouseEvent* e) {
    MouseButton(form_->OnMouseUp, e);
    // The note's menu opens when the right button is released, not pressed.
    if (e->button() == Qt::RightButton && form_->PopupMenu) {
        const QPoint at = e->globalPosition().toPoint();
        form_->PopupMenu->Popup(at.x(), at.y());
    }
}

void FormWidget::MouseButton(const TMouseEvent& handler, QMouseEvent* e) {
    if (!handler) return;
    const QPoint p = e->position().toPoint();
    Dispatch(form_, [&] { handler(form_, ButtonOf(e), ShiftOf(e), p.x(), p.y()); });
}

void FormWidget::mouseMoveEvent(QMouseEvent* e) {
    if (!form_->OnMouseMove) return;
    const QPoint p = e->position().toPoint();
    Dispatch(form_, [&] { form_->OnMouseMove(form_, ShiftOf(e), p.x(), p.y()); });
}

void FormWidget::closeEvent(QCloseEvent* e) {
    TCloseAction action = caHide;
    bool handled = true;
    if (form_->OnClose) handled = Dispatch(form_, [&] { form_->OnClose(form_, action); });
    // A close handler that failed (its note not saved, say) keeps the window open.
    if (!handled || action == caNone) {
        e->ignore();
        return;
    }
    e->accept();
    if (modalLoop) modalLoop->quit();
    if (Application && Application->GetMainForm() == form_) Application->Terminate();
}

void FormWidget::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized()) layer::RaiseMinimize();
}

bool FormWidget::event(QEvent* e) {
    // The native window now exists and is not mapped yet: the moment for
    // window-manager hints that are read at mapping.
    if (e->type() == QEvent::WinIdChange && property("edgenote.skipTaskbar").toBool())
        qtlayer::SetSkipTaskbar(this, true);
    return QWidget::event(e);
}

void FormWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (Application && !Application->GetShowOnTaskbar()) qtlayer::SetSkipTaskbar(this, true);
}

// ---- TCustomForm --------------------------------------------------------------

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner, nullptr) {
    SetNative(new NativeWidget(new FormWidget(this)));
    ApplyWindowStyle();
    // The design's font from the start, also where it is the default one:
    // controls made on the form (an edit lays its text out at once) then
    // never measure in the application's font, which nothing here shows.
    GetFont()->Assign(*GetFont());
}

namespace {
std::vector<std::function<void()>>& Pending() {
    static std::vector<std::function<void()>> actions;
    return actions;
}
bool mainFormUp = false;
}  // namespace

void qtlayer::WhenUp(std::function<void()> action) {
    if (!mainFormUp) return Pending().push_back(std::move(action));
    QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

FormWidget* qtlayer::FormWidgetOf(const TCustomForm* form) {
    return static_cast<FormWidget*>(form->Native()->widget.data());
}

void TCustomForm::ApplyWindowStyle() {
    Qt::WindowFlags f = Qt::Window;
    if (borderStyle_ == bsNone) {
        f |= Qt::FramelessWindowHint;
    } else {
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (borderIcons_ & (1u << biSystemMenu)) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (borderIcons_ & (1u << biMinimize)) f |= Qt::WindowMinimizeButtonHint;
        if (borderIcons_ & (1u << biMaximize)) f |= Qt::WindowMaximizeButtonHint;
    }
    // A modal form must never hide behind an always-on-top note that it
    // blocks: while modal it stays on top as well.
    if (formStyle_ == fsStayOnTop || modal_) f |= Qt::WindowStaysOnTopHint;
    QWidget* w = Native()->widget;
    if (w->windowHandle()) {
        // Changes the live window in place; setWindowFlags() would hide it.
        w->overrideWindowFlags(f);
        w->windowHandle()->setFlags(f);
    } else {
        w->setWindowFlags(f);
    }
}

void TCustomForm::ApplyAlpha() { Native()->widget->setWindowOpacity(alphaBlend_ ? alphaBlendValue_ / 255.0 : 1.0); }

void TCustomForm::ApplyTabOrder(const std::vector<TWinControl*>& order) {
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Native()->widget, order[i]->Native()->widget);
}

void TCustomForm::RestoreIfMinimized() {
    QWidget* w = Native()->widget;
    if (w->isMinimized()) w->showNormal();
}

void TCustomForm::SetClientWidth(int width) {
    QWidget* w = Native()->widget;
    w->resize(width, w->height());
}

void TCustomForm::SetClientHeight(int height) {
    QWidget* w = Native()->widget;
    w->resize(w->width(), height);
}


void TCustomForm::SetIcon(const String& picture) {
    // Read once the form is up: nothing shows the icon before, and the tab
    // would wait for the picture.
    qtlayer::WhenUp([widget = QPointer<QWidget>(Native()->widget), picture] {
        if (widget) widget->setWindowIcon(QIcon(qtlayer::ReadPicture(picture)));
    });
}

void TCustomForm::Show() {
    QWidget* w = Native()->widget;
    LayerAccess::ApplyPending(this);  // mapped where the program last put it
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    if (position_ == poScreenCenter) CenterOnScreen();
    if (Application && Application->GetMainForm() == this && !mainFormUp) {
        mainFormUp = true;
        for (auto& action : std::exchange(Pending(), {}))
            QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
    }
}

void TCustomForm::Hide() { Native()->widget->hide(); }

void TCustomForm::Close() { Native()->widget->close(); }

namespace {
std::function<void(TCustomForm*)>& ModalHook() {
    static std::function<void(TCustomForm*)> hook;
    return hook;
}

void ModalShown(TCustomForm* form) {
    if (auto action = std::exchange(ModalHook(), {})) {
        // From inside the modal loop, as a user's answer would come.
        QMetaObject::invokeMethod(qApp, [action, form] { action(form); }, Qt::QueuedConnection);
    }
}
}  // namespace

void qtlayer::WhenModalShown(std::function<void(TCustomForm*)> action) { ModalHook() = std::move(action); }

int TCustomForm::ShowModal() {
    FormWidget* w = qtlayer::FormWidgetOf(this);
    if (modal_) {
        // Already up: a second request only brings it forward.
        w->raise();
        w->activateWindow();
        return mrNone;
    }
    QEventLoop loop;
    w->modalLoop = &loop;
    modal_ = true;
    ApplyWindowStyle();
    w->setWindowModality(Qt::ApplicationModal);
    Show();
    w->raise();
    w->activateWindow();
    ModalShown(this);
    {
        layer::ModalLevel level;
        loop.exec(QEventLoop::DialogExec);
    }
    w->modalLoop = nullptr;
    modal_ = false;
    w->setWindowModality(Qt::NonModal);
    ApplyWindowStyle();
    return mrNone;
}

HWND TCustomForm::GetHandle() const {
    return reinterpret_cast<HWND>(static_cast<TObject*>(const_cast<TCustomForm*>(this)));
}

// ---- TApplication --------------------------------------------------------------

void TApplication::Initialize() {
    // The note lives on after its last window is hidden; only closing the
    // main form ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::Run() {
    if (!mainForm_ || terminated_) return;
    // The main form comes up in its normal state at once; a minimised start
    // would only flash it on the taskbar before the minimise handler undid it.
    mainForm_->Show();
    if (!terminated_) QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::quit();
}

HWND TApplication::GetHandle() const { return reinterpret_cast<HWND>(static_cast<TObject*>(const_cast<TApplication*>(this))); }

void TApplication::ApplyTaskbar() {
    for (int i = 0; i < GetComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(GetComponent(i)))
            qtlayer::SetSkipTaskbar(form->Native()->widget, !showOnTaskbar_);
}

// ---- Screen ------------------------------------------------------------------------

int TScreen::GetWidth() const { return QGuiApplication::primaryScreen()->geometry().width(); }
int TScreen::GetHeight() const { return QGuiApplication::primaryScreen()->geometry().height(); }

// ---- Window shape and visibility ----------------------------------------------------

struct HRGN__ {
    QRegion region;
};

namespace {
QRegion RoundRect(int x1, int y1, int x2, int y2, int w, int h) {
    const int width = x2 - x1, height = y2 - y1;
    w = std::min(w, width);
    h = std::min(h, height);
    QRegion r(x1 + w / 2, y1, width - w, height);
    r += QRegion(x1, y1 + h / 2, width, height - h);
    r += QRegion(x1, y1, w, h, QRegion::Ellipse);
    r += QRegion(x2 - w, y1, w, h, QRegion::Ellipse);
    r += QRegion(x1, y2 - h, w, h, QRegion::Ellipse);
    r += QRegion(x2 - w, y2 - h, w, h, QRegion::Ellipse);
    return r;
}
}  // namespace

HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
    // The note asks for the same two shapes again and again; an ellipse
    // region costs far more to build than to copy.
    struct Shape {
        std::array<int, 6> key;
        QRegion region;
    };
    static std::array<Shape, 4> recent;
    static std::size_t next = 0;
    const std::array<int, 6> key{x1, y1, x2, y2, w, h};
    for (const Shape& shape : recent)
        if (shape.key == key && !shape.region.isEmpty()) return new HRGN__{shape.region};
    recent[next] = {key, RoundRect(x1, y1, x2, y2, w, h)};
    const QRegion& region = recent[next].region;
    next = (next + 1) % recent.size();
    return new HRGN__{region};
}

namespace {
TCustomForm* FormOf(HWND window) {
    auto* object = reinterpret_cast<TObject*>(window);
    return window ? dynamic_cast<TCustomForm*>(object) : nullptr;
}
}  // namespace

int SetWindowRgn(HWND window, HRGN region, BOOL /*redraw: Qt repaints on its own*/) {
    const std::unique_ptr<HRGN__> owned(region);
    TCustomForm* form = FormOf(window);
    if (!form) return 0;
    QWidget* w = form->Native()->widget;
    if (owned) {
        if (w->mask() != owned->region) w->setMask(owned->region);
    } else {
        w->clearMask();
    }
    return 1;
}

BOOL ShowWindow(HWND window, int command) {
    if (window == Application->GetHandle()) {
        // The note's own window is the application's entry on these desktops.
        if (command == SW_HIDE) Application->HideFromTaskbar();
        return 1;
    }
    if (TCustomForm* form = FormOf(window)) {
        if (command == SW_HIDE) form->Hide();
        else form->Show();
        return 1;
    }
    return 0;
}
