// The custom time dialog as designed. The fields' tab order visits seconds
// before minutes, while Enter visits minutes first.

#include "Unit2.h"

namespace {

// Builds the dialog's controls in code: ReadDesign sets the form's own properties, creates each
// control through Place with the form as its owner, then assigns tab order and handlers. The
// control pointers are null until it has run, and the handlers use them unchecked.
template <class T>
T* Place(TForm2* form, const char* name, int left, int top, int width, int height, const char* text) {
    T* c = new T(form);
    c->SetName(name);
    c->SetBounds(left, top, width, height);
    c->SetText(text);
    return c;
}

}  // namespace

void TForm2::ReadDesign() {
    SetName("Form2");
    SetText("Form2");
    SetLeft(192);
    SetTop(114);
    SetWidth(263);
    SetHeight(156);
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    GetFont()->SetName("MS Sans Serif");
    GetFont()->SetHeight(-11);
    GetFont()->SetColor(clWindowText);
    GetFont()->SetStyle({});

    //                               Left Top Width Height Caption or text
    Label1 = Place<TLabel>(this, "Label1", 8, 8, 171, 13, "請在相對應的地方輸入時間：     ");
    Label2 = Place<TLabel>(this, "Label2", 80, 35, 27, 13, "時     ");
    Label3 = Place<TLabel>(this, "Label3", 80, 67, 30, 13, "分      ");
    Label4 = Place<TLabel>(this, "Label4", 80, 99, 27, 13, "秒     ");
    Edit1 = Place<TEdit>(this, "Edit1", 8, 32, 57, 20, "");
    Edit3 = Place<TEdit>(this, "Edit3", 8, 96, 57, 20, "");
    Edit2 = Place<TEdit>(this, "Edit2", 8, 64, 57, 20, "");
    Button1 = Place<TButton>(this, "Button1", 120, 40, 57, 25, "確定");
    Button2 = Place<TButton>(this, "Button2", 120, 80, 57, 25, "清除");

    Edit1->SetTabOrder(0);
    Edit3->SetTabOrder(1);
    Edit2->SetTabOrder(2);
    Button1->SetTabOrder(3);
    Button2->SetTabOrder(4);

    // These bindings come after every Place call because they write into the controls just
    // created.
    Edit1->OnKeyUp = Bind(this, &TForm2::Edit1KeyUp);
    Edit3->OnKeyUp = Bind(this, &TForm2::Edit3KeyUp);
    Edit2->OnKeyUp = Bind(this, &TForm2::Edit2KeyUp);
    Button1->OnClick = Bind(this, &TForm2::Button1Click);
    Button2->OnClick = Bind(this, &TForm2::Button2Click);
}
