// The test driver on Qt: real input through the window system, on the
// offscreen platform.

#include "platform/testing.h"

#include "platform/gui/driver.h"

#include "memoeditor.h"
#include "native.h"
#include "startup_qt.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QInputMethodEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace {


// The control's native part is followed unchecked, so it must exist before any driver call is made
// on the control.
QWidget* W(const TControl* c) { return c->Native()->widget; }

// Every button other than the two listed goes in as the left one.
Qt::MouseButton QtButton(TMouseButton b) {
    switch (b) {
    case mbRight: return Qt::RightButton;
    case mbMiddle: return Qt::MiddleButton;
    default: return Qt::LeftButton;
    }
}

// Bits other than these three are dropped. ssShift with ssCtrl gives ShiftModifier |
// ControlModifier; no bits give an empty set.
Qt::KeyboardModifiers QtModifiers(TShiftState s) {
    Qt::KeyboardModifiers m;
    if (s & ssShift) m |= Qt::ShiftModifier;
    if (s & ssCtrl) m |= Qt::ControlModifier;
    if (s & ssAlt) m |= Qt::AltModifier;
    return m;
}

// Qt numbers keys such as Escape and the arrows from 0x01000000 up, so they need a row here. A key
// without a row is passed on by its number, which fits only where both sides use the same code, as
// for A (0x41).
Qt::Key QtKey(WORD key) {
    switch (key) {
    case VK_RETURN: return Qt::Key_Return;
    case VK_TAB: return Qt::Key_Tab;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_SPACE: return Qt::Key_Space;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    default: return static_cast<Qt::Key>(key);  // digits and letters share their codes
    }
}

// What has the keyboard: an open menu, or else the focused widget.
QWidget* KeyboardOwner() {
    // While a menu is open, the focus widget is still the one in the window underneath, so the
    // popup has to be asked for first. The result is null when no window is active, and the
    // callers check for that.
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    if (QWidget* focus = QApplication::focusWidget()) return focus;
    return QApplication::activeWindow();
}

// The open menu that stands for `popup`'s whole tree: the one that is no
// submenu of another.
QMenu* OpenRootMenu() {
    // Submenus are top-level widgets too, so a menu whose parent is another QMenu is passed over.
    // ChooseMenuItem() polls this until it stops being null.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible() && !qobject_cast<QMenu*>(menu->parentWidget()))
            return menu;
    return nullptr;
}

void ClickAction(QMenu* menu, QAction* action) {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

// Pixels go in row by row, so (x, y) is at y * width + x. The mask drops the alpha byte: opaque
// red, 0xFFFF0000, becomes 0xFF0000. The size is read from the image because an icon may yield a
// pixmap smaller than asked for.
driver::Picture PictureOf(const QIcon& icon, int size) {
    driver::Picture p{0, 0, {}};
    const QImage image = icon.pixmap(size, size).toImage();
    p.width = image.width();
    p.height = image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) p.pixels.push_back(image.pixel(x, y) & 0xFFFFFFu);
    return p;
}

// Climbs from the widget to its ancestors and at each level looks through the components for the
// control that owns it. The result is null when the climb ends without a match, or when `widget`
// is null.
TWinControl* ControlOf(TComponent* root, QWidget* widget) {
    // The innermost control: an editor's viewport belongs to its memo.
    for (; widget; widget = widget->parentWidget()) {
        TWinControl* found = nullptr;
        // The callback cannot stop the walk, so `found` is tested to keep the first match.
        layer::ForEachComponent(root, [&](TComponent* c) {
            auto* w = dynamic_cast<TWinControl*>(c);
            if (!found && w && W(w) == widget) found = w;
        });
        if (found) return found;
    }
    return nullptr;
}

}  // namespace

namespace driver {

// The order matters: the screen file must be written and QT_QPA_PLATFORM set before QApplication
// is constructed, since that is when Qt picks and loads its platform plugin. The process id in the
// file name keeps test programs running side by side from sharing a file. The fixed screen of 1280
// by 800 at 96 dpi makes positions the same on every machine.
void Start(int argc, char** argv) {
    static QString config = [] {
        const QString path = QDir::temp().filePath(QStringLiteral("edgenote-offscreen-%1.json").arg(QCoreApplication::applicationPid()));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(R"({"windowFrameMargins":false,"screens":[{"name":"S","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1.0}]})");
        return path;
    }();
    // Registered after `config` exists, so it runs before `config` goes.
    static const bool removedAtExit = (std::atexit([] { QFile::remove(config); }), true);
    (void)removedAtExit;
    // Tests never need, nor touch, the user's display.
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(config).toUtf8());
    // QApplication keeps a reference to the count and uses the array for as long as it lives, so
    // both are static. Only the program name is passed on: the test program's own arguments do not
    // reach Qt.
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // Static, so that a second Start() does not construct a second QApplication.
    static auto* app = new QApplication(qtArgc, qtArgv);
    (void)app;
    qtlayer::PrepareApplication();
    if (!Application) Application = new TApplication;
    Application->Initialize();
    ShowReportsInBoxes(false);  // reports to the record
}

// Brings the application back to a known state between tests. Reports are cleared after the
// application is reset, so that any made during the reset go as well, and the events come last to
// finish the closing and deleting begun above.
void Reset() {
    // The next test's first move must be a move: a pointer already where it
    // is sent makes none.
    QCursor::setPos(0, 0);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMenu*>(w)) w->close();
    // Cleared in the layer directly: the driver's own WhenModalShown() would wrap the empty
    // function in one that is not empty.
    layer::WhenModalShown({});
    LayerAccess::ResetApplication();
    UseRealClock();
    ShowReportsInBoxes(false);
    ClearReports();
    ProcessEvents();
}

// Without a main form this only handles the pending events.
void ShowMainForm() {
    if (TCustomForm* main = Application->GetMainForm()) main->Show();
    ProcessEvents();
}

namespace {
// Where the window system delivers the mouse at (x, y) of the control: a
// memo's text is its viewport's.
std::pair<QWidget*, QPoint> MouseTarget(const TControl* control, int x, int y) {
    // Converts from the control's coordinates to the viewport's. With a frame one pixel wide and
    // no other margins, (10, 10) in the memo is (9, 9) in its viewport.
    QWidget* w = W(control);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return {area->viewport(), area->viewport()->mapFrom(w, QPoint(x, y))};
    return {w, QPoint(x, y)};
}
}  // namespace

// The shift state is not used: QTest::mouseMove() takes no modifiers.
void MouseMove(TControl* control, int x, int y, TShiftState) {
    const auto [w, at] = MouseTarget(control, x, y);
    QTest::mouseMove(w, at);
}

// The button stays down until MouseUp(), so moves can be made in between.
void MouseDown(TControl* control, TMouseButton button, int x, int y) {
    const auto [w, at] = MouseTarget(control, x, y);
    QTest::mousePress(w, QtButton(button), {}, at);
}

void MouseUp(TControl* control, TMouseButton button, int x, int y) {
    const auto [w, at] = MouseTarget(control, x, y);
    QTest::mouseRelease(w, QtButton(button), {}, at);
}

// QTest sends the presses and releases of both clicks itself, so no MouseDown() is needed before
// it.
void DoubleClick(TControl* control, int x, int y) {
    const auto [w, at] = MouseTarget(control, x, y);
    QTest::mouseDClick(w, Qt::LeftButton, {}, at);
}

// A control of 100 by 20 is clicked at (49, 9), as QRect rounds its centre down. The point then
// goes through MouseTarget(), so that a memo gets it in its viewport.
void Click(TControl* control) {
    const QPoint middle = W(control)->rect().center();
    const auto [w, at] = MouseTarget(control, middle.x(), middle.y());
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

// Goes to this control's widget whether or not it has the focus; KeyboardDown() is the one that
// follows the focus.
void KeyDown(TWinControl* control, WORD key, TShiftState shift) { QTest::keyPress(W(control), QtKey(key), QtModifiers(shift)); }

void KeyUp(TWinControl* control, WORD key, TShiftState shift) { QTest::keyRelease(W(control), QtKey(key), QtModifiers(shift)); }

void PressKey(TWinControl* control, WORD key, TShiftState shift) {
    KeyDown(control, key, shift);
    KeyUp(control, key, shift);
}

void TypeText(TWinControl* control, const String& text) {
    // keyClicks() passes each character through toLatin1(): only ASCII survives.
    const QString q = qtlayer::ToQ(text);
    // Steps by whole characters: a letter, an emoji and a letter are four UTF-16 units, taken as
    // 1, 2 and 1. Half a pair standing alone counts as one unit and goes the way of non-ASCII
    // text.
    for (qsizetype i = 0; i < q.size();) {
        // A character beyond the BMP is one key: both halves of its pair.
        const qsizetype n = q.at(i).isHighSurrogate() && i + 1 < q.size() ? 2 : 1;
        // ASCII goes in with its real key code; the rest has none to give, so it is sent as text
        // on an unknown key.
        if (n == 1 && q.at(i).unicode() < 0x80)
            QTest::keyClick(W(control), q.at(i).toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, W(control), Qt::Key_unknown, q.mid(i, n), Qt::NoModifier);
        i += n;
    }
}

// The attribute puts the caret behind the pre-edit text, at 5 for "zhong"; its length of 1 makes
// the caret visible. Nothing is committed, and a further call replaces the pre-edit text of the
// one before.
void Compose(TWinControl* control, const String& text) {
    const QString preedit = qtlayer::ToQ(text);
    QInputMethodEvent event(preedit, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1)});
    QCoreApplication::sendEvent(W(control), &event);
}

// The event's pre-edit text is empty, which ends the composition as the commit string goes in.
void CommitComposition(TWinControl* control, const String& text) {
    QInputMethodEvent event;
    event.setCommitString(qtlayer::ToQ(text));
    QCoreApplication::sendEvent(W(control), &event);
}

String ClipboardText() { return qtlayer::FromQ(QGuiApplication::clipboard()->text()); }

void SetClipboardText(const String& text) { QGuiApplication::clipboard()->setText(qtlayer::ToQ(text)); }

void KeyboardDown(WORD key, TShiftState shift) {
    if (QWidget* w = KeyboardOwner()) QTest::keyPress(w, QtKey(key), QtModifiers(shift));
}

// The owner is looked up again for the release, so if the press closed a menu or moved the focus,
// the release goes to whatever has the keyboard by then.
void KeyboardUp(WORD key, TShiftState shift) {
    if (QWidget* w = KeyboardOwner()) QTest::keyRelease(w, QtKey(key), QtModifiers(shift));
}

// Collects the items from below the root down to `item`, then clicks its way along them: for Copy
// inside Edit the path is Edit, Copy. The root has no parent and leads to the TPopupMenu that owns
// it. If there is no such owner, or an entry is not found, the function returns without choosing
// anything.
void ChooseMenuItem(TMenuItem* item) {
    std::vector<TMenuItem*> path;
    TMenuItem* root = item;
    for (; root->GetParent(); root = root->GetParent()) path.insert(path.begin(), root);
    auto* popup = dynamic_cast<TPopupMenu*>(root->GetOwner());
    if (!popup) return;
    if (!popup->IsOpen()) {
        const QPoint at = QCursor::pos();
        popup->Popup(at.x(), at.y());
    }
    QMenu* menu = OpenRootMenu();
    // The result need not be checked: on a timeout `menu` is null and the loop returns at its
    // first step.
    WaitUntil([&] { return (menu = OpenRootMenu()) != nullptr; }, 2000);
    for (TMenuItem* step : path) {
        if (!menu) return;
        QAction* action = nullptr;
        // Entries are matched by caption, so captions within one menu must differ; of two alike,
        // the last would be clicked.
        for (QAction* a : menu->actions())
            if (a->text() == qtlayer::ToQ(step->GetCaption())) action = a;
        if (!action) return;
        ClickAction(menu, action);
        if (step == item) break;
        // A submenu opens a moment after its entry is clicked.
        QMenu* sub = action->menu();
        // With no submenu behind the entry, `sub` is null: the wait runs its full two seconds and
        // the next step returns.
        WaitUntil([sub] { return sub && sub->isVisible(); }, 2000);
        menu = sub;
    }
    ProcessEvents();  // the command, once the menu has closed
}

// Press and release are separate calls, each made at the place the pointer has at that moment.
void TrayMouse(TTrayIcon* icon, TMouseButton button, bool press) {
    qtlayer::TrayMouseEvent(icon, press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QtButton(button),
                            QCursor::pos());
    ProcessEvents();
}

void TrayDoubleClick(TTrayIcon* icon) {
    // What Qt's tray icon reports of a double click, on any desktop.
    if (QSystemTrayIcon* tray = icon->Native()->icon) emit tray->activated(QSystemTrayIcon::DoubleClick);
    ProcessEvents();
}


void MinimizeFromOutside(TCustomForm* form) {
    W(form)->showMinimized();
    ProcessEvents();
}

// A form without a native window yet has no window handle, and nothing is closed.
void CloseBox(TCustomForm* form) {
    // The window's close, as the window manager's delete request reaches it.
    if (QWindow* window = W(form)->windowHandle()) window->close();
    ProcessEvents();
}

void EndSession() {
    // What SIGTERM and SIGHUP lead to (startup.cpp); the display going away too.
    if (Application) Application->EndSession();
    ProcessEvents();
}

// processEvents() alone can leave objects given to deleteLater() alive, and a closed menu or box
// would still turn up among the top-level widgets. The null receiver means the deletes of all
// objects.
void ProcessEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The condition is tested before the deadline, so it is checked at least once even with a timeout
// of 0, and once more after the last round of events. Deferred deletes are not sent from here as
// in ProcessEvents().
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// The wait is only a grace period: after two seconds the action runs even if the form is still not
// active.
void WhenModalShown(std::function<void(TCustomForm*)> action) {
    layer::WhenModalShown([action = std::move(action)](TCustomForm* form) {
        // A person answers a dialog once it has the keyboard.
        WaitUntil([form] { return W(form)->isActiveWindow(); }, 2000);
        action(form);
    });
}

Rect FrameGeometry(TCustomForm* form) {
    const QRect r = W(form)->frameGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// Leaves the window frame out, unlike FrameGeometry(): with a border of 4 and a title of 24, a
// frame at (100, 100) has its client area at (104, 124).
Rect ClientGeometry(TCustomForm* form) {
    const QPoint p = W(form)->mapToGlobal(QPoint(0, 0));
    return {p.x(), p.y(), W(form)->width(), W(form)->height()};
}

Rect ScreenGeometry() {
    const QRect r = QGuiApplication::primaryScreen()->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// Rounded, not cut off, so that a value held as n/255 comes back as n and not as n - 1.
int Opacity255(TCustomForm* form) { return qRound(W(form)->windowOpacity() * 255); }
bool StaysOnTop(TCustomForm* form) { return W(form)->windowFlags() & Qt::WindowStaysOnTopHint; }
bool HasFrame(TCustomForm* form) { return !(W(form)->windowFlags() & Qt::FramelessWindowHint); }
bool IsShown(TCustomForm* form) { return W(form)->isVisible(); }

// A frameless window has no title bar, so its button hints count for nothing.
TitleButtons ShownTitleButtons(TCustomForm* form) {
    const Qt::WindowFlags f = W(form)->windowFlags();
    if (f & Qt::FramelessWindowHint) return {false, false, false};
    return {bool(f & Qt::WindowCloseButtonHint), bool(f & Qt::WindowMinimizeButtonHint),
            bool(f & Qt::WindowMaximizeButtonHint)};
}
bool IsMinimized(TCustomForm* form) { return W(form)->isMinimized(); }
bool HasShape(TCustomForm* form) { return !W(form)->mask().isEmpty(); }

// An empty mask means that the window has no shape, and then its whole rectangle counts.
// ShapeBounds() differs here: without a mask it gives an empty rectangle.
bool ShapeContains(TCustomForm* form, int x, int y) {
    const QRegion mask = W(form)->mask();
    return mask.isEmpty() ? W(form)->rect().contains(x, y) : mask.contains(QPoint(x, y));
}

Rect ShapeBounds(TCustomForm* form) {
    const QRect r = W(form)->mask().boundingRect();
    return {r.x(), r.y(), r.width(), r.height()};
}

bool SkipsTaskbar(TCustomForm* form) { return qtlayer::SkipsTaskbar(W(form)); }

TWinControl* FocusedControl() {
    QWidget* focus = QApplication::focusWidget();
    return focus ? ControlOf(Application, focus) : nullptr;
}

// isVisibleTo() asks whether the bar would show if the memo did, so the answer also holds on a
// hidden form.
bool HasVerticalScrollBar(TMemo* memo) {
    auto* e = static_cast<QAbstractScrollArea*>(W(memo));
    return e->verticalScrollBar()->isVisibleTo(e);
}

// The size is -1 for a font that was set in pixels.
FontLook ShownFont(TControl* control) {
    const QFont f = W(control)->font();
    const QColor c = W(control)->palette().color(QPalette::Text);
    return {c.red(), c.green(), c.blue(), f.pointSize(), f.bold(), f.underline()};
}


// Text fields are painted in the Base role and buttons in the Button role, whatever their
// backgroundRole() says. The Active group is named so that the answer does not change when the
// window loses activation.
unsigned ShownBackground(TControl* control) {
    QWidget* w = W(control);
    QPalette::ColorRole role = w->backgroundRole();
    if (qobject_cast<qtlayer::MemoEditor*>(w) || qobject_cast<QLineEdit*>(w)) role = QPalette::Base;
    if (qobject_cast<QPushButton*>(w)) role = QPalette::Button;
    return w->palette().color(QPalette::Active, role).rgb() & 0xFFFFFFu;
}

// Masked like ShownBackground(), so that the two can be compared directly.
unsigned ShownColor(TColor color) { return qtlayer::ToQColor(color, QApplication::palette()).rgb() & 0xFFFFFFu; }

bool MenuIsOpen(TPopupMenu* menu) { return menu->IsOpen(); }

namespace {

// A box with the critical icon and one with no icon both count as mtError.
TMsgDlgType KindOf(const QMessageBox* box) {
    switch (box->icon()) {
    case QMessageBox::Information: return mtInformation;
    case QMessageBox::Warning: return mtWarning;
    case QMessageBox::Question: return mtConfirmation;
    default: return mtError;
    }
}

// The box up now, held so that one gone is never taken for a new one made
// where it was.
QPointer<QMessageBox> currentBox;
QPointer<QTimer> boxTimer;

// Turns a handle back into a box only while that box exists and is the one FindBox() found last;
// otherwise null.
QMessageBox* BoxOf(ws::Box box) { return currentBox == box ? currentBox.data() : nullptr; }

}  // namespace

// Has to come before the other box functions, which accept only the box remembered here. When none
// is visible, the remembered one stays as it was.
ws::Box ws::FindBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            currentBox = box;
            return box;
        }
    return nullptr;
}

bool ws::BoxIsUp(Box box) {
    QMessageBox* shown = BoxOf(box);
    return shown && shown->isVisible();
}

// The box must still exist: it is read without a null check. The owner stays null when the box has
// no parent or the parent is no form's widget.
ShownBox ws::DescribeBox(Box box) {
    QMessageBox* shown = BoxOf(box);
    ShownBox seen{qtlayer::FromQ(shown->text()), KindOf(shown), nullptr, false, false, false,
                  qtlayer::FromQ(shown->windowTitle())};
    QWidget* owner = shown->parentWidget();
    layer::ForEachComponent(Application, [&](TComponent* c) {
        if (auto* form = dynamic_cast<TCustomForm*>(c); form && owner && form->Native()->widget == owner)
            seen.owner = form;
    });
    // The window system keeps a window above the one it is transient for.
    seen.aboveOwner = owner && shown->windowHandle() && owner->windowHandle() &&
                      shown->windowHandle()->transientParent() == owner->windowHandle();
    return seen;
}

// The focus must lie inside the box as well: an active window alone does not show that a key would
// reach one of its buttons.
bool ws::BoxHasKeyboard(Box box) {
    QMessageBox* shown = BoxOf(box);
    QWidget* focus = QApplication::focusWidget();
    return shown && QApplication::activeWindow() == shown && focus && shown->isAncestorOf(focus);
}

// The key goes to the focused widget, whichever box is passed, so BoxHasKeyboard() should hold
// first.
void ws::TypeEnter(Box) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }

// Ends the box with the result of its OK button, without a click; a box already gone is left
// alone.
void ws::PressOk(Box box) {
    if (QMessageBox* shown = BoxOf(box)) shown->done(QMessageBox::Ok);
}

// The timer also fires inside the event loop of a modal box, so `tick` can act while the call that
// opened the box has not yet returned. One timer is remembered, so StopTicks() must come before
// another start.
void ws::StartTicks(void (*tick)()) {
    boxTimer = new QTimer(qApp);
    QObject::connect(boxTimer.data(), &QTimer::timeout, tick);
    boxTimer->start(20);
}

// The QPointer is null once the timer is gone, so stopping twice does nothing.
void ws::StopTicks() { delete boxTimer.data(); }

std::vector<String> ReportBoxButtons() {
    std::vector<String> texts;
    const auto box = qtlayer::MakeReportBox(layer::kProgramTitle, "", mtError, nullptr);
    for (QAbstractButton* button : box->buttons()) texts.push_back(qtlayer::FromQ(button->text()));
    return texts;
}

// The caller owns a standard context menu, hence the unique_ptr. A control that is neither a
// memo's editor nor a line edit gives an empty list.
std::vector<String> EditMenuItems(TWinControl* control) {
    std::unique_ptr<QMenu> menu;
    if (auto* memo = qobject_cast<qtlayer::MemoEditor*>(W(control))) menu.reset(memo->createStandardContextMenu());
    if (auto* edit = qobject_cast<QLineEdit*>(W(control))) menu.reset(edit->createStandardContextMenu());
    std::vector<String> texts;
    if (!menu) return texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts.push_back(qtlayer::FromQ(action->text()));
    return texts;
}

Picture TrayPicture(TTrayIcon* icon) { return PictureOf(icon->Native()->Picture(), 16); }

Picture WindowIcon(TCustomForm* form) { return PictureOf(W(form)->windowIcon(), 32); }


}  // namespace driver
