// Controls, fonts, the memo's editor and menus on Qt widgets.

#include "memoeditor.h"
#include "native.h"
#include "platform/notefile.h"
#include "platform/winapi.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using layer::Dispatch;
using qtlayer::MemoEditor;
using qtlayer::ToQ;

namespace {

TShiftState ShiftOf(Qt::KeyboardModifiers m) {
    TShiftState s = 0;
    if (m & Qt::ShiftModifier) s |= ssShift;
    if (m & Qt::AltModifier) s |= ssAlt;
    if (m & Qt::ControlModifier) s |= ssCtrl;
    return s;
}

// The virtual-key code of a Qt key: letters and digits are their upper-case
// characters, as on the keyboard's keys.
WORD VirtualKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Space: return 32;
    default:
        if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
            return static_cast<WORD>(key);
        return 0;
    }
}

class ButtonWidget : public QPushButton {
public:
    explicit ButtonWidget(TButton* owner) {
        setAutoDefault(false);
        QObject::connect(this, &QPushButton::clicked, [owner] {
            if (owner->OnClick) Dispatch(owner, [owner] { owner->OnClick(owner); });
        });
    }

protected:
    // Enter presses a focused button, as Space does.
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat())
            click();
        else
            QPushButton::keyPressEvent(e);
    }
};

class EditWidget : public QLineEdit {
public:
    EditWidget(TEdit* owner, QWidget* form) : QLineEdit(form), owner_(owner) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!e->isAutoRepeat()) owner_->KeyPressed(VirtualKey(e->key()));
        QLineEdit::keyPressEvent(e);
    }

    void keyReleaseEvent(QKeyEvent* e) override {
        QLineEdit::keyReleaseEvent(e);
        if (!e->isAutoRepeat()) owner_->KeyReleased(VirtualKey(e->key()), ShiftOf(e->modifiers()));
    }

private:
    TEdit* owner_;
};

}  // namespace

// ---- TControl ---------------------------------------------------------------

void TControl::PlaceOnForm() {
    QWidget* w = native_->widget;
    QWidget* form = parentForm_->Native()->widget;
    if (w->parentWidget() != form) w->setParent(form);
    // A control is a window of its own: the mouse over it is its own,
    // never handed on to the form's handlers.
    w->setAttribute(Qt::WA_NoMousePropagation);
    // On a form not shown yet it shows with the form. Shown now, it would
    // first be sized to fit its text: a font loaded for a size nobody sees.
    if (form->isVisible()) w->show();
}

TBounds TControl::NativePlace() const {
    QWidget* w = native_->widget;
    auto* form = dynamic_cast<FormWidget*>(w);
    const QRect r = form ? form->Outer() : w->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void TControl::SetNativePlace(const TBounds& place) {
    QWidget* w = native_->widget;
    if (auto* form = dynamic_cast<FormWidget*>(w))
        return form->PlaceOuter(QRect(place.left, place.top, place.width, place.height));
    w->setGeometry(place.left, place.top, place.width, place.height);
}

String TControl::GetText() const {
    QWidget* w = native_->widget;
    if (auto* b = qobject_cast<QPushButton*>(w)) return qtlayer::FromQ(b->text());
    if (auto* l = qobject_cast<QLabel*>(w)) return qtlayer::FromQ(l->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) return qtlayer::FromQ(e->text());
    if (auto* m = qobject_cast<MemoEditor*>(w)) return notefile::Utf8Of(m->TextView());
    return qtlayer::FromQ(w->windowTitle());
}

void TControl::SetText(const String& text) {
    QWidget* w = native_->widget;
    const QString q = ToQ(text);
    if (auto* b = qobject_cast<QPushButton*>(w))
        b->setText(q);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(q);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(q);
    else if (auto* m = qobject_cast<MemoEditor*>(w))
        m->SetText(notefile::Utf16Of(text));
    else
        w->setWindowTitle(q);
}

void TControl::ApplyColor() {
    const TColor color = color_;
    QWidget* w = native_->widget;
    QPalette p = w->palette();
    const QColor c = qtlayer::ToQColor(color, QApplication::palette());
    if (qobject_cast<MemoEditor*>(w) || qobject_cast<QLineEdit*>(w)) {
        p.setColor(QPalette::Base, c);
    } else if (qobject_cast<QPushButton*>(w)) {
        p.setColor(QPalette::Button, c);
    } else {
        p.setColor(QPalette::Window, c);
        w->setAutoFillBackground(true);
    }
    w->setPalette(p);
}

bool TControl::GetVisible() const { return native_->widget->isVisible(); }

// ---- TWinControl --------------------------------------------------------------

void TWinControl::SetFocus() { Native()->widget->setFocus(Qt::OtherFocusReason); }

// ---- Fonts ------------------------------------------------------------------------

// Qt's widgets apply every change at once; a form's shape waits for its size.
void TControl::ApplyNativePending() {
    if (auto* form = dynamic_cast<FormWidget*>(native_->widget.data())) form->ApplyPendingShape();
}

void TControl::ApplyFont() {
    QWidget* w = native_->widget;
    QFont f = w->font();
    f.setFamilies(qtlayer::Faces(font_->GetName()));
    f.setPointSize(std::max(1, font_->GetSize()));
    const TFontStyles style = font_->GetStyle();
    f.setBold(style.Contains(fsBold));
    f.setItalic(style.Contains(fsItalic));
    f.setUnderline(style.Contains(fsUnderline));
    f.setStrikeOut(style.Contains(fsStrikeOut));
    w->setFont(f);
    QPalette p = w->palette();
    const QColor c = qtlayer::ToQColor(font_->GetColor(), QApplication::palette());
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// ---- Simple controls ------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, new NativeWidget(new ButtonWidget(this))) {}

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new NativeWidget(new QLabel)) {
    Native()->widget->setFocusPolicy(Qt::NoFocus);
}

namespace {
// A line edit lays its text out as it is made: made on its form, it does so
// in the form's font, not in the application's.
QWidget* FormWidgetFor(TComponent* owner) {
    auto* form = dynamic_cast<TCustomForm*>(owner);
    return form ? form->Native()->widget.data() : nullptr;
}
}  // namespace

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, new NativeWidget(new EditWidget(this, FormWidgetFor(AOwner)))) {}

// ---- TMemo's editor ------------------------------------------------------------

namespace {
MemoEditor* EditorOf(const TMemo* memo) { return static_cast<MemoEditor*>(memo->Native()->widget.data()); }
}  // namespace

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, new NativeWidget(new MemoEditor)), lines_(std::make_unique<TStrings>(this)) {
    MemoEditor* e = EditorOf(this);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setFrameShape(QFrame::Box);
    e->setLineWidth(1);
    // A memo that does not take tabs into its text: Tab moves on in the
    // form's tab order.
    e->setTabChangesFocus(true);
}

void TMemo::ApplyScrollBars() {
    MemoEditor* e = EditorOf(this);
    const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
    const bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    e->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    e->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // A horizontal bar means lines are not wrapped.
    e->SetWrapping(!horizontal);
}

bool TMemo::GetModified() const { return EditorOf(this)->IsModified(); }

void TMemo::ClearModified() { EditorOf(this)->SetModified(false); }

std::u16string TMemo::EditorText() const { return EditorOf(this)->Text(); }

void TMemo::ReadEditorText(const std::function<void(std::u16string_view)>& use) const {
    use(EditorOf(this)->TextView());
}

bool TMemo::EditorKeepsAsIs(std::u16string_view text) const { return qtlayer::MemoEditor::KeepsAsIs(text); }

void TMemo::SetEditorText(std::u16string_view text) { EditorOf(this)->SetText(text); }

void TMemo::TakeEditorText(std::u16string&& text) { EditorOf(this)->TakeText(std::move(text)); }

int TMemo::EditorLineCount() const { return EditorOf(this)->LineCount(); }

std::u16string TMemo::EditorLine(int index) const { return EditorOf(this)->Line(index); }

// ---- Menus ----------------------------------------------------------------------

namespace {
void Fill(TPopupMenu* popup, QMenu* menu, const std::vector<layer::MenuEntry>& entries) {
    for (const layer::MenuEntry& entry : entries) {
        if (!entry.items.empty()) {
            Fill(popup, menu->addMenu(ToQ(entry.caption)), entry.items);
        } else {
            QAction* action = menu->addAction(ToQ(entry.caption));
            action->setObjectName(ToQ(entry.name));
            // Queued, so the menu has closed before the command runs (a
            // command may open a modal dialog). The menu goes with its
            // popup, and with the menu what is still queued for it.
            const int command = entry.command;
            QObject::connect(action, &QAction::triggered, menu, [popup, command] { layer::MenuChosen(popup, command); },
                             Qt::QueuedConnection);
        }
    }
}
}  // namespace

void TPopupMenu::Popup(int X, int Y) {
    if (!native_) native_.reset(new NativeMenu);
    delete native_->menu.data();
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    Fill(this, menu, layer::MenuEntries(this));
    native_->menu = menu;
    menu->popup(QPoint(X, Y));
}

bool TPopupMenu::IsOpen() const { return native_ && native_->menu && native_->menu->isVisible(); }
