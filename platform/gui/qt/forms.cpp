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
#include <QTimerEvent>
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

FormWidget::FormWidget(TCustomForm* form) : form_(form), outer_(geometry()) {
    // Moves reach the form's handler without a button held, as on the
    // platform the note was designed for.
    setMouseTracking(true);
    qtlayer::WatchFrames();
}

namespace {
// The frame this window manager draws, learnt from the first framed form:
// a form framed later starts with the right size at once.
QMargins lastFrame;
// How long a window manager may take to frame a window; after that the
// window is where it is.
constexpr int SettleMs = 1000;
}  // namespace

QMargins FormWidget::FrameMargins(bool* reported) const {
    if (reported) *reported = true;
    if (windowFlags() & Qt::FramelessWindowHint) return {};
    QMargins m;
    if (!qtlayer::FrameExtents(const_cast<FormWidget*>(this), &m) && windowHandle()) m = windowHandle()->frameMargins();
    if (!m.isNull()) return m;
    // Not framed yet (no extents, or still those of no frame): it will get
    // the frame the others got.
    if (reported) *reported = false;
    return lastFrame;
}

void FormWidget::PlaceOuter(const QRect& outer) {
    outer_ = outer;
    KeepOuter();
}

void FormWidget::KeepOuter() {
    settling_ = true;
    Apply();
    if (settling_ && isVisible()) settleDeadline_.start(SettleMs, this);
}

void FormWidget::Apply() {
    bool reported = false;
    const QMargins m = FrameMargins(&reported);
    QRect client = outer_.marginsRemoved(m);
    client.setSize(client.size().expandedTo(QSize(0, 0)));
    // One request for place and size. The window manager keeps a client
    // placed this way where it is when a frame comes or goes; the form
    // then places it again by its outer rectangle.
    if (geometry() != client) {
        // Hints that hold the old size would have the window manager keep it.
        if (windowHandle()) SetSizeHints(QSize(), QSize());
        setGeometry(client);
    }
    KeepSizeHints();
    ApplyShape();
    // With the frame as the window manager reports it there is nothing
    // more to wait for; where it moves the window after that, it is moved.
    // A window just mapped waits for the window manager's first word on
    // where it put it.
    if (reported && !mapping_) Settle();
}

void FormWidget::SetSizeHints(QSize min, QSize max) {
    QWindow* window = windowHandle();
    if (min.isEmpty()) min = QSize(0, 0);
    if (max.isEmpty()) max = QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Qt resizes a window that lies outside the hints it is given: widen
    // first, then narrow, so that it never does.
    if (window->minimumSize() != min || window->maximumSize() != max) {
        window->setMinimumSize(QSize(0, 0));
        window->setMaximumSize(max);
        window->setMinimumSize(min);
    }
}

void FormWidget::KeepSizeHints() {
    if (!windowHandle()) return;
    // The user resizes a window by its sizeable frame alone; any other
    // keeps the size the program gives it, and says so: tiling window
    // managers float a window of fixed size (as the note's tab must be,
    // at the screen's edge) instead of stretching it over a tile.
    if (form_->GetBorderStyle() == bsSizeable)
        SetSizeHints(QSize(), QSize());
    else
        SetSizeHints(size(), size());
}

void FormWidget::Settle() {
    settling_ = false;
    mapping_ = false;
    settleDeadline_.stop();
    if (!isVisible()) return;
    bool reported = false;
    const QMargins m = FrameMargins(&reported);
    if (reported && !m.isNull()) lastFrame = m;
    outer_ = geometry().marginsAdded(m);
}

void FormWidget::WindowSystemMoved() {
    if (!isVisible()) return;
    bool reported = false;
    const QMargins m = FrameMargins(&reported);
    if (!settling_) {
        // Moved or resized by the user or the window manager.
        outer_ = geometry().marginsAdded(m);
        ApplyShape();
        return;
    }
    // The frame's size is known now: place the window again by it. Until
    // then what the window system reports is the way there. A window
    // manager that takes a new window elsewhere is asked once more (i3 puts
    // a floating window's decoration where the window asked to be, and
    // keeps the window there when it has no decoration).
    mapping_ = false;
    if (reported) Apply();
}

void FormWidget::timerEvent(QTimerEvent* e) {
    if (e->timerId() != settleDeadline_.timerId()) return QWidget::timerEvent(e);
    // A window manager that reports no frame: the window is where it is.
    Settle();
}

void FormWidget::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    settleDeadline_.stop();  // the next showing waits afresh
    mapping_ = false;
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
    ++closing_;
    const bool goes = layer::FormMayClose(form_);
    --closing_;
    if (!goes) {
        e->ignore();
        return;
    }
    e->accept();
    if (modalLoop) modalLoop->quit();
    layer::FormClosed(form_);
}

bool FormWidget::RunClose() {
    if (!Closing()) return close();
    // Inside the running close: this one runs its handler itself, and what
    // the outer one then decides no longer matters once the window is gone.
    ++closing_;
    const bool goes = layer::FormMayClose(form_);
    --closing_;
    if (!goes) return false;
    hide();
    if (modalLoop) modalLoop->quit();
    layer::FormClosed(form_);
    return true;
}

void FormWidget::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    if (isMinimized()) return layer::RaiseMinimize();
    // A window manager that offers maximise whatever the window says
    // (openbox does) gets the window back: a form without the maximise
    // icon keeps the size the program gives it. The window manager puts
    // it back where it was.
    if ((windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
        !(form_->GetBorderIcons() & (1u << biMaximize)))
        QMetaObject::invokeMethod(this, [this] { showNormal(); }, Qt::QueuedConnection);
}

bool FormWidget::event(QEvent* e) {
    // What the window system reports, not Qt's echo of a request.
    if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && e->spontaneous())
        WindowSystemMoved();
    return QWidget::event(e);
}

void FormWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Mapped with the frame's size as known so far; placed again once the
    // window manager has framed it.
    if (e->spontaneous()) return;
    mapping_ = true;
    KeepOuter();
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
    FormWidget* w = qtlayer::FormWidgetOf(this);
    const bool frameChanges = (w->windowFlags() ^ f) & Qt::FramelessWindowHint;
    if (w->windowHandle()) {
        // The window manager frames the window by the size hints it finds.
        w->KeepSizeHints();
        // Changes the live window in place; setWindowFlags() would hide it.
        w->overrideWindowFlags(f);
        w->windowHandle()->setFlags(f);
    } else {
        w->setWindowFlags(f);
    }
    if (frameChanges) w->KeepOuter();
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
    const QMargins m = qtlayer::FormWidgetOf(this)->FrameMargins();
    TBounds place = CurrentBounds();
    place.width = width + m.left() + m.right();
    SetCurrentBounds(place);
}

void TCustomForm::SetClientHeight(int height) {
    const QMargins m = qtlayer::FormWidgetOf(this)->FrameMargins();
    TBounds place = CurrentBounds();
    place.height = height + m.top() + m.bottom();
    SetCurrentBounds(place);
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
    // Centred by its outer rectangle before it is mapped, so that it never
    // shows anywhere else.
    if (position_ == poScreenCenter) CenterOnScreen();
    LayerAccess::ApplyPending(this);  // mapped where the program last put it
    if (w->isMinimized())
        w->showNormal();
    else
        w->show();
    if (Application && Application->GetMainForm() == this && !mainFormUp) {
        mainFormUp = true;
        for (auto& action : std::exchange(Pending(), {}))
            QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
    }
}

void TCustomForm::Hide() { Native()->widget->hide(); }

void TCustomForm::Close() { qtlayer::FormWidgetOf(this)->RunClose(); }

void layer::Post(std::function<void()> fn) { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }

void layer::EnterModal(TCustomForm* form) {
    FormWidget* w = qtlayer::FormWidgetOf(form);
    w->modalLoop = new QEventLoop;
    w->setWindowModality(Qt::ApplicationModal);
}

void layer::BringForward(TCustomForm* form) {
    FormWidget* w = qtlayer::FormWidgetOf(form);
    w->raise();
    w->activateWindow();
}

void layer::RunModal(TCustomForm* form) {
    // Closing the form quits it (FormWidget::closeEvent), and so does the
    // application's end (TApplication::Terminate).
    qtlayer::FormWidgetOf(form)->modalLoop->exec(QEventLoop::DialogExec);
}

void layer::LeaveModal(TCustomForm* form) {
    FormWidget* w = qtlayer::FormWidgetOf(form);
    delete std::exchange(w->modalLoop, nullptr);
    if (Application && Application->GetTerminated()) w->hide();  // the loop ended for the application's end
    w->setWindowModality(Qt::NonModal);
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
    // A report still up is a loop of its own; before the main loop runs (a
    // session that ends during the start-up report) quit() does not reach it.
    layer::DismissReportBoxes();
    // So is a form shown modally, whose ShowModal then returns.
    for (int i = 0; i < GetComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(GetComponent(i)))
            if (QEventLoop* loop = qtlayer::FormWidgetOf(form)->modalLoop) loop->quit();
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
    std::optional<QRegion> shape;
    if (owned && !owned->region.isEmpty()) shape = owned->region;
    qtlayer::FormWidgetOf(form)->SetShape(std::move(shape), layer::Batching());
    if (layer::Batching()) layer::Defer(form);  // the handler's new size goes out first
    return 1;
}

void FormWidget::SetShape(std::optional<QRegion> shape, bool afterPlace) {
    pendingShape_ = std::move(shape);
    if (!afterPlace) ApplyPendingShape();
}

void FormWidget::ApplyPendingShape() {
    if (!pendingShape_) return;
    shape_ = std::move(*pendingShape_);
    pendingShape_.reset();
    ApplyShape();
}

void FormWidget::ApplyShape() {
    if (!shape_) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    // X shapes the client alone; the window manager's frame takes the top
    // and sides of the program's outer rectangle.
    const QMargins m = FrameMargins();
    const QRegion region = m.isNull() ? *shape_ : shape_->translated(-m.left(), -m.top()) & QRegion(rect());
    if (mask() != region) setMask(region);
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
