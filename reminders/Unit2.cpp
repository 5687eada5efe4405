// The custom time dialog's handlers.

#include "Unit2.h"

#include "note/Unit1.h"
#include "platform/winapi.h"

#include <limits>

TForm2* Form2 = nullptr;

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {}

// Enter moves on when the key is released, so the press that reaches OK
// does not also press it.
void TForm2::Edit1KeyUp(TObject*, WORD& Key, TShiftState) {
    if (Key == VK_RETURN) Edit2->SetFocus();
}

void TForm2::Edit2KeyUp(TObject*, WORD& Key, TShiftState) {
    if (Key == VK_RETURN) Edit3->SetFocus();
}

void TForm2::Edit3KeyUp(TObject*, WORD& Key, TShiftState) {
    if (Key == VK_RETURN) Button1->SetFocus();
}

void TForm2::Button1Click(TObject*) {
    // Worked out in 64 bits: a delay the reminder cannot hold is refused
    // rather than wrapped into some other delay.
    long long total = static_cast<long long>(StrToInt(Edit1->GetText())) * 3600;
    total += static_cast<long long>(StrToInt(Edit2->GetText())) * 60;
    total += StrToInt(Edit3->GetText());
    total *= 1000;
    if (total < 0 || total > std::numeric_limits<int>::max())
        throw Exception("提醒時間必須在 0 秒到 596 小時 31 分 23 秒之間。");
    Form1->CustomInterval = static_cast<int>(total);
    Form1->HasCustomInterval = true;
    Form2->Close();
}

void TForm2::Button2Click(TObject*) {
    Edit1->SetText("");
    Edit2->SetText("");
    Edit3->SetText("");
}
