// Controls, fonts, the memo's editor and menus on Qt widgets.

#include "native.h"
#include "platform/winapi.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>

using layer::Dispatch;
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
    explicit EditWidget(TEdit* owner) : owner_(owner) {}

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

// The memo's editor. Qt turns Shift+Enter into a line separator inside the
// line, which no other program shows as a break and which would leave the
// note's lines miscounted: every Enter starts a new line.
class MemoWidget : public QPlainTextEdit {
protected:
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !isReadOnly()) {
            textCursor().insertBlock();
            ensureCursorVisible();
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
};

}  // namespace

// ---- TControl ---------------------------------------------------------------

void TControl::PlaceOnForm() {
    QWidget* w = native_->widget;
    w->setParent(parentForm_->Native()->widget);
    // A control is a window of its own: the mouse over it is its own,
    // never handed on to the form's handlers.
    w->setAttribute(Qt::WA_NoMousePropagation);
    w->show();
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
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return qtlayer::FromQ(m->toPlainText());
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
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        m->setPlainText(q);
    else
        w->setWindowTitle(q);
}

void TControl::ApplyColor() {
    const TColor color = color_;
    QWidget* w = native_->widget;
    QPalette p = w->palette();
    const QColor c = qtlayer::ToQColor(color, QApplication::palette());
    if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QLineEdit*>(w)) {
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

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, new NativeWidget(new EditWidget(this))) {}

// ---- TMemo's editor ------------------------------------------------------------

namespace {
QPlainTextEdit* EditorOf(const TMemo* memo) { return static_cast<QPlainTextEdit*>(memo->Native()->widget.data()); }

std::u16string ToU16(QStringView s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

QString FromU16(std::u16string_view s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
}  // namespace

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, new NativeWidget(new MemoWidget)), lines_(std::make_unique<TStrings>(this)) {
    QPlainTextEdit* e = EditorOf(this);
    e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setFrameShape(QFrame::Box);
    e->setLineWidth(1);
    // A memo that does not take tabs into its text: Tab moves on in the
    // form's tab order.
    e->setTabChangesFocus(true);
}

void TMemo::ApplyScrollBars() {
    QPlainTextEdit* e = EditorOf(this);
    const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
    const bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    e->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    e->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // A horizontal bar means lines are not wrapped.
    e->setLineWrapMode(horizontal ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

bool TMemo::GetModified() const { return EditorOf(this)->document()->isModified(); }

void TMemo::ClearModified() { EditorOf(this)->document()->setModified(false); }

std::u16string TMemo::EditorText() const {
    // One '\n' between lines; unlike toPlainText() this keeps no-break
    // spaces as they are.
    QString text = EditorOf(this)->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return ToU16(text);
}

void TMemo::SetEditorText(std::u16string_view text) { EditorOf(this)->setPlainText(FromU16(text)); }

int TMemo::EditorLineCount() const {
    const QTextDocument* doc = EditorOf(this)->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

std::u16string TMemo::EditorLine(int index) const {
    return ToU16(EditorOf(this)->document()->findBlockByNumber(index).text());
}

// ---- Menus ----------------------------------------------------------------------

namespace {
void Fill(TPopupMenu* popup, QMenu* menu, TMenuItem* items) {
    for (int i = 0; i < items->GetCount(); ++i) {
        TMenuItem* item = items->GetItem(i);
        if (item->GetCount() > 0) {
            Fill(popup, menu->addMenu(ToQ(item->GetCaption())), item);
        } else {
            QAction* action = menu->addAction(ToQ(item->GetCaption()));
            action->setObjectName(ToQ(item->GetName()));
            // Queued, so the menu has closed before the command runs (a
            // command may open a modal dialog); by its number, as the item
            // may be gone by then. The menu goes with its popup, and with
            // the menu what is still queued for it.
            const int command = item->GetCommand();
            QObject::connect(action, &QAction::triggered, menu, [popup, command] {
                if (TMenuItem* chosen = popup->FindItem(command)) chosen->Click();
            }, Qt::QueuedConnection);
        }
    }
}
}  // namespace

void TPopupMenu::Popup(int X, int Y) {
    if (!native_) native_.reset(new NativeMenu);
    delete native_->menu.data();
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    Fill(this, menu, items_);
    native_->menu = menu;
    menu->popup(QPoint(X, Y));
}

bool TPopupMenu::IsOpen() const { return native_ && native_->menu && native_->menu->isVisible(); }
