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

// The main window's creation handler runs, through its global, before the
// dialog is created; the dialog's failure then stops the routine before the
// loop would start.
class RecordingForm : public TForm {
public:
    explicit RecordingForm(TComponent* owner) : TForm(owner) {}
    static inline RecordingForm* instance = nullptr;
    static inline BrokenForm<0>* dialog = nullptr;
    static inline bool sawItself = false;
    static inline bool sawDialog = true;

protected:
    void ReadDesign() override {
        OnCreate = [this](TObject*) {
            sawItself = instance == this;
            sawDialog = dialog != nullptr;
        };
    }
};

TEST_F(Entry, MainWindowIsCompleteBeforeTheDialogExists) {
    EXPECT_EQ(RunEntry(RecordingForm::instance, RecordingForm::dialog), 0);
    EXPECT_TRUE(RecordingForm::sawItself);
    EXPECT_FALSE(RecordingForm::sawDialog);
    EXPECT_EQ(Application->GetMainForm(), RecordingForm::instance);
    EXPECT_EQ(driver::Reports(), (std::vector<String>{"設計資料壞了"}));
}

}  // namespace
