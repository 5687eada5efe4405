// The shared half of controls, fonts, the memo's lines, menus, forms, and
// the tray icon: properties and the order in which changes reach the window
// system.

#include "platform/shared/layer.h"
#include "platform/os/system.h"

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

namespace {
// The control that received the press of each key not yet released.
std::vector<std::pair<WORD, const TControl*>> keysDown;

void ForgetKeys(const TControl* control) {
    keysDown.erase(std::remove_if(keysDown.begin(), keysDown.end(), [control](const auto& k) { return k.second == control; }),
                   keysDown.end());
}
}  // namespace

TControl::~TControl() {
    layer::Forget(this);
    ForgetKeys(this);
}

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
    if (pendingPlace_) {
        const TBounds want = *pendingPlace_;
        pendingPlace_.reset();
        if (want != NativePlace()) SetNativePlace(want);
    }
    // Last: an editor given its text after its font and size lays it out once.
    ApplyNativePending();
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

// ---- TWinControl ----------------------------------------------------------------

void TWinControl::KeyPressed(WORD key) {
    for (auto& k : keysDown)
        if (k.first == key) {
            k.second = this;
            return;
        }
    keysDown.emplace_back(key, this);
}

void TWinControl::KeyReleased(WORD key, TShiftState shift) {
    const auto it = std::find_if(keysDown.begin(), keysDown.end(), [key](const auto& k) { return k.first == key; });
    const bool pressedHere = it != keysDown.end() && it->second == this;
    if (it != keysDown.end()) keysDown.erase(it);
    if (!pressedHere || !OnKeyUp) return;
    layer::Dispatch(this, [this, key, shift] {
        WORD k = key;
        OnKeyUp(this, k, shift);
    });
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

// Tells whether the memo still holds what was last loaded or saved, also
// after a change the editor does not count as the user's (SetText).
std::uint64_t HashOf(std::u16string_view text) { return notefile::Hash(text); }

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
    std::uint64_t diskTextHash = HashOf(std::u16string_view());  // the text last loaded or saved
    std::uint64_t diskBytesHash = notefile::Hash(std::string_view());  // and its file's bytes
    std::uint64_t diskBytes = 0;                                 // and their count
    bool dropped = false;  // the editor could not take the whole text

    // Whether a save of `text` writes the file's own bytes back.
    bool KeepsBytes(std::u16string_view text) const { return !original.empty() && SameText(text, loadedText); }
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

String TStrings::GetText() const {
    String text;
    memo_->ReadEditorText([&](std::u16string_view shown) { text = notefile::Utf8Of(shown); });
    return text;
}

void TStrings::SetText(const String& text) { memo_->TakeEditorText(notefile::Utf16Of(text)); }

void TStrings::LoadFromFile(const String& fileName) {
    bool zeroBytes = false;
    bool lossy = false;
    auto fresh = std::make_unique<FileForm>();
    try {
        notefile::Decoded decoded;
        notefile::FileBytes bytes;
        if (!notefile::TakeReadAhead(fileName, bytes, decoded)) {
            bytes = notefile::ReadNote(fileName);
            decoded = notefile::Decode(bytes.View());
        }
        for (;;) {
            zeroBytes = decoded.zeroBytes;
            // An editor may turn some characters into structure of its own (a
            // paragraph separator into a line break, say): such a file cannot
            // be rebuilt from what the memo holds, so an unchanged save writes
            // its bytes back.
            if (decoded.original.empty() && memo_->EditorKeepsAsIs(decoded.text)) {
                // The usual case, without a copy of the text: 20 MiB of fresh
                // memory for a 10 MiB note.
                fresh->diskTextHash = decoded.textHash;
                memo_->TakeEditorText(std::move(decoded.text));
            } else {
                memo_->SetEditorText(decoded.text);
                memo_->ReadEditorText([&](std::u16string_view shown) {
                    if (decoded.original.empty() && !SameText(shown, decoded.text))
                        decoded.original.assign(bytes.View());
                    fresh->diskTextHash = HashOf(shown);
                    if (!decoded.original.empty()) fresh->loadedText.assign(shown);
                });
            }
            fresh->diskBytesHash = decoded.bytesHash;
            fresh->diskBytes = bytes.View().size();
            if (!bytes.Changed()) break;
            // Another program changed the mapped file while it was read: read
            // it again into memory, where nothing can change it.
            fresh = std::make_unique<FileForm>();
            bytes = notefile::ReadNote(fileName, false);
            decoded = notefile::Decode(bytes.View());
        }
        fresh->format = decoded.format;
        fresh->original = std::move(decoded.original);
        lossy = decoded.lossy;
    } catch (...) {
        // Nothing of a file that did not load stays in the memo, so that no
        // part of it can be saved over the whole.
        memo_->SetEditorText({});
        memo_->ClearModified();
        form_ = std::make_unique<FileForm>();
        form_->format.finalBreak = true;
        try {
            throw;
        } catch (const std::bad_alloc&) {
            const long long size = notefile::FileSize(fileName);
            notefile::Raise(notefile::Op::Read, fileName, notefile::Problem::OutOfMemory,
                            size < 0 ? String() : "它有 " + notefile::SizeText(static_cast<std::uint64_t>(size)) + "。");
        }
    }
    memo_->ClearModified();
    form_ = std::move(fresh);
    if (lossy)
        throw EFileError("「" + fileName + "」有部分內容不是有效的文字，已用 \xEF\xBF\xBD 標出" +
                             (zeroBytes ? String("（檔案裡有零位元組：它可能是沒有位元組順序記號的 UTF-16 檔，"
                                                 "或根本不是文字檔）")
                                        : String()) +
                             "。只要不修改便條，儲存或關閉都不會改動這些位元組；修改便條並儲存後，"
                             "它們會被換成 \xEF\xBF\xBD。",
                         EFileError::Reason::Damaged);
}

void TStrings::EditorDroppedText() { form_->dropped = true; }

void layer::EditorDroppedText(TMemo* memo) { LayerAccess::EditorDroppedText(memo->GetLines()); }

void TStrings::SaveToFile(const String& fileName) {
    if (form_->dropped && notefile::FileSize(fileName) >= 0)
        throw EFileError("無法儲存「" + fileName +
                             "」：記憶體不足，它的內容沒能全部放進便條，儲存會讓沒放進來的部分遺失。檔案沒有改動。",
                         EFileError::Reason::Other);
    memo_->ReadEditorText([&](std::u16string_view text) {
        if (form_->KeepsBytes(text)) {
            notefile::WriteFileAtomically(fileName, form_->original);
            form_->diskTextHash = HashOf(text);
            form_->diskBytesHash = notefile::Hash(form_->original);
            form_->diskBytes = form_->original.size();
        } else {
            const notefile::Saved saved = notefile::SaveText(fileName, text, form_->format);
            form_->original.clear();
            form_->loadedText.clear();
            form_->format = saved.format;
            form_->diskTextHash = saved.textHash;
            form_->diskBytesHash = saved.bytesHash;
            form_->diskBytes = saved.size;
        }
        form_->dropped = false;
    });
    memo_->ClearModified();
}

bool TStrings::Unchanged() const {
    if (memo_->GetModified()) return false;
    if (form_->dropped) return true;  // what the editor lost was never the user's
    bool same = false;
    memo_->ReadEditorText([&](std::u16string_view text) { same = HashOf(text) == form_->diskTextHash; });
    return same;
}

bool TStrings::FileChangedSince(const String& fileName) const {
    // Another size is another file, without reading it.
    const long long size = notefile::FileSize(fileName);
    if (size < 0) return false;  // gone, or no regular file
    if (static_cast<std::uint64_t>(size) != form_->diskBytes) return true;
    try {
        const notefile::FileBytes now = notefile::ReadNote(fileName);
        const bool other = now.View().size() != form_->diskBytes || notefile::Hash(now.View()) != form_->diskBytesHash;
        // Changed while it was read is changed too.
        return other || now.Changed();
    } catch (const EFileError&) {
        return false;  // gone, or no longer readable: nothing to compare
    }
}

// ---- Menus ----------------------------------------------------------------------

namespace {
int nextCommand = 1;

TMenuItem* FindIn(TMenuItem* items, int command) {
    for (int i = 0; i < items->GetCount(); ++i) {
        TMenuItem* item = items->GetItem(i);
        if (item->GetCommand() == command) return item;
        if (TMenuItem* found = FindIn(item, command)) return found;
    }
    return nullptr;
}
}  // namespace

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), command_(nextCommand++) {}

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

TMenuItem* TPopupMenu::FindItem(int command) const { return FindIn(items_, command); }

namespace {
std::vector<layer::MenuEntry> EntriesOf(const TMenuItem* items) {
    std::vector<layer::MenuEntry> entries;
    entries.reserve(static_cast<std::size_t>(items->GetCount()));
    for (int i = 0; i < items->GetCount(); ++i) {
        const TMenuItem* item = items->GetItem(i);
        layer::MenuEntry entry{item->GetCaption(), item->GetName(), item->GetCommand(), {}};
        if (item->GetCount() > 0) entry.items = EntriesOf(item);
        entries.push_back(std::move(entry));
    }
    return entries;
}
}  // namespace

std::vector<layer::MenuEntry> layer::MenuEntries(const TPopupMenu* popup) { return EntriesOf(popup->GetItems()); }

bool layer::MenuChosen(const TPopupMenu* popup, int command) {
    TMenuItem* item = popup->FindItem(command);
    if (!item) return false;
    item->Click();
    return true;
}

// ---- Forms ---------------------------------------------------------------------

namespace {
std::function<void(TCustomForm*)>& ModalHook() {
    static std::function<void(TCustomForm*)> hook;
    return hook;
}
}  // namespace

void layer::WhenModalShown(std::function<void(TCustomForm*)> action) { ModalHook() = std::move(action); }

bool layer::FormMayClose(TCustomForm* form) {
    TCloseAction action = caHide;
    bool handled = true;
    if (form->OnClose) handled = Dispatch(form, [&] { form->OnClose(form, action); });
    return handled && action != caNone;
}

void layer::FormClosed(TCustomForm* form) {
    if (Application && Application->GetMainForm() == form) Application->Terminate();
}

int TCustomForm::ShowModal() {
    if (modal_) {
        // Already up: a second request only brings it forward.
        layer::BringForward(this);
        return mrNone;
    }
    modal_ = true;
    ApplyWindowStyle();
    // Every other window of the application waits for this one.
    layer::EnterModal(this);
    Show();
    layer::BringForward(this);
    if (auto action = std::exchange(ModalHook(), {})) layer::Post([action, this] { action(this); });
    {
        // The loop is a level of its own; the application's end (a session
        // that ends) ends it too.
        layer::ModalLevel level;
        layer::RunModal(this);
    }
    layer::LeaveModal(this);
    modal_ = false;
    ApplyWindowStyle();
    return mrNone;
}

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

namespace {
TTrayIcon* liveTray = nullptr;
}  // namespace

TTrayIcon* layer::LiveTray() { return liveTray; }

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner), native_(layer::MakeTray(this)) { liveTray = this; }

TTrayIcon::~TTrayIcon() {
    if (liveTray == this) liveTray = nullptr;
}

void TTrayIcon::ApplyVisible() { layer::ShowTray(native_.get(), visible_); }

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

void TTrayIcon::MouseDown(TMouseButton /*button*/, int x, int y) {
    if (PopupMenuOn == imMouseDown && PopupMenu) PopupMenu->Popup(x, y);
}

void TTrayIcon::MouseUp(TMouseButton button, int x, int y) {
    const bool opens = PopupMenuOn == imMouseUp || (PopupMenuOn == imRightClickUp && button == mbRight) ||
                       (PopupMenuOn == imLeftClickUp && button == mbLeft);
    if (opens && PopupMenu) PopupMenu->Popup(x, y);
}

void TTrayIcon::DoubleClick() {
    if (RestoreOn != imDoubleClick || !Application) return;
    layer::Dispatch(this, [this] {
        Application->Restore();
        // The icon stands for the application: restored from it, it shows
        // no taskbar button either.
        if (hide_) Application->HideFromTaskbar();
    });
}
