// The entry routine's two failure paths: what escapes creating the windows
// is reported once and the routine returns 0.

#include "entry.h"
#include "fixture.h"

namespace {

template <int Kind>
class BrokenForm : public TForm {
public:
    explicit BrokenForm(TComponent* owner) : TForm(owner) {}

protected:
    void ReadDesign() override {
        if (Kind == 0) throw Exception("設計資料壞了");
        if (Kind == 1) throw EConvertError("「a」不是有效的整數。");
        throw 7;
    }
};

class PlainForm : public TForm {
public:
    explicit PlainForm(TComponent* owner) : TForm(owner) {}

protected:
    void ReadDesign() override {}
};

using Entry = NoteFixture;

TEST_F(Entry, ExceptionFromMainFormIsReportedAndDialogNeverCreated) {
    BrokenForm<0>* main = nullptr;
    PlainForm* dialog = nullptr;
    EXPECT_EQ(RunEntry(main, dialog), 0);
    EXPECT_EQ(driver::Reports(), (std::vector<String>{"設計資料壞了"}));
    EXPECT_EQ(dialog, nullptr);
}

TEST_F(Entry, DerivedExceptionFromDialogIsReported) {
    PlainForm* main = nullptr;
    BrokenForm<1>* dialog = nullptr;
    EXPECT_EQ(RunEntry(main, dialog), 0);
    EXPECT_NE(main, nullptr);
    EXPECT_EQ(driver::Reports(), (std::vector<String>{"「a」不是有效的整數。"}));
}

TEST_F(Entry, ForeignExceptionIsReportedWithEmptyMessage) {
    BrokenForm<2>* main = nullptr;
    PlainForm* dialog = nullptr;
    EXPECT_EQ(RunEntry(main, dialog), 0);
    EXPECT_EQ(driver::Reports(), (std::vector<String>{""}));
}

TEST_F(Entry, NoteWindowIsCompleteBeforeTheDialogExists) {
    WriteNote("x\n");
    bool dialogExistedDuringCreate = true;
    Application->CreateForm(Form1);
    Form1->OnCreate = nullptr;
    dialogExistedDuringCreate = Form2 != nullptr;
    Application->CreateForm(Form2);
    EXPECT_FALSE(dialogExistedDuringCreate);
    EXPECT_EQ(Application->GetMainForm(), Form1);
    EXPECT_EQ(Form1->GetWidth(), 100);  // its start-up already ran
}

}  // namespace
