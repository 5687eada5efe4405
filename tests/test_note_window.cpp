// The note window after start: its place, shape, look, menu and commands.

#include "fixture.h"
#include "platform_facts.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <new>
#include <stdexcept>

#include <vector>

namespace {

using NoteWindow = NoteFixture;

TEST_F(NoteWindow, StartsAsTranslucentTabAtHomePosition) {
    StartWithNote();
    // The tab stands flush with the right edge: 1180 + 100 = 1280, the screen width that the
    // dialog's centring test also counts with. Place and width are read from the window system
    // here and from the form below, so the two views have to agree.
    EXPECT_EQ(driver::FrameGeometry(Form1), (driver::Rect{1180, 25, 100, 50}));
    EXPECT_EQ(Form1->GetText(), "Form1");  // the caption a frame shows
    EXPECT_EQ(driver::ShownBackground(Form1), 0xA6CAF0u);  // sky blue
    EXPECT_EQ(Form1->GetLeft(), 1180);
    EXPECT_EQ(Form1->GetWidth(), 100);
    // The scale runs to 255, so 175 is about 69 percent opaque.
    EXPECT_EQ(driver::Opacity255(Form1), 175);
    EXPECT_TRUE(Form1->GetAlphaBlend());
    EXPECT_TRUE(driver::StaysOnTop(Form1));
    EXPECT_FALSE(driver::HasFrame(Form1));
    EXPECT_TRUE(driver::IsShown(Form1));
    EXPECT_FALSE(driver::IsShown(Form2));
    EXPECT_EQ(Alerting, 0);
    EXPECT_EQ(MouseHeld, 0);
}

// Controls keep one place whatever the size of the window. The memo reaches to 20 + 229 = 249
// across and 43 + 358 = 401 down, far outside the 100 x 50 tab but inside the 275 x 435 of the
// opened note.
TEST_F(NoteWindow, ControlsSitWhereTheTabShowsThem) {
    StartWithNote();
    struct Row {
        TControl* control;
        driver::Rect place;
        const char* caption;
    };
    // The two upper buttons meet at x = 87, and "X" ends at 87 + 17 = 104, so the tab's edge at
    // 100 hides its last four pixels. For the memo the caption column holds its text, because the
    // loop reads both through GetText().
    const std::vector<Row> rows = {
        {Form1->Button1, {87, 0, 17, 17}, "X"},
        {Form1->Button2, {0, 0, 87, 17}, "↑拖曳請按此"},
        {Form1->Button3, {24, 24, 41, 17}, "儲存"},
        {Form1->Memo1, {20, 43, 229, 358}, "note"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        EXPECT_EQ(PlaceOf(r.control), r.place);
        EXPECT_EQ(r.control->GetText(), r.caption);
    }
    EXPECT_EQ(Form1->GetColor(), clSkyBlue);
    EXPECT_EQ(Form1->Memo1->GetColor(), clSkyBlue);
    EXPECT_EQ(driver::ShownFont(Form1->Memo1).points, 7);
}

TEST_F(NoteWindow, ShapeIsRoundedRectangleOfTheTab) {
    StartWithNote();
    ASSERT_TRUE(driver::HasShape(Form1));
    // The platform's rounded region may stop short of the right and bottom edges by this many
    // pixels. With 0 the bounds are 100 x 50, with 1 they are 99 x 49. Below it serves as a number
    // in `99 - cut` and as a condition in `!cut`.
    const int cut = facts::kRoundRectCut;
    EXPECT_EQ(driver::ShapeBounds(Form1), (driver::Rect{0, 0, 100 - cut, 50 - cut}));
    struct Point {
        int x, y;
        bool inside;
    };
    // The corner radius is 15, measured here from pixel centres. Pixel (0, 13) is 14.5 and 1.5
    // from the corner's centre: 210.25 + 2.25 = 212.5, less than 225, so inside. Pixel (0, 10)
    // gives 210.25 + 20.25 = 230.5, so outside.
    const std::vector<Point> points = {
        {0, 0, false}, {99, 0, false}, {0, 49, false}, {99, 49, false},  // cut corners
        {2, 2, false},  {50, 0, true},  {0, 25, true},   {99 - cut, 25, true}, {50, 49 - cut, true}, {15, 15, true},
        {99, 25, !cut}, {50, 49, !cut},
        {100, 25, false},
        // Where the corners' 30 x 30 ellipse meets the edges: a 20 x 20 one
        // would take in the first two, a 40 x 40 one leave out the last two.
        {0, 10, false}, {10, 0, false}, {0, 13, true}, {13, 0, true},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(driver::ShapeContains(Form1, p.x, p.y), p.inside);
    }
}

TEST_F(NoteWindow, MenuTreeHoldsEveryCommandInOrder) {
    StartWithNote();
    // `command` splits the items in two kinds: a command has a click handler and no children, a
    // submenu heading has children and no handler. The loop checks both halves from this one flag.
    struct Row {
        TMenuItem* item;
        TMenuItem* under;
        const char* name;
        const char* caption;
        bool command;
    };
    // This is the menu's invisible root. The items of the first level have it as their parent, so
    // it stands in the `under` column like any other item.
    TMenuItem* top = Form1->PopupMenu->GetItems();
    const std::vector<Row> rows = {
        {Form1->N11, top, "N11", "時間提示1", false},  {Form1->N3, Form1->N11, "N3", "十五分鐘", true},
        {Form1->N4, Form1->N11, "N4", "三十分鐘", true}, {Form1->N5, Form1->N11, "N5", "一小時", true},
        {Form1->N6, Form1->N11, "N6", "兩小時", true},   {Form1->N7, Form1->N11, "N7", "自訂", true},
        {Form1->N21, top, "N21", "時間提示2", false},  {Form1->N8, Form1->N21, "N8", "十五分鐘", true},
        {Form1->N9, Form1->N21, "N9", "三十分鐘", true}, {Form1->N10, Form1->N21, "N10", "一小時", true},
        {Form1->N12, Form1->N21, "N12", "兩小時", true}, {Form1->N13, Form1->N21, "N13", "自訂", true},
        {Form1->N2, top, "N2", "增加時間提示", true},    {Form1->N1, top, "N1", "離開", true},
    };
    std::vector<TMenuItem*> seen[2];
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The next lines dereference the item, so a null one has to end the test here.
        ASSERT_NE(r.item, nullptr);
        EXPECT_EQ(r.item->GetName(), r.name);
        EXPECT_EQ(r.item->GetCaption(), r.caption);
        EXPECT_EQ(r.item->GetParent(), r.under);
        EXPECT_EQ(static_cast<bool>(r.item->OnClick), r.command);
        EXPECT_EQ(r.item->GetCount() > 0, !r.command);
    }
    // Menu order: the rows above, read level by level.
    EXPECT_EQ(top->GetCount(), 4);
    EXPECT_EQ(top->GetItem(0), Form1->N11);
    EXPECT_EQ(top->GetItem(1), Form1->N21);
    EXPECT_EQ(top->GetItem(2), Form1->N2);
    EXPECT_EQ(top->GetItem(3), Form1->N1);
    // The names do not run on evenly: N11 is a heading and not a command, so the second submenu
    // goes from N10 to N12. Code that counts through the names would go wrong here.
    const std::vector<TMenuItem*> first = {Form1->N3, Form1->N4, Form1->N5, Form1->N6, Form1->N7};
    const std::vector<TMenuItem*> second = {Form1->N8, Form1->N9, Form1->N10, Form1->N12, Form1->N13};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Form1->N11->GetItem(i), first[i]);
        EXPECT_EQ(Form1->N21->GetItem(i), second[i]);
    }
}

TEST_F(NoteWindow, RightButtonReleaseOnSurfaceOpensMenu) {
    StartWithNote();
    // The point (10, 30) is bare surface: below the upper buttons, which end at y = 17, and left
    // of Button3, which starts at x = 24. On a control the form itself would not get the click.
    driver::MouseDown(Form1, mbRight, 10, 30);
    EXPECT_FALSE(driver::MenuIsOpen(Form1->PopupMenu));
    driver::MouseUp(Form1, mbRight, 10, 30);
    EXPECT_TRUE(driver::MenuIsOpen(Form1->PopupMenu));
}

// "X" and "離開" both save the note and end the program.
class CloseCommand : public NoteFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloseCommand, SavesTheNoteAndEndsTheProgram) {
    StartWithNote("first line\n");
    driver::TypeText(Form1->Memo1, "typed ");
    // Read before the command runs, so the file is compared with what the memo held at the moment
    // of closing, typed words included.
    const String text = Form1->Memo1->GetLines()->GetText();
    // Wrapping the parameter in std::string compares the characters; two bare `const char*` would
    // be compared by address.
    if (std::string(GetParam()) == "X")
        driver::Click(Form1->Button1);
    else
        driver::ChooseMenuItem(Form1->N1);
    EXPECT_TRUE(driver::WaitUntil([] { return Application->GetTerminated(); }));
    EXPECT_FALSE(driver::IsShown(Form1));
    // The saved file ends with a line break that the memo's own text does not carry, hence the
    // added "\n".
    EXPECT_EQ(ReadNote(), text + "\n");
    EXPECT_TRUE(driver::Reports().empty());
}

// GoogleTest allows only ASCII letters, digits and underscores in these names, so the Chinese
// caption needs a substitute.
INSTANTIATE_TEST_SUITE_P(Commands, CloseCommand, ::testing::Values("X", "離開"), [](const auto& info) {
    return std::string(info.param) == "X" ? "XButton" : "ExitMenuItem";
});

// One button switches both ways. The second half checks that the round trip loses nothing: place,
// translucency, rounded shape and text have to be as they were at start, though the frame came and
// went.
TEST_F(NoteWindow, DragBarSwitchesFrameOnAndOff) {
    StartWithNote();
    driver::Click(Form1->Button2);
    EXPECT_EQ(Form1->GetBorderStyle(), bsSizeable);
    EXPECT_TRUE(driver::HasFrame(Form1));
    EXPECT_TRUE(driver::IsShown(Form1));
    // The design has no border icons: the frame's title bar has no buttons.
    EXPECT_EQ(driver::ShownTitleButtons(Form1), (driver::TitleButtons{false, false, false}));
    driver::Click(Form1->Button2);
    EXPECT_EQ(Form1->GetBorderStyle(), bsNone);
    EXPECT_FALSE(driver::HasFrame(Form1));
    EXPECT_TRUE(driver::IsShown(Form1));
    EXPECT_EQ(driver::FrameGeometry(Form1), (driver::Rect{1180, 25, 100, 50}));
    EXPECT_TRUE(Form1->GetAlphaBlend());
    EXPECT_EQ(driver::Opacity255(Form1), 175);
    EXPECT_EQ(driver::ShapeBounds(Form1), (driver::Rect{0, 0, 100 - facts::kRoundRectCut, 50 - facts::kRoundRectCut}));
    EXPECT_EQ(Form1->Memo1->GetLines()->GetText(), "note");
}

TEST_F(NoteWindow, TabVisitsTheControlsInDesignOrder) {
    StartWithNote();
    // Hovering opens the tab to its full size, which brings the memo into the window before Tab
    // has to reach it. The point is bare surface, right of Button3, which ends at 24 + 41 = 65.
    driver::MouseMove(Form1, 70, 30);  // the whole note
    Form1->Button1->SetFocus();
    // Focus may arrive only after further events, and a Tab sent too early would start from
    // another control.
    ASSERT_TRUE(driver::WaitUntil([] { return driver::FocusedControl() == Form1->Button1; }));
    std::vector<TWinControl*> path;
    // Four controls take the focus, so the fourth Tab has to arrive back at Button1. That proves
    // the order is a closed ring.
    for (int i = 0; i < 4; ++i) {
        driver::KeyboardDown(VK_TAB);
        driver::KeyboardUp(VK_TAB);
        path.push_back(driver::FocusedControl());
    }
    EXPECT_EQ(path, (std::vector<TWinControl*>{Form1->Memo1, Form1->Button2, Form1->Button3, Form1->Button1}));
    EXPECT_EQ(Form1->Memo1->GetLines()->GetText(), "note");  // no tab typed into it
}

TEST_F(NoteWindow, MissingNoteIsReportedAndStartUpCompletes) {
    StartNote();
    const auto reports = driver::Reports();
    ASSERT_EQ(reports.size(), 1u);
    // Every note begins so: information, not an error.
    EXPECT_EQ(driver::ReportKinds(), std::vector<TMsgDlgType>{mtInformation});
    // Only fragments are checked: that something was not found, which file, and that it will be
    // created. The rest of the wording may change freely.
    EXPECT_NE(reports[0].find("找不到"), String::npos) << reports[0];
    EXPECT_NE(reports[0].find("Note.txt"), String::npos);
    EXPECT_NE(reports[0].find("建立"), String::npos);
    EXPECT_EQ(driver::FrameGeometry(Form1), (driver::Rect{1180, 25, 100, 50}));
    EXPECT_TRUE(driver::HasShape(Form1));
    EXPECT_TRUE(Form1->TrayIcon->GetVisible());
    EXPECT_NE(ReminderList, nullptr);
    // An empty memo has no lines at all, not one empty line.
    EXPECT_EQ(Form1->Memo1->GetLines()->GetCount(), 0);
    // The missing file is not created by start-up alone as far as this test asks; saving has to
    // bring it into being.
    driver::Click(Form1->Button3);
    EXPECT_TRUE(NoteExists());
}

// What start-up says of a Note.txt that did not load: only a missing one is
// no failure.
struct StartReport {
    // A row's `stage` puts files into the note's folder before the program starts, and `kind` is
    // the sort of message that start-up must then show.
    const char* name;
    std::function<void(const std::filesystem::path& dir)> stage;
    TMsgDlgType kind;
};
// GoogleTest finds this overload by the type's namespace and prints the row's name in its messages
// instead of raw bytes.
void PrintTo(const StartReport& row, std::ostream* os) { *os << row.name; }

class StartReportKind : public NoteWindow, public ::testing::WithParamInterface<StartReport> {};

TEST_P(StartReportKind, IsInformationOnlyWhereNothingFailed) {
    // Staging has to come first, because start-up is what reads the folder.
    GetParam().stage(Dir());
    StartNote();
    ASSERT_EQ(driver::Reports().size(), 1u);
    EXPECT_EQ(driver::ReportKinds(), std::vector<TMsgDlgType>{GetParam().kind}) << driver::Reports()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartReportKind,
    ::testing::Values(StartReport{"Missing", [](const std::filesystem::path&) {}, mtInformation},
                      StartReport{"Folder", [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "Note.txt"); },
                                  mtError},
                      StartReport{"Damaged",
                                  [](const std::filesystem::path& d) {
                                      // Two bytes 0x80 without a lead byte are not valid UTF-8.
                                      // The literal is split because "a" is a hexadecimal digit
                                      // and would otherwise be read as part of the escape.
                                      std::ofstream(d / "Note.txt", std::ios::binary) << "\x80\x80" "a\n";
                                  },
                                  mtError},
                      // Text a session end could not save waits beside the note:
                      // the user has something to fetch, though nothing failed now.
                      StartReport{"RecoveredBesideANote",
                                  [](const std::filesystem::path& d) {
                                      // This note is sound and would load without a word, so the
                                      // one warning comes from the recovered file alone.
                                      std::ofstream(d / "Note.txt", std::ios::binary) << "a\n";
                                      std::ofstream(d / "Note.recovered-20270103-120000.txt", std::ios::binary) << "b\n";
                                  },
                                  mtWarning},
                      StartReport{"RecoveredWhereNoNoteIsYet",
                                  [](const std::filesystem::path& d) {
                                      // The missing note would by itself give mere information.
                                      // The recovered text has to raise that to a warning, still
                                      // in a single report.
                                      std::ofstream(d / "Note.recovered-20270103-120000.txt", std::ios::binary) << "b\n";
                                  },
                                  mtWarning}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NoteWindow, FailingHandlerIsReportedAndTheLoopGoesOn) {
    StartWithNote();
    struct Row {
        std::function<void()> thrower;
        const char* expected;
    };
    // The first two rows carry a message meant for the user and must show it unchanged. The int
    // shows that even a thrown value outside the exception classes is caught, and the last row
    // that lack of memory has its own message.
    const std::vector<Row> rows = {
        {[] { throw Exception("壞了"); }, "壞了"},
        {[] { throw EConvertError("not a number"); }, "not a number"},
        // Nothing the user could read: said in the user's terms instead.
        {[] { throw std::runtime_error("boom"); }, "程式內部發生錯誤，這個動作沒有完成。"},
        {[] { throw 42; }, "程式內部發生錯誤，這個動作沒有完成。"},
        {[] { throw std::bad_alloc(); }, "記憶體不足，無法完成這個動作。"},
    };
    for (const Row& r : rows) {
        // Emptied for each row, so that the size of 1 below counts this row's report only.
        driver::ClearReports();
        // The handler refers to an element of `rows`, so it may be called only while that vector
        // lives and is not changed.
        Form1->Button3->OnClick = [&r](TObject*) { r.thrower(); };
        driver::Click(Form1->Button3);
        ASSERT_EQ(driver::Reports().size(), 1u);
        EXPECT_EQ(driver::Reports()[0], r.expected);
        EXPECT_EQ(driver::ReportKinds(), std::vector<TMsgDlgType>{mtError});
    }
    // Still alive: the hover works as before.
    driver::MouseMove(Form1, 10, 30);
    EXPECT_EQ(Form1->GetWidth(), 275);
}

}  // namespace

namespace {

// Reads a window-system text as a user does: its keyboard accelerator
// ("(&U)") and its shortcut after a tab ("Ctrl+Z") are no words.
std::string Words(std::string text) {
    // "貼上(&P)\tCtrl+V" loses its shortcut here, then the four bytes "(&P)", and "貼上" is left. The
    // last step drops a lone "&", so "&Undo" becomes "Undo" and still counts as Latin.
    if (const auto tab = text.find('\t'); tab != std::string::npos) text.resize(tab);
    if (const auto amp = text.find("(&"); amp != std::string::npos) text.erase(amp, 4);
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    return text;
}

// Works on bytes. That is enough for UTF-8, where each byte of a Chinese character is 0x80 or
// above and cannot pass for a letter.
bool HasLatinLetter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The texts the window system writes itself are in Traditional Chinese too:
// a report box's button, and the copy-and-paste menus of the memo and of the
// time dialog's fields.
TEST_F(NoteWindow, WindowSystemTextsAreChinese) {
    StartWithNote();
    EXPECT_EQ(driver::ReportBoxButtons(), std::vector<String>{"確定"});
    for (TWinControl* control : std::initializer_list<TWinControl*>{Form1->Memo1, Form2->Edit1}) {
        const std::vector<String> items = driver::EditMenuItems(control);
        // Without this, an empty menu would pass the loop below with nothing checked.
        ASSERT_FALSE(items.empty());
        for (const String& item : items) EXPECT_FALSE(HasLatinLetter(Words(item))) << item;
        // Paste with its mnemonic; a shortcut may follow, as the system writes it.
        EXPECT_NE(std::find_if(items.begin(), items.end(), [](const String& item) { return item.rfind("貼上(&P)", 0) == 0; }),
                  items.end());
    }
}

}  // namespace
