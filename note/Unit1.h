#pragma once
// The note window: a sky-blue, always-on-top tab at the right edge of the
// screen that grows into the full note under the mouse and springs to the
// centre of the screen when a reminder falls due.

#include "platform/forms.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner);

    TButton* Button1 = nullptr;  // "X"
    TMemo* Memo1 = nullptr;      // the note
    TButton* Button2 = nullptr;  // the drag bar
    TTrayIcon* TrayIcon = nullptr;
    TApplicationEvents* ApplicationEvents1 = nullptr;
    TImageList* ImageList = nullptr;
    TPopupMenu* PopupMenu = nullptr;
    TMenuItem* N11 = nullptr;
    TMenuItem* N21 = nullptr;
    TMenuItem* N1 = nullptr;
    TMenuItem* N2 = nullptr;
    TButton* Button3 = nullptr;  // "儲存"
    TTimer* Timer = nullptr;     // template of every reminder timer; never runs
    TMenuItem* N3 = nullptr;
    TMenuItem* N4 = nullptr;
    TMenuItem* N5 = nullptr;
    TMenuItem* N6 = nullptr;
    TMenuItem* N7 = nullptr;
    TMenuItem* N8 = nullptr;
    TMenuItem* N9 = nullptr;
    TMenuItem* N10 = nullptr;
    TMenuItem* N12 = nullptr;
    TMenuItem* N13 = nullptr;

    // The custom delay in milliseconds, written by the time dialog's OK.
    int CustomInterval = 0;
    // Whether an OK has ever stored CustomInterval.
    bool HasCustomInterval = false;

    // Start-up, window commands and the note file.
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void Button1Click(TObject* Sender);
    void N1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void ApplyRoundedRegion();

    // Hover and alert states.
    void FormMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
    void FormMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void ExpandNote();
    void CollapseNote();
    void ClearAlert();
    void EnterAlert();

    // Reminders.
    void N3Click(TObject* Sender);
    void N4Click(TObject* Sender);
    void N5Click(TObject* Sender);
    void N6Click(TObject* Sender);
    void N7Click(TObject* Sender);
    void N8Click(TObject* Sender);
    void N9Click(TObject* Sender);
    void N10Click(TObject* Sender);
    void N12Click(TObject* Sender);
    void N13Click(TObject* Sender);
    void N2Click(TObject* Sender);
    void TimerTimer(TObject* Sender);

    // Tray and minimise.
    void ApplicationEvents1Minimize(TObject* Sender);

protected:
    void ReadDesign() override;

private:
    void SaveNote();
    bool ReadNoteInUseAtStart();
    void ArmReminder(DWORD interval);
    void ArmCustomReminder();
    // "Note.txt" is there but did not load (unreadable, too large, no file):
    // the memo holds nothing of it, and nothing is written over it.
    bool fileNotLoaded_ = false;
    // It was only in use by another program at start: 儲存 and a close read it first.
    bool inUseAtStart_ = false;
    bool joinedLate_ = false;  // and what was typed meanwhile went after its text
};

extern TForm1* Form1;
extern Byte Alerting;   // 1 while the note shows an alert
extern Byte MouseHeld;  // 1 while a mouse button is down on the note's surface
extern TList* ReminderList;  // every pending reminder timer, in arming order; owns none
