#pragma once
// The form and component library the note is built from: components owned
// by their form, controls, forms, menus, timers, the tray icon, the
// application object and the screen. The window system sits behind these
// declarations; nothing here names it.
//
// Each class is defined in two halves. What does not depend on the window
// system (ownership, properties, the event dispatch, the timer queue, the
// menu tree, the memo's file) is shared, in platform/shared/. The members
// marked "window system" are defined once per backend (platform/gui/qt/,
// platform/gui/win32/), which also defines the Native* structs. What the
// operating system gives the layer (the note file, the clock, the
// termination requests) is declared in platform/os/system.h and defined per
// system in platform/os/posix/ or platform/os/windows/.

#include "sysutils.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

// ---- Value types ---------------------------------------------------------

using TColor = int;  // 0x00BBGGRR; system colours carry the high byte 0xFF
constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);

enum TFontStyle { fsBold = 0, fsItalic = 1, fsUnderline = 2, fsStrikeOut = 3 };
// A set of TFontStyle: bit n stands for element n.
class TFontStyles {
public:
    TFontStyles() = default;
    TFontStyles(std::initializer_list<TFontStyle> styles) {
        for (TFontStyle s : styles) bits_ |= 1u << s;
    }
    bool Contains(TFontStyle s) const { return (bits_ >> s) & 1u; }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const TFontStyles&) const = default;

private:
    unsigned bits_ = 0;
};

enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = unsigned;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TBorderStyle { bsNone = 0, bsSingle = 1, bsSizeable = 2 };
enum TFormStyle { fsNormal = 0, fsStayOnTop = 3 };
enum TPosition { poDesigned = 0, poDefault = 1, poDefaultPosOnly = 2, poDefaultSizeOnly = 3, poScreenCenter = 4 };
enum TWindowState { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };
enum TScrollStyle { ssNone = 0, ssHorizontal = 1, ssVertical = 2, ssBoth = 3 };
enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };
enum TTrayIconMouse { imNone, imClick, imDoubleClick, imMouseDown, imMouseUp, imLeftClickUp, imRightClickUp };
enum TBorderIcon { biSystemMenu = 0, biMinimize = 1, biMaximize = 2, biHelp = 3 };
// A set of TBorderIcon: bit n stands for element n.
using TBorderIcons = unsigned;
constexpr TBorderIcons AllBorderIcons = (1u << biSystemMenu) | (1u << biMinimize) | (1u << biMaximize);
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// A rectangle: a window's outer rectangle on the screen, or a control's place
// in its form's client area.
struct TBounds {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const TBounds&) const = default;
};

class TObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// Binds a handler method to its object, as the design data does for every event.
template <class C, class... A>
std::function<void(A...)> Bind(C* self, void (C::*method)(A...)) {
    return [self, method](A... args) { (self->*method)(std::forward<A>(args)...); };
}

// ---- Components ----------------------------------------------------------

// What stands behind a control, a menu or a tray icon: each backend's own.
struct NativeWidget;
struct NativeMenu;
struct NativeTray;
struct NativeDelete {  // window system
    void operator()(NativeWidget* native) const;
    void operator()(NativeMenu* native) const;
    void operator()(NativeTray* native) const;
};

struct LayerAccess;  // the shared half's own way in (platform/shared/layer.h)

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* GetOwner() const { return owner_; }
    int GetComponentCount() const;
    TComponent* GetComponent(int index) const;
    const String& GetName() const { return name_; }
    void SetName(const String& name) { name_ = name; }

    // Leaves the owner at once; memory is released now, or once every
    // handler of this component that is running has returned. A component
    // freed while one of its handlers runs stops reacting at once.
    void Free() override;

protected:
    // Called when the component is freed while one of its handlers runs, so
    // it stops reacting before its memory goes.
    virtual void Detach() {}

private:
    friend struct LayerAccess;
    struct Owned;
    void Leave();  // out of the owner's components
    TComponent* owner_;
    // Made only for components that own others: thousands of reminder
    // timers come and go under the note window, and most components own none.
    std::unique_ptr<Owned> owned_;
    String name_;
    int running_ = 0;     // handlers of this component on the stack
    bool freed_ = false;  // Free() came while a handler ran
};

class TFont;
class TPopupMenu;
class TCustomForm;

class TControl : public TComponent {
public:
    ~TControl() override;

    int GetLeft() const { return CurrentBounds().left; }
    int GetTop() const { return CurrentBounds().top; }
    int GetWidth() const { return CurrentBounds().width; }
    int GetHeight() const { return CurrentBounds().height; }
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    void SetBounds(int left, int top, int width, int height);

    // The caption of a button, label or form; the text of an edit or memo.
    virtual String GetText() const;           // window system
    virtual void SetText(const String& text);  // window system

    TColor GetColor() const { return color_; }
    void SetColor(TColor color);
    TFont* GetFont() const { return font_.get(); }
    bool GetVisible() const;  // window system

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnClick;
    TPopupMenu* PopupMenu = nullptr;

    NativeWidget* Native() const { return native_.get(); }
    // The form the control sits on; null for a form itself.
    TCustomForm* GetParentForm() const { return parentForm_; }

protected:
    // Takes `native`; a control owned by a form is placed on it.
    TControl(TComponent* AOwner, NativeWidget* native);
    void SetNative(NativeWidget* native) { native_.reset(native); }

    // The place as the program sees it: a window's outer rectangle waiting
    // to be applied, or else what the window system has.
    TBounds CurrentBounds() const;
    void SetCurrentBounds(const TBounds& place);

private:
    friend class TFont;
    friend struct LayerAccess;
    // ---- window system
    void PlaceOnForm();                       // a new control shows on its form
    TBounds NativePlace() const;              // outer rectangle, or place in the form
    void SetNativePlace(const TBounds& place);
    void ApplyColor();
    void ApplyFont();
    void ApplyNativePending();  // what the window system itself keeps for the handler's end
    // ---- shared
    void FontChanged();  // now, or once the running handler returns
    void ApplyPending();

    std::unique_ptr<NativeWidget, NativeDelete> native_;
    std::unique_ptr<TFont> font_;
    TCustomForm* parentForm_ = nullptr;
    TColor color_ = clBtnFace;
    // What a handler changed, applied when it returns (see Dispatch).
    std::unique_ptr<TBounds> pendingPlace_;
    bool pendingFont_ = false;
    bool queued_ = false;
};

class TWinControl : public TControl {
public:
    void SetFocus();  // window system
    int GetTabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) { tabOrder_ = order; }  // applied once the form is built
    TKeyEvent OnKeyUp;

    // What the window system reports of the keyboard while the control has
    // the focus. A release runs OnKeyUp only in the control that received
    // the key's press, so one keystroke never acts in two places: the Enter
    // that chose a menu item is not also a release in the field that has the
    // focus once the command has opened its dialog.
    void KeyPressed(WORD key);
    void KeyReleased(WORD key, TShiftState shift);

protected:
    using TControl::TControl;

private:
    int tabOrder_ = -1;
};

class TFont {
public:
    explicit TFont(TControl* control) : control_(control) {}
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;
    void Assign(const TFont& source);
    String GetName() const { return name_; }
    int GetSize() const { return size_; }
    TColor GetColor() const { return color_; }
    TFontStyles GetStyle() const { return style_; }
    void SetName(const String& name);
    void SetSize(int points);
    void SetHeight(int height);  // negative: character height in pixels at 96 dpi
    void SetColor(TColor color);
    void SetStyle(TFontStyles style);

private:
    TControl* control_;
    String name_ = "MS Sans Serif";
    int size_ = 8;
    TColor color_ = clWindowText;
    TFontStyles style_;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);  // window system
};

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner);  // window system
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner);  // window system
};

class TMemo;

// The memo's lines: the note itself. A file's encoding, byte-order mark,
// line breaks and final line break are remembered from the load, so that
// saving an unchanged note writes the same bytes.
class TStrings {
public:
    explicit TStrings(TMemo* memo);
    ~TStrings();
    int GetCount() const;
    String Get(int index) const;
    String GetText() const;  // the lines joined by "\n"
    void SetText(const String& text);
    // Replaces the lines with the file's; raises EFileError on failure.
    void LoadFromFile(const String& fileName);
    // Replaces the file with the lines, atomically; raises EFileError on failure.
    void SaveToFile(const String& fileName);

    // Whether the lines are still what the last load or save moved (nothing
    // typed, nothing set since); true for a new memo's empty lines. After a
    // load that failed, the memo is empty and counts as unchanged.
    bool Unchanged() const;
    // Whether the file now holds other bytes than the last load read from it
    // or the last save wrote to it: whether another program changed it since
    // (compared by size, then by a hash, so nothing is encoded for it).
    // False when the file is gone or cannot be read.
    bool FileChangedSince(const String& fileName) const;

private:
    friend struct LayerAccess;
    void EditorDroppedText();
    struct FileForm;
    TMemo* memo_;
    std::unique_ptr<FileForm> form_;
};

class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);  // window system
    ~TMemo() override;
    TStrings* GetLines() const { return lines_.get(); }
    TScrollStyle GetScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle style);
    // Set when the user edits the text; cleared by a load or a save.
    bool GetModified() const;  // window system

private:
    friend class TStrings;
    // ---- window system: the editor's text, its lines joined by '\n'
    std::u16string EditorText() const;
    // Lends the text to `use`, without a copy where the editor can.
    void ReadEditorText(const std::function<void(std::u16string_view)>& use) const;
    // Whether the editor, once given `text`, holds exactly it: false where
    // it would change it or cannot tell.
    bool EditorKeepsAsIs(std::u16string_view text) const;
    void SetEditorText(std::u16string_view text);
    void TakeEditorText(std::u16string&& text);  // SetEditorText, without a copy where the editor can
    int EditorLineCount() const;
    std::u16string EditorLine(int index) const;
    void ClearModified();
    void ApplyScrollBars();

    std::unique_ptr<TStrings> lines_;
    TScrollStyle scrollBars_ = ssNone;
};

// ---- Menus ---------------------------------------------------------------

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;
    String GetCaption() const { return caption_; }
    void SetCaption(const String& caption) { caption_ = caption; }
    void Add(TMenuItem* item);
    int GetCount() const { return static_cast<int>(items_.size()); }
    TMenuItem* GetItem(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    TMenuItem* GetParent() const { return parent_; }
    // What choosing the item does: its OnClick, through the event dispatch.
    void Click();
    TNotifyEvent OnClick;
    // The item's number, unique in the run, which a window system's menu
    // carries instead of the item itself (see TPopupMenu::FindItem).
    int GetCommand() const { return command_; }

private:
    int command_;
    String caption_;
    TMenuItem* parent_ = nullptr;
    std::vector<TMenuItem*> items_;
};

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* AOwner);
    ~TPopupMenu() override;
    TMenuItem* GetItems() const { return items_; }
    // The item of the menu's tree with that command number, or null: a
    // command chosen in a menu that was open while its item was freed finds
    // nothing to run.
    TMenuItem* FindItem(int command) const;
    // Opens the menu at a screen position; returns at once, and the chosen
    // item's command runs once the menu has closed.
    void Popup(int X, int Y);  // window system
    bool IsOpen() const;       // window system

private:
    TMenuItem* items_;
    std::unique_ptr<NativeMenu, NativeDelete> native_;
};

// ---- Forms ---------------------------------------------------------------

struct HWND__;
using HWND = HWND__*;

class TCustomForm : public TWinControl {
public:
    ~TCustomForm() override;

    TBorderStyle GetBorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);
    TBorderIcons GetBorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons);
    TFormStyle GetFormStyle() const { return formStyle_; }
    void SetFormStyle(TFormStyle style);
    bool GetAlphaBlend() const { return alphaBlend_; }
    void SetAlphaBlend(bool on);
    Byte GetAlphaBlendValue() const { return alphaBlendValue_; }
    void SetAlphaBlendValue(Byte value);
    TPosition GetPosition() const { return position_; }
    void SetPosition(TPosition position);
    TWindowState GetWindowState() const { return windowState_; }
    void SetWindowState(TWindowState state) { windowState_ = state; }
    void SetClientWidth(int width);    // window system
    void SetClientHeight(int height);  // window system
    // The icon of the window: a picture of the program's by its name
    // ("note32": note/art/note32.png, built into the program).
    void SetIcon(const String& picture);  // window system

    void Show();  // window system
    void Hide();  // window system
    // Runs the close handler; closing the main form ends the application.
    void Close();  // window system
    // Shows the form modally; timers and other windows' events go on meanwhile.
    int ShowModal();
    bool IsModal() const { return modal_; }
    HWND GetHandle() const;  // window system

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

protected:
    explicit TCustomForm(TComponent* AOwner);  // window system
    // Builds the components from the form's design-time data.
    virtual void ReadDesign() = 0;

private:
    friend class TApplication;
    friend struct LayerAccess;
    void CenterOnScreen();
    // ---- window system
    void ApplyWindowStyle();  // border, icons, stacking
    void ApplyAlpha();
    void ApplyTabOrder(const std::vector<TWinControl*>& order);
    void RestoreIfMinimized();

    TBorderStyle borderStyle_ = bsSizeable;
    TBorderIcons borderIcons_ = AllBorderIcons;
    TFormStyle formStyle_ = fsNormal;
    bool alphaBlend_ = false;
    Byte alphaBlendValue_ = 255;
    TPosition position_ = poDesigned;
    TWindowState windowState_ = wsNormal;
    bool modal_ = false;
};

class TForm : public TCustomForm {
protected:
    using TCustomForm::TCustomForm;
};

// ---- Timers --------------------------------------------------------------

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;
    DWORD GetInterval() const { return interval_; }
    void SetInterval(DWORD ms);
    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool on);
    const TNotifyEvent& GetOnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

protected:
    void Detach() override;

private:
    friend struct LayerAccess;
    void Rearm();
    void Expire();
    DWORD interval_ = 1000;
    bool enabled_ = true;
    TNotifyEvent onTimer_;
};

// ---- Tray icon and application events -------------------------------------

class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* AOwner) : TComponent(AOwner) {}
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    bool GetMasked() const { return masked_; }
    TColor GetBkColor() const { return bkColor_; }
    int GetCount() const { return static_cast<int>(pictures_.size()); }
    const String& GetPicture(int index) const { return pictures_.at(static_cast<std::size_t>(index)); }
    void SetSize(int width, int height) { width_ = width; height_ = height; }
    void SetMasked(bool masked) { masked_ = masked; }
    void SetBkColor(TColor color) { bkColor_ = color; }
    // Adds a picture of the program's by its name (see TCustomForm::SetIcon).
    void AddPicture(const String& picture) { pictures_.push_back(picture); }

private:
    int width_ = 16, height_ = 16;
    bool masked_ = true;
    TColor bkColor_ = clWhite;
    std::vector<String> pictures_;
};

class TTrayIcon : public TComponent {
public:
    explicit TTrayIcon(TComponent* AOwner);
    ~TTrayIcon() override;
    TImageList* Icons = nullptr;
    TPopupMenu* PopupMenu = nullptr;
    TTrayIconMouse PopupMenuOn = imRightClickUp;
    TTrayIconMouse RestoreOn = imDoubleClick;
    bool GetHide() const { return hide_; }
    void SetHide(bool hide);
    bool GetVisible() const { return visible_; }
    void SetVisible(bool visible);
    // Minimises the application to the tray; the handler that calls it
    // restores the note itself.
    void Minimize();
    NativeTray* Native() const { return native_.get(); }

    // What the window system reports of the icon's mouse, press and
    // release alike; the settings above decide what each does.
    void MouseDown(TMouseButton button, int x, int y);
    void MouseUp(TMouseButton button, int x, int y);
    void DoubleClick();

private:
    void ApplyVisible();
    bool hide_ = false;
    bool visible_ = false;
    std::unique_ptr<NativeTray, NativeDelete> native_;
};

class TApplicationEvents : public TComponent {
public:
    explicit TApplicationEvents(TComponent* AOwner);
    ~TApplicationEvents() override;
    TNotifyEvent OnMinimize;
};

// ---- Application and screen -----------------------------------------------

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;
    void Initialize();  // window system
    template <class T>
    void CreateForm(T*& reference) {
        T* form = new T(this);
        reference = form;  // the creation handler already works through the global
        BuildForm(form);
    }
    void Run();  // window system
    void ShowException(const Exception* e);
    // Brings back every minimised form. Restoring a minimised application
    // shows its taskbar window again, as on the platform the program was
    // written for: a program that wants none hides it again itself
    // (ShowWindow with SW_HIDE on GetHandle()).
    void Restore();
    void Terminate();  // window system
    bool GetTerminated() const { return terminated_; }
    // The session is ending (logout, shutdown, the display gone), as the
    // window system tells it: nobody is there to answer a box. Every box up
    // is dismissed and reports go to the error output from now on; the main
    // form closes as "X" closes it, and the application ends whatever its
    // close handler did.
    void EndSession();
    bool GetSessionEnding() const { return sessionEnding_; }
    TCustomForm* GetMainForm() const { return mainForm_; }
    // The window that stands for the application on the taskbar.
    HWND GetHandle() const;  // window system
    // Whether the application's windows are on the taskbar, as the window
    // system has it: a change inside a handler counts once it returns.
    bool GetShowOnTaskbar() const { return taskbarShown_; }
    // Keeps every window of the application off the taskbar from now on.
    void HideFromTaskbar();

private:
    friend struct LayerAccess;
    void BuildForm(TCustomForm* form);
    // Reaches the window system now, or once the running handler returns:
    // a handler that shows and hides the taskbar window shows nothing.
    void TaskbarChanged();
    void ApplyTaskbar();  // window system
    TCustomForm* mainForm_ = nullptr;
    bool terminated_ = false;
    bool sessionEnding_ = false;
    bool showOnTaskbar_ = true;
    bool taskbarShown_ = true;  // what the window system was last told
};

class TScreen {
public:
    int GetWidth() const;   // window system
    int GetHeight() const;  // window system
};

extern TApplication* Application;
extern TScreen* Screen;

// ---- Message boxes ----------------------------------------------------------

// What a message tells: the picture of its box.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// Shows the message in a box of the application with one OK button, owned
// by the active form (above it, with the keyboard, which the form gets back
// once the box is answered), and returns when the user has answered it.
// TApplication::ShowException shows its exception's message this way, as
// an error.
void MessageDlg(const String& message, TMsgDlgType type);
