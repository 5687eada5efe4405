#pragma once
// The custom time dialog: hours, minutes and seconds of a custom reminder.

#include "platform/forms.h"

class TForm2 : public TForm {
public:
    explicit TForm2(TComponent* AOwner);

    TLabel* Label1 = nullptr;
    TEdit* Edit1 = nullptr;  // hours
    TEdit* Edit3 = nullptr;  // seconds
    TEdit* Edit2 = nullptr;  // minutes
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TButton* Button1 = nullptr;  // "確定"
    TButton* Button2 = nullptr;  // "清除"

    void Edit1KeyUp(TObject* Sender, WORD& Key, TShiftState Shift);
    void Edit2KeyUp(TObject* Sender, WORD& Key, TShiftState Shift);
    void Edit3KeyUp(TObject* Sender, WORD& Key, TShiftState Shift);
    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);

protected:
    void ReadDesign() override;
};

extern TForm2* Form2;
