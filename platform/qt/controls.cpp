// Controls, fonts, the memo's lines and menus on Qt widgets.

#include "native.h"
#include "textfile.h"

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

using qtlayer::Dispatch;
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
    void keyReleaseEvent(QKeyEvent* e) override {
        QLineEdit::keyReleaseEvent(e);
        if (e->isAutoRepeat() || !owner_->OnKeyUp) return;
        WORD key = VirtualKey(e->key());
        const TShiftState shift = ShiftOf(e->modifiers());
        Dispatch(owner_, [&] { owner_->OnKeyUp(owner_, key, shift); });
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

TControl::TControl(TComponent* AOwner, std::unique_ptr<NativeWidget> native)
    : TComponent(AOwner), native_(std::move(native)), font_(std::make_unique<TFont>(this)) {
    if (auto* form = dynamic_cast<TCustomForm*>(AOwner)) {
        // A child control takes over its form's font until it is given its own.
        native_->widget->setParent(form->Native()->widget);
        // A control is a window of its own: the mouse over it is its own,
        // never handed on to the form's handlers.
        native_->widget->setAttribute(Qt::WA_NoMousePropagation);
        native_->widget->show();
        font_->Assign(*form->GetFont());
    }
}

TControl::~TControl() = default;

// ---- NativeWidget ----------------------------------------------------------------

NativeWidget::~NativeWidget() {
    qtlayer::Forget(this);
    delete widget.data();  // already gone when its parent went first
}

QRect NativeWidget::Place() const {
    if (!widget->isWindow()) return widget->geometry();
    return pendingFrame ? *pendingFrame : widget->frameGeometry();
}

void NativeWidget::SetPlace(const QRect& place) {
    if (!widget->isWindow()) return widget->setGeometry(place);  // inside its form: no request to the window system
    pendingFrame = place;
    if (qtlayer::Batching())
        qtlayer::Defer(this);
    else
        Apply();
}

void NativeWidget::Apply() {
    if (TFont* font = std::exchange(pendingFont, nullptr)) font->ApplyNow();
    if (!pendingFrame || !widget) return;
    const QRect want = *std::exchange(pendingFrame, std::nullopt);
    const QRect frame = widget->frameGeometry();
    if (want == frame) return;
    const QRect client = widget->geometry();
    // Qt places a window by its frame (move) and sizes it by its client
    // area. setGeometry() would be one request instead of two, but it makes
    // the window manager keep the client in place when a frame is switched
    // on, where the window's place is its frame's corner.
    if (want.topLeft() != frame.topLeft()) widget->move(want.topLeft());
    if (want.size() != frame.size())
        widget->resize(std::max(0, want.width() - (frame.width() - client.width())),
                       std::max(0, want.height() - (frame.height() - client.height())));
}

// ---- TControl ---------------------------------------------------------------------

// A window's width and height are its outer size, frame included.
int TControl::GetLeft() const { return native_->Place().x(); }
int TControl::GetTop() const { return native_->Place().y(); }
int TControl::GetWidth() const { return native_->Place().width(); }
int TControl::GetHeight() const { return native_->Place().height(); }

void TControl::SetLeft(int value) {
    QRect place = native_->Place();
    place.moveLeft(value);
    native_->SetPlace(place);
}

void TControl::SetTop(int value) {
    QRect place = native_->Place();
    place.moveTop(value);
    native_->SetPlace(place);
}

void TControl::SetWidth(int value) {
    QRect place = native_->Place();
    place.setWidth(std::max(0, value));
    native_->SetPlace(place);
}

void TControl::SetHeight(int value) {
    QRect place = native_->Place();
    place.setHeight(std::max(0, value));
    native_->SetPlace(place);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    SetLeft(left);
    SetTop(top);
    SetWidth(width);
    SetHeight(height);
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

void TControl::SetColor(TColor color) {
    color_ = color;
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


void TWinControl::SetTabOrder(int order) {
    tabOrder_ = order;
    // The order among siblings is applied once the form is built.
}

// ---- TFont ----------------------------------------------------------------------

void TFont::Assign(const TFont& source) {
    name_ = source.name_;
    size_ = source.size_;
    color_ = source.color_;
    style_ = source.style_;
    Apply();
}

void TFont::SetName(const String& name) {
    if (name_ == name) return;
    name_ = name;
    Apply();
}

void TFont::SetSize(int points) {
    if (size_ == points) return;
    size_ = points;
    Apply();
}

void TFont::SetHeight(int height) {
    // Characters of |height| pixels at 96 pixels per inch, rounded to points.
    const int pixels = height < 0 ? -height : height;
    size_ = (pixels * 72 + 48) / 96;
    Apply();
}

void TFont::SetColor(TColor color) {
    if (color_ == color) return;
    color_ = color;
    Apply();
}

void TFont::SetStyle(TFontStyles style) {
    if (style_ == style) return;
    style_ = style;
    Apply();
}

void TFont::Apply() {
    NativeWidget* native = control_->Native();
    if (!qtlayer::Batching()) return ApplyNow();
    native->pendingFont = this;  // colour, size and style set in a row become one change
    qtlayer::Defer(native);
}

void TFont::ApplyNow() {
    QWidget* w = control_->Native()->widget;
    QFont f = w->font();
    f.setFamilies(qtlayer::Faces(name_));
    f.setPointSize(std::max(1, size_));
    f.setBold(style_.Contains(fsBold));
    f.setItalic(style_.Contains(fsItalic));
    f.setUnderline(style_.Contains(fsUnderline));
    f.setStrikeOut(style_.Contains(fsStrikeOut));
    w->setFont(f);
    QPalette p = w->palette();
    const QColor c = qtlayer::ToQColor(color_, QApplication::palette());
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// ---- Simple controls ------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<NativeWidget>(new ButtonWidget(this))) {}

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, std::make_unique<NativeWidget>(new QLabel)) {
    Native()->widget->setFocusPolicy(Qt::NoFocus);
}

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, std::make_unique<NativeWidget>(new EditWidget(this))) {}

// ---- TMemo and its lines ----------------------------------------------------------

namespace {
QPlainTextEdit* EditorOf(const TMemo* memo) { return static_cast<QPlainTextEdit*>(memo->Native()->widget.data()); }

// The memo's text with one '\n' between lines; unlike toPlainText() this
// keeps no-break spaces as they are.
QString MemoText(const TMemo* memo) {
    QString text = EditorOf(memo)->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}
}  // namespace

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner, std::make_unique<NativeWidget>(new MemoWidget)), lines_(std::make_unique<TStrings>(this)) {
    QPlainTextEdit* e = EditorOf(this);
    e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setFrameShape(QFrame::Box);
    e->setLineWidth(1);
}

TMemo::~TMemo() = default;

void TMemo::SetScrollBars(TScrollStyle style) {
    scrollBars_ = style;
    QPlainTextEdit* e = EditorOf(this);
    const bool vertical = style == ssVertical || style == ssBoth;
    const bool horizontal = style == ssHorizontal || style == ssBoth;
    e->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    e->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // A horizontal bar means lines are not wrapped.
    e->setLineWrapMode(horizontal ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

bool TMemo::GetModified() const { return EditorOf(this)->document()->isModified(); }

struct TStrings::FileForm {
    textfile::Format format;
    QByteArray original;  // the file's bytes when they cannot be rebuilt from its lines
    QString loadedText;   // the text those bytes stand for
};

TStrings::TStrings(TMemo* memo) : memo_(memo), form_(std::make_unique<FileForm>()) {
    form_->format.finalBreak = true;  // a new file ends its last line
}

TStrings::~TStrings() = default;

int TStrings::GetCount() const {
    const QTextDocument* doc = EditorOf(memo_)->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

String TStrings::Get(int index) const {
    const QTextBlock block = EditorOf(memo_)->document()->findBlockByNumber(index);
    if (index < 0 || index >= GetCount() || !block.isValid()) throw Exception("清單索引超出範圍 (" + std::to_string(index) + ")");
    return qtlayer::FromQ(block.text());
}

String TStrings::GetText() const { return qtlayer::FromQ(MemoText(memo_)); }

void TStrings::SetText(const String& text) { EditorOf(memo_)->setPlainText(ToQ(text)); }



void TStrings::LoadFromFile(const String& fileName) {
    const QByteArray bytes = textfile::ReadFile(ToQ(fileName));
    textfile::Decoded decoded = textfile::Decode(bytes);
    QPlainTextEdit* e = EditorOf(memo_);
    e->setPlainText(decoded.text);
    e->document()->setModified(false);
    form_->format = decoded.format;
    form_->original = decoded.original;
    // The editor turns some characters into structure of its own (U+2029
    // into a line break, U+FDD0 and U+FDD1 into frames): such a file cannot
    // be rebuilt from what the memo holds, so an unchanged save writes its
    // bytes back.
    const QString shown = MemoText(memo_);
    if (decoded.original.isEmpty() && shown != decoded.text) form_->original = bytes;
    form_->loadedText = form_->original.isEmpty() ? QString() : shown;
    if (decoded.lossy)
        throw EFileError("「" + fileName + "」有部分內容不是有效的文字，已用 \xEF\xBF\xBD 標出；"
                         "這些位元組在你修改並儲存之前不會被改動。",
                         EFileError::Reason::Other);
}

void TStrings::SaveToFile(const String& fileName) {
    const QString text = MemoText(memo_);
    textfile::Format format = form_->format;
    const bool unchanged = !form_->original.isEmpty() && text == form_->loadedText;
    const QByteArray bytes = unchanged ? form_->original : textfile::Encode(text, format);
    textfile::WriteFileAtomically(ToQ(fileName), bytes);
    form_->format = format;
    if (!unchanged) {
        form_->original.clear();
        form_->loadedText.clear();
    }
    EditorOf(memo_)->document()->setModified(false);
}

// ---- Menus ----------------------------------------------------------------------

struct NativeMenu {
    QPointer<QMenu> menu;
    ~NativeMenu() { delete menu.data(); }
};

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

void TMenuItem::Add(TMenuItem* item) {
    item->parent_ = this;
    items_.push_back(item);
}

void TMenuItem::Click() {
    if (OnClick) Dispatch(this, [this] { OnClick(this); });
}

TPopupMenu::TPopupMenu(TComponent* AOwner)
    : TComponent(AOwner), items_(new TMenuItem(this)), native_(std::make_unique<NativeMenu>()) {}

TPopupMenu::~TPopupMenu() = default;

namespace {
void Fill(QMenu* menu, TMenuItem* items) {
    for (int i = 0; i < items->GetCount(); ++i) {
        TMenuItem* item = items->GetItem(i);
        if (item->GetCount() > 0) {
            Fill(menu->addMenu(ToQ(item->GetCaption())), item);
        } else {
            QAction* action = menu->addAction(ToQ(item->GetCaption()));
            action->setObjectName(ToQ(item->GetName()));
            // Queued, so the menu has closed before the command runs (a
            // command may open a modal dialog).
            QObject::connect(action, &QAction::triggered, menu, [item] { item->Click(); }, Qt::QueuedConnection);
        }
    }
}
}  // namespace

void TPopupMenu::Popup(int X, int Y) {
    delete native_->menu.data();
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    Fill(menu, items_);
    native_->menu = menu;
    menu->popup(QPoint(X, Y));
}

bool TPopupMenu::IsOpen() const { return native_->menu && native_->menu->isVisible(); }
