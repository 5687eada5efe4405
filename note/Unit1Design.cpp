// The note window as designed: properties, controls, menu and bindings.
// Start-up (FormCreate) replaces the size and place with the collapsed tab's.

#include "Unit1.h"

namespace {

// The owner passed to the constructor keeps the new component in its list and deletes it when it
// goes, so callers hold the returned pointer without deleting it.
template <class T>
T* Make(TComponent* owner, const char* name) {
    T* c = new T(owner);
    c->SetName(name);
    return c;
}

// The form owns the item, submenu entries included, while Add() places it under its parent, so
// menu order is call order. Without onClick, as for N11 and N21, the item has no handler and just
// holds a submenu.
TMenuItem* Item(TForm1* form, TMenuItem* under, const char* name, const char* caption, TNotifyEvent onClick = {}) {
    TMenuItem* item = Make<TMenuItem>(form, name);
    item->SetCaption(caption);
    item->OnClick = std::move(onClick);
    under->Add(item);
    return item;
}

}  // namespace

// BuildForm() calls this before it dispatches OnCreate, so FormCreate() finds the control pointers
// below already set. Creation order matters too: the form deletes its components last created
// first.
void TForm1::ReadDesign() {
    SetName("Form1");
    SetText("Form1");
    SetLeft(855);
    SetTop(169);
    SetClientWidth(276);
    SetClientHeight(416);
    SetAlphaBlendValue(175);
    // The blend flag also marks the collapsed tab: FormMouseMove() calls ExpandNote() only while
    // it is set, and ExpandNote() clears it.
    SetAlphaBlend(true);
    SetBorderStyle(bsNone);
    SetBorderIcons(0);
    SetColor(clSkyBlue);
    GetFont()->SetName("MS Sans Serif");
    GetFont()->SetHeight(-9);
    GetFont()->SetColor(clWindowText);
    GetFont()->SetStyle({});
    SetFormStyle(fsStayOnTop);
    SetWindowState(wsMinimized);
    SetIcon("note32");
    OnCreate = Bind(this, &TForm1::FormCreate);
    OnClose = Bind(this, &TForm1::FormClose);
    OnMouseDown = Bind(this, &TForm1::FormMouseDown);
    OnMouseMove = Bind(this, &TForm1::FormMouseMove);
    OnMouseUp = Bind(this, &TForm1::FormMouseUp);

    //                                       Left Top Width Height
    Button1 = Make<TButton>(this, "Button1");
    Button1->SetBounds(216, 0, 17, 17);
    Button1->SetText("X");
    // BuildForm() sorts the controls by these numbers, so the order is Button1, Memo1, Button2,
    // Button3.
    Button1->SetTabOrder(0);
    Button1->OnClick = Bind(this, &TForm1::Button1Click);

    Memo1 = Make<TMemo>(this, "Memo1");
    Memo1->SetBounds(20, 43, 229, 358);
    Memo1->SetColor(clSkyBlue);
    // FormCreate() turns on the vertical bar if the loaded note has 24 lines or more.
    Memo1->SetScrollBars(ssNone);
    Memo1->SetTabOrder(1);

    Button2 = Make<TButton>(this, "Button2");
    Button2->SetBounds(0, 0, 220, 17);
    Button2->SetText("↑拖曳請按此");
    Button2->SetTabOrder(2);
    Button2->OnClick = Bind(this, &TForm1::Button2Click);

    Button3 = Make<TButton>(this, "Button3");
    Button3->SetBounds(24, 24, 41, 17);
    Button3->SetText("儲存");
    Button3->SetTabOrder(3);
    Button3->OnClick = Bind(this, &TForm1::Button3Click);

    ImageList = Make<TImageList>(this, "ImageList");
    ImageList->SetSize(16, 16);
    ImageList->SetMasked(false);
    ImageList->SetBkColor(clWhite);
    ImageList->AddPicture("tray16");

    PopupMenu = Make<TPopupMenu>(this, "PopupMenu");
    TMenuItem* top = PopupMenu->GetItems();
    N11 = Item(this, top, "N11", "時間提示1");
    N3 = Item(this, N11, "N3", "十五分鐘", Bind(this, &TForm1::N3Click));
    N4 = Item(this, N11, "N4", "三十分鐘", Bind(this, &TForm1::N4Click));
    N5 = Item(this, N11, "N5", "一小時", Bind(this, &TForm1::N5Click));
    N6 = Item(this, N11, "N6", "兩小時", Bind(this, &TForm1::N6Click));
    N7 = Item(this, N11, "N7", "自訂", Bind(this, &TForm1::N7Click));
    N21 = Item(this, top, "N21", "時間提示2");
    N8 = Item(this, N21, "N8", "十五分鐘", Bind(this, &TForm1::N8Click));
    N9 = Item(this, N21, "N9", "三十分鐘", Bind(this, &TForm1::N9Click));
    N10 = Item(this, N21, "N10", "一小時", Bind(this, &TForm1::N10Click));
    N12 = Item(this, N21, "N12", "兩小時", Bind(this, &TForm1::N12Click));
    N13 = Item(this, N21, "N13", "自訂", Bind(this, &TForm1::N13Click));
    N2 = Item(this, top, "N2", "增加時間提示", Bind(this, &TForm1::N2Click));
    N1 = Item(this, top, "N1", "離開", Bind(this, &TForm1::N1Click));
    // The qualifier is needed because TForm1's own PopupMenu member hides the one inherited from
    // TControl; without it this would assign the member to itself.
    TControl::PopupMenu = PopupMenu;

    // Made after the image list and the menu it points to, so it is destroyed before them.
    TrayIcon = Make<TTrayIcon>(this, "TrayIcon");
    TrayIcon->Icons = ImageList;
    TrayIcon->PopupMenu = PopupMenu;
    TrayIcon->PopupMenuOn = imRightClickUp;
    TrayIcon->RestoreOn = imDoubleClick;
    TrayIcon->SetHide(true);

    ApplicationEvents1 = Make<TApplicationEvents>(this, "ApplicationEvents1");
    ApplicationEvents1->OnMinimize = Bind(this, &TForm1::ApplicationEvents1Minimize);

    Timer = Make<TTimer>(this, "Timer");
    Timer->SetEnabled(false);
    Timer->SetOnTimer(Bind(this, &TForm1::TimerTimer));
}
