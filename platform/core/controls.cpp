// The shared half of controls, fonts, the memo's lines, menus, forms, and
// the tray icon: properties and the order in which changes reach the window
// system.

#include "platform/core/layer.h"
#include "platform/notefile.h"

#include <algorithm>
#include <cstring>
#include <utility>

// ---- TControl -----------------------------------------------------------------

TControl::TControl(TComponent* AOwner, NativeWidget* native)
    : TComponent(AOwner), native_(native), font_(std::make_unique<TFont>(this)) {
    if (auto* form = dynamic_cast<TCustomForm*>(AOwner)) {
        parentForm_ = form;
        PlaceOnForm();
        // A child control takes over its form's font until it is given its own.
        font_->Assign(*form->GetFont());
    }
}

TControl::~TControl() { layer::Forget(this); }

TBounds TControl::CurrentBounds() const { return pendingPlace_ ? *pendingPlace_ : NativePlace(); }

void TControl::SetCurrentBounds(const TBounds& place) {
    if (parentForm_) return SetNativePlace(place);  // inside its form: no request to the window system
    // A window moved and resized in three steps inside a handler is
    // configured once, when the handler returns.
    if (!pendingPlace_) pendingPlace_ = std::make_unique<TBounds>();
    *pendingPlace_ = place;
    if (layer::Batching())
        layer::Defer(this);
    else
        ApplyPending();
}

void TControl::ApplyPending() {
    if (std::exchange(pendingFont_, false)) ApplyFont();
    if (!pendingPlace_) return;
    const TBounds want = *pendingPlace_;
    pendingPlace_.reset();
    if (want != NativePlace()) SetNativePlace(want);
}

void TControl::SetLeft(int value) {
    TBounds place = CurrentBounds();
    place.left = value;
    SetCurrentBounds(place);
}

void TControl::SetTop(int value) {
    TBounds place = CurrentBounds();
    place.top = value;
    SetCurrentBounds(place);
}

void TControl::SetWidth(int value) {
    TBounds place = CurrentBounds();
    place.width = std::max(0, value);
    SetCurrentBounds(place);
}

void TControl::SetHeight(int value) {
    TBounds place = CurrentBounds();
    place.height = std::max(0, value);
    SetCurrentBounds(place);
}

void TControl::SetBounds(int left, int top, int width, int height) {
    SetCurrentBounds({left, top, std::max(0, width), std::max(0, height)});
}

void TControl::SetColor(TColor color) {
    color_ = color;
    ApplyColor();
}

void TControl::FontChanged() {
    if (!layer::Batching()) return ApplyFont();
    pendingFont_ = true;  // colour, size and style set in a row become one change
    layer::Defer(this);
}

// ---- TFont ----------------------------------------------------------------------

void TFont::Assign(const TFont& source) {
    name_ = source.name_;
    size_ = source.size_;
    color_ = source.color_;
    style_ = source.style_;
    control_->FontChanged();
}

void TFont::SetName(const String& name) {
    if (name_ == name) return;
    name_ = name;
    control_->FontChanged();
}

void TFont::SetSize(int points) {
    if (size_ == points) return;
    size_ = points;
    control_->FontChanged();
}

void TFont::SetHeight(int height) {
    // Characters of |height| pixels at 96 pixels per inch, rounded to points.
    const int pixels = height < 0 ? -height : height;
    const int points = (pixels * 72 + 48) / 96;
    if (size_ == points) return;
    size_ = points;
    control_->FontChanged();
}

void TFont::SetColor(TColor color) {
    if (color_ == color) return;
    color_ = color;
    control_->FontChanged();
}

void TFont::SetStyle(TFontStyles style) {
    if (style_ == style) return;
    style_ = style;
    control_->FontChanged();
}

// ---- TMemo and its lines ----------------------------------------------------------

TMemo::~TMemo() = default;

void TMemo::SetScrollBars(TScrollStyle style) {
    scrollBars_ = style;
    ApplyScrollBars();
}

namespace {
// Equality of two texts at memcmp's speed: std::u16string's own compares
// unit by unit, some 5 ms for a 10 MiB note.
bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}
}  // namespace

struct TStrings::FileForm {
    notefile::Format format;
    std::string original;       // the file's bytes when they cannot be rebuilt from its lines
    std::u16string loadedText;  // what the memo showed of those bytes
};

TStrings::TStrings(TMemo* memo) : memo_(memo), form_(std::make_unique<FileForm>()) {
    form_->format.finalBreak = true;  // a new file ends its last line
}

TStrings::~TStrings() = default;

int TStrings::GetCount() const { return memo_->EditorLineCount(); }

String TStrings::Get(int index) const {
    if (index < 0 || index >= GetCount()) throw Exception("清單索引超出範圍 (" + std::to_string(index) + ")");
    return notefile::Utf8Of(memo_->EditorLine(index));
}

String TStrings::GetText() const { return notefile::Utf8Of(memo_->EditorText()); }

void TStrings::SetText(const String& text) { memo_->SetEditorText(notefile::Utf16Of(text)); }

void TStrings::LoadFromFile(const String& fileName) {
    const std::string bytes = notefile::ReadFile(fileName);
    notefile::Decoded decoded = notefile::Decode(bytes);
    memo_->SetEditorText(decoded.text);
    memo_->ClearModified();
    form_->format = decoded.format;
    form_->original = std::move(decoded.original);
    // An editor may turn some characters into structure of its own (a
    // paragraph separator into a line break, say): such a file cannot be
    // rebuilt from what the memo holds, so an unchanged save writes its
    // bytes back.
    std::u16string shown = memo_->EditorText();
    if (form_->original.empty() && !SameText(shown, decoded.text)) form_->original = bytes;
    form_->loadedText = form_->original.empty() ? std::u16string() : std::move(shown);
    if (decoded.lossy)
        throw EFileError("「" + fileName + "」有部分內容不是有效的文字，已用 \xEF\xBF\xBD 標出；"
                         "這些位元組在你修改並儲存之前不會被改動。",
                         EFileError::Reason::Other);
}

void TStrings::SaveToFile(const String& fileName) {
    const std::u16string text = memo_->EditorText();
    notefile::Format format = form_->format;
    const bool unchanged = !form_->original.empty() && SameText(text, form_->loadedText);
    const std::string bytes = unchanged ? form_->original : notefile::Encode(text, format);
    notefile::WriteFileAtomically(fileName, bytes);
    form_->format = format;
    if (!unchanged) {
        form_->original.clear();
        form_->loadedText.clear();
    }
    memo_->ClearModified();
}

// ---- Menus ----------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
    // A freed item leaves its menu, and what hung under it hangs nowhere.
    if (parent_) {
        auto& siblings = parent_->items_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    for (TMenuItem* item : items_) item->parent_ = nullptr;
}

void TMenuItem::Add(TMenuItem* item) {
    if (item->parent_) {
        auto& siblings = item->parent_->items_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    }
    item->parent_ = this;
    items_.push_back(item);
}

void TMenuItem::Click() {
    if (OnClick) layer::Dispatch(this, [this] { OnClick(this); });
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), items_(new TMenuItem(this)) {}

TPopupMenu::~TPopupMenu() = default;

// ---- Forms ---------------------------------------------------------------------

TCustomForm::~TCustomForm() = default;

void TCustomForm::SetBorderStyle(TBorderStyle style) {
    if (style == borderStyle_) return;
    borderStyle_ = style;
    ApplyWindowStyle();
}

void TCustomForm::SetBorderIcons(TBorderIcons icons) {
    borderIcons_ = icons;
    ApplyWindowStyle();
}

void TCustomForm::SetFormStyle(TFormStyle style) {
    formStyle_ = style;
    ApplyWindowStyle();
}

void TCustomForm::SetAlphaBlend(bool on) {
    alphaBlend_ = on;
    ApplyAlpha();
}

void TCustomForm::SetAlphaBlendValue(Byte value) {
    alphaBlendValue_ = value;
    if (alphaBlend_) ApplyAlpha();
}

void TCustomForm::SetPosition(TPosition position) {
    position_ = position;
    // Every request for the centre centres the window again.
    if (position == poScreenCenter && GetVisible()) CenterOnScreen();
}

void TCustomForm::CenterOnScreen() {
    TBounds frame = CurrentBounds();
    frame.left = (Screen->GetWidth() - frame.width) / 2;
    frame.top = (Screen->GetHeight() - frame.height) / 2;
    SetCurrentBounds(frame);
}

// ---- Tray icon ------------------------------------------------------------------

void TTrayIcon::SetVisible(bool visible) {
    visible_ = visible;
    ApplyVisible();
}

void TTrayIcon::SetHide(bool hide) {
    hide_ = hide;
    if (hide && Application) Application->HideFromTaskbar();
}

void TTrayIcon::Minimize() {
    // The application has no taskbar button to fall back to: the minimise
    // handler that calls this brings the note straight back.
    if (hide_ && Application) Application->HideFromTaskbar();
}

void TTrayIcon::MouseUp(TMouseButton button, int x, int y) {
    if (button == mbRight && PopupMenuOn == imRightClickUp && PopupMenu) PopupMenu->Popup(x, y);
}

void TTrayIcon::DoubleClick() {
    if (RestoreOn == imDoubleClick && Application) Application->Restore();
}
