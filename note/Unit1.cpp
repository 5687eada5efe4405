// The note window's start-up, commands, note file and hover/alert states.

#include "Unit1.h"

#include "platform/recovery.h"
#include "platform/winapi.h"

#include <optional>
#include <utility>
#include <vector>

TForm1* Form1 = nullptr;
Byte Alerting = 0;
Byte MouseHeld = 0;
TList* ReminderList = nullptr;

namespace {

constexpr const char* NoteFile = "Note.txt";

// Margin bounds of the expanded note, client coordinates, inclusive.
constexpr int MarginLeft = 5, MarginRight = 270, MarginTop = 5, MarginBottom = 430;

// A file that did not load is never written over: what it holds is unknown.
const char* const NotLoadedText = "這個檔案沒有被讀入，也沒有被改動；便條不會寫在它上面，關閉或「儲存」都不會蓋掉它。"
                                  "要保存便條裡的文字，請先把這個檔案移走或改名，再按「儲存」。";

// A file another program has open (a backup or a virus scanner reading it)
// is free again in a moment: 儲存 reads it then.
const char* const InUseText = "可能是備份或防毒程式正在讀它，通常過一會兒就會放開。檔案沒有被改動，便條先是空的。"
                              "等一下按「儲存」，便條就會讀入它；在那之前打的字會接在它的後面，不會遺失。";
const char* const StillInUseText = "便條還是沒能讀入它。你打的字都還在便條裡，檔案也沒有被改動；等一下再按「儲存」。";

// What a failed load means to the person who keeps the note.
EFileError LoadReport(const EFileError& e) {
    using Reason = EFileError::Reason;
    switch (e.GetReason()) {
    case Reason::NotFound:
        return EFileError("在「" + GetCurrentDir() + "」中找不到便條檔「" + NoteFile +
                              "」。便條是空的；按「儲存」或關閉便條時會建立這個檔案。",
                          e.GetReason());
    case Reason::Damaged: return e;  // it says what a save does with the damage
    case Reason::Locked: return EFileError(e.Message() + "\n\n" + InUseText, e.GetReason());
    default:
        return EFileError(e.Message() + "\n\n" + NotLoadedText, e.GetReason());
    }
}

// Where the text typed before an earlier session's end went, when the note
// file could not take it; empty when there is nothing to say.
String RecoveryNotice() {
    const std::vector<String> files = FindRecoveryFiles(NoteFile);
    if (files.empty()) return {};
    String list;
    for (const String& f : files) list += "\n　" + f;
    return String("先前登出或關機時，便條的文字沒能存進「") + NoteFile + "」，已另外存在：\n" + list +
           "\n\n便條現在顯示的是「" + NoteFile + "」裡原有的內容。請打開上面的檔案，把需要的文字貼回便條。"
           "程式不會刪除這些檔案；處理好後請自行刪除或移走，這個提示就不會再出現。";
}

}  // namespace

// The note is the one file read as the program starts.
const char* const ProgramStartFile = NoteFile;

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {}

// ---- Start-up and window commands ------------------------------------------------

void TForm1::FormCreate(TObject* /*Sender*/) {
    Form1->SetWidth(100);
    Form1->SetHeight(50);
    Button2->SetWidth(87);
    Button1->SetLeft(87);
    Button1->SetTop(0);
    Form1->SetLeft(Screen->GetWidth() - 100);
    Form1->SetTop(25);
    Form1->SetBorderStyle(bsNone);

    // A note file that is missing or unreadable is reported once start-up
    // is complete: without it the tab would also lose its shape, its tray
    // icon and its reminders. Whatever failed, a file that did not load is
    // never written over by a note that holds nothing of it.
    std::optional<EFileError> loadFailure;
    try {
        Memo1->GetLines()->LoadFromFile(NoteFile);
    } catch (const EFileError& e) {
        loadFailure = LoadReport(e);
    } catch (...) {
        loadFailure = LoadReport(EFileError(
            String("無法讀取「") + NoteFile + "」：讀取時發生了程式沒有料到的錯誤。", EFileError::Reason::Other));
    }
    fileNotLoaded_ = loadFailure && loadFailure->GetReason() != EFileError::Reason::NotFound &&
                     loadFailure->GetReason() != EFileError::Reason::Damaged;
    inUseAtStart_ = loadFailure && loadFailure->GetReason() == EFileError::Reason::Locked;
    if (Memo1->GetLines()->GetCount() >= 24) Memo1->SetScrollBars(ssVertical);

    ApplyRoundedRegion();
    TrayIcon->SetVisible(true);
    TrayIcon->SetHide(true);
    ReminderList = new TList;

    // Text kept from a session that ended while it could not be saved is
    // the user's to fetch: a warning, since nothing has failed this time.
    const String recovered = RecoveryNotice();
    if (!loadFailure) {
        if (!recovered.empty()) MessageDlg(recovered, mtWarning);
        return;
    }
    const EFileError::Reason reason = loadFailure->GetReason();
    if (!recovered.empty()) loadFailure.emplace(loadFailure->Message() + "\n\n" + recovered, reason);
    // No note file yet is how a note begins: nothing has failed.
    if (reason == EFileError::Reason::NotFound)
        MessageDlg(loadFailure->Message(), recovered.empty() ? mtInformation : mtWarning);
    else
        throw *loadFailure;
}

void TForm1::ApplyRoundedRegion() {
    const int W = Form1->GetWidth();
    const int H = Form1->GetHeight();
    HRGN region = CreateRoundRectRgn(0, 0, W, H, 30, 30);
    SetWindowRgn(Form1->GetHandle(), region, 1);
}

void TForm1::Button1Click(TObject* /*Sender*/) { Form1->Close(); }

void TForm1::N1Click(TObject* /*Sender*/) { Form1->Close(); }

void TForm1::Button2Click(TObject* /*Sender*/) {
    if (Form1->GetBorderStyle() == bsSizeable)
        Form1->SetBorderStyle(bsNone);
    else
        Form1->SetBorderStyle(bsSizeable);
}

// ---- The note file ------------------------------------------------------------------

// The note file was in use when the note started. Reads it now; what was
// typed meanwhile goes after its text. Returns whether anything was typed,
// that is whether there is anything to save. While the file is still in
// use it throws, and what was typed stays.
bool TForm1::ReadNoteInUseAtStart() {
    using Reason = EFileError::Reason;
    TStrings* lines = Memo1->GetLines();
    const bool typed = !lines->Unchanged();
    const String typedText = lines->GetText();
    std::optional<EFileError> damaged;
    try {
        lines->LoadFromFile(NoteFile);
    } catch (const EFileError& e) {
        if (e.GetReason() != Reason::Damaged) {
            // A load that failed leaves the memo empty: what was typed comes back.
            if (typed) lines->SetText(typedText);
            if (e.GetReason() == Reason::Locked)
                throw EFileError(e.Message() + "\n\n" + StillInUseText, e.GetReason());
            inUseAtStart_ = false;
            // Gone meanwhile: there is nothing to keep, and a save makes it anew.
            if (e.GetReason() == Reason::NotFound) {
                fileNotLoaded_ = false;
                return typed;
            }
            throw LoadReport(e);  // unreadable now for another reason: it stays as it is
        }
        damaged = e;
    }
    inUseAtStart_ = false;
    fileNotLoaded_ = false;
    if (typed) {
        const String text = lines->GetText();
        lines->SetText(text.empty() ? typedText : text + "\n" + typedText);
        joinedLate_ = true;
    }
    // Read, with bytes that are no text: said before anything is saved over them.
    if (damaged) throw *damaged;
    return typed;
}

void TForm1::SaveNote() {
    // Nothing typed while the file was in use: reading it was all there was to do.
    if (inUseAtStart_ && !ReadNoteInUseAtStart()) return;
    if (fileNotLoaded_ && FileExists(NoteFile))
        throw EFileError(String("無法儲存「") + NoteFile + "」：它在便條啟動時沒能讀入。" + NotLoadedText,
                         EFileError::Reason::Other);
    Memo1->GetLines()->SaveToFile(NoteFile);
    fileNotLoaded_ = false;
}

void TForm1::Button3Click(TObject* /*Sender*/) {
    // Saving a note nobody changed over a file another program has changed
    // since would only undo that change.
    TStrings* lines = Memo1->GetLines();
    if (!fileNotLoaded_ && lines->Unchanged() && lines->FileChangedSince(NoteFile))
        throw EFileError(String("無法儲存「") + NoteFile +
                             "」：便條讀入它之後，它已被其他程式改過；便條裡沒有新的內容，所以沒有用舊的內容蓋掉它。"
                             "要看到新的內容，請關閉便條再重新開啟。",
                         EFileError::Reason::Other);
    SaveNote();
    if (std::exchange(joinedLate_, false))
        MessageDlg(String("已讀入「") + NoteFile + "」，你在那之前打的字接在它的後面，一起存好了。", mtInformation);
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) {
    // An untouched note writes nothing over a file that is there: either it
    // holds the note already, or another program has changed it since, or it
    // did not load. Only a missing file is created.
    TStrings* lines = Memo1->GetLines();
    if (lines->Unchanged() && (fileNotLoaded_ || FileExists(NoteFile))) return;
    try {
        SaveNote();
    } catch (const EFileError& e) {
        // An empty note where there is no file loses nothing by closing.
        if (lines->GetCount() == 0 && !FileExists(NoteFile)) return;
        // As the session ends nobody can be asked: the text goes to a file
        // of its own, which the next start names, and the close goes on.
        if (Application->GetSessionEnding()) {
            try {
                SaveRecoveryFile(*lines, NoteFile);
                return;
            } catch (const EFileError& also) {
                throw EFileError(e.Message() + "\n\n" + also.Message(), e.GetReason());
            }
        }
        // The failed handler keeps the note open, so nothing typed is lost.
        throw EFileError(e.Message() + "\n\n便條沒有關閉，你的文字都還在；排除問題後再關閉一次即可。", e.GetReason());
    }
}

// ---- Hover and alert states ------------------------------------------------------------

void TForm1::FormMouseMove(TObject* /*Sender*/, TShiftState /*Shift*/, int X, int Y) {
    if (Alerting == 1) {
        ClearAlert();
        return;
    }
    if (MouseHeld == 1) return;
    if (Form1->GetAlphaBlend()) ExpandNote();
    // The same event's position, also right after the expand moved the window.
    if (X >= MarginLeft && X <= MarginRight && Y >= MarginTop && Y <= MarginBottom) return;
    CollapseNote();
}

void TForm1::FormMouseDown(TObject*, TMouseButton, TShiftState, int, int) { MouseHeld = 1; }

void TForm1::FormMouseUp(TObject*, TMouseButton, TShiftState, int, int) { MouseHeld = 0; }

void TForm1::ExpandNote() {
    Form1->SetHeight(435);
    Form1->SetWidth(275);
    Form1->SetLeft(Form1->GetLeft() - 175);
    Button1->SetLeft(Form1->GetWidth() - 17);
    Button2->SetWidth(258);
    ApplyRoundedRegion();
    Form1->SetAlphaBlend(false);
}

void TForm1::CollapseNote() {
    Form1->SetLeft(Form1->GetLeft() + 175);
    Form1->SetWidth(100);
    Form1->SetHeight(50);
    Button1->SetLeft(87);
    Button2->SetWidth(87);
    ApplyRoundedRegion();
    Form1->SetAlphaBlend(true);
}

void TForm1::ClearAlert() {
    TFont* font = Memo1->GetFont();
    font->SetColor(clWindowText);
    font->SetStyle({});
    font->SetSize(7);
    Form1->SetWidth(100);
    Form1->SetHeight(50);
    Button2->SetWidth(87);
    Button1->SetLeft(87);
    Button1->SetTop(0);
    Form1->SetLeft(Screen->GetWidth() - 100);
    Form1->SetTop(25);
    Form1->SetAlphaBlend(true);
    Alerting = 0;
    ApplyRoundedRegion();
}

void TForm1::EnterAlert() {
    Form1->SetHeight(435);
    Form1->SetWidth(275);
    Form1->SetLeft(Form1->GetLeft() - 200);
    Button1->SetLeft(Form1->GetWidth() - 17);
    Button2->SetWidth(258);
    Form1->SetAlphaBlend(false);
    Form1->SetPosition(poScreenCenter);
    TFont* font = Memo1->GetFont();
    font->SetColor(clRed);
    font->SetSize(20);
    font->SetStyle({fsBold, fsUnderline});
    Alerting = 1;
    ApplyRoundedRegion();
}

// ---- Tray and minimise --------------------------------------------------------------------

void TForm1::ApplicationEvents1Minimize(TObject* /*Sender*/) {
    TrayIcon->Minimize();
    Application->Restore();
    ShowWindow(Application->GetHandle(), SW_HIDE);
}
