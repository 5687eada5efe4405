; The Windows installer: a per-user install (no administrator) under the
; user's local programs folder, a Start menu shortcut, a start at sign-in
; through the user's Startup folder, the folder the note is kept in as the
; shortcuts' "Start in", and an uninstaller listed in Apps & features.
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1 -DVERSION4=0.1.0.0 -DCOPYRIGHT=... \
;            -DEXE=edgenote.exe -DGUIDE=guide.txt -DICON=edgenote.ico -DOUTFILE=setup.exe edgenote.nsi
; (build-win/packaging/windows/makensis.sh has this build's arguments)
;
; Silent: setup.exe /S [/NOTEDIR=folder] [/STARTUP=0|1] [/D=install folder]
; (each left out keeps what an earlier install chose, or the default).
; The uninstaller takes /S as well.

; 64-bit stubs: the note is a 64-bit program, and so is the Wine that tests this.
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

!define PRODUCT "edgenote"
!define SHORTCUT "edgenote 便條.lnk"
!define GUIDE_SHORTCUT "edgenote 使用說明.lnk"
!define GUIDE_FILE "使用說明.txt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\edgenote"
!define SETTINGS_KEY "Software\edgenote"

Name "edgenote 便條"
OutFile "${OUTFILE}"
; The closing backslash: a folder chosen with "Browse..." is taken as it is,
; on this page and on the note folder's, with nothing appended to it.
InstallDir "$LOCALAPPDATA\Programs\edgenote\"
; An earlier install's folder, so that installing again replaces it.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "edgenote ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1028 "ProductName" "edgenote"
VIAddVersionKey /LANG=1028 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1028 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1028 "FileDescription" "edgenote 便條 ${VERSION} 安裝程式"
VIAddVersionKey /LANG=1028 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=1028 "CompanyName" "edgenote 開發者"

Var NoteDir      ; where Note.txt is kept: the shortcuts' "Start in"
Var ClosedNote   ; 1 when the installer closed a running note of this install

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC

!define MUI_WELCOMEPAGE_TITLE "歡迎安裝 edgenote 便條 ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "edgenote 便條是一張停在螢幕右邊的天藍色便條：平時是半透明的小標籤，滑鼠移上去就會展開；按右鍵可以設定提醒時間，時間一到，便條會以紅色大字出現在螢幕中央。$\r$\n$\r$\n這個程式只安裝給你自己使用，不需要系統管理員權限。$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME

!define MUI_DIRECTORYPAGE_TEXT_TOP "程式會安裝到下面的資料夾。一般不需要更改。$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_DIRECTORY

; The second folder: where the note is kept.
!define MUI_PAGE_HEADER_TEXT "便條存放的資料夾"
!define MUI_PAGE_HEADER_SUBTEXT "選擇便條檔 Note.txt 要放在哪個資料夾。"
!define MUI_DIRECTORYPAGE_TEXT_TOP "便條的文字存在這個資料夾裡的 Note.txt；還沒有的話，第一次存檔或關閉便條時會建立。已經有 Note.txt 的資料夾也可以選，便條會讀入它。$\r$\n$\r$\n解除安裝時不會刪除 Note.txt。"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "便條資料夾"
!define MUI_DIRECTORYPAGE_VARIABLE $NoteDir
!define MUI_PAGE_CUSTOMFUNCTION_SHOW NoteDirShow
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_COMPONENTSPAGE_TEXT_TOP "勾選要安裝的項目。「登入 Windows 時啟動便條」可以在這裡取消，之後也可以從 Windows 的設定關掉。"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TITLE "edgenote 便條已經安裝好了"
!define MUI_FINISHPAGE_TEXT "便條會出現在螢幕右上角的邊緣。以後可以從「開始」功能表的「edgenote 便條」打開它。$\r$\n$\r$\n按「完成」關閉這個視窗。"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "現在啟動便條"
!define MUI_FINISHPAGE_RUN_FUNCTION StartNote
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${GUIDE_FILE}"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "閱讀使用說明"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "edgenote 便條會從你的電腦移除：程式、「開始」功能表和登入時啟動的捷徑。你的便條檔 Note.txt 會留下來，不會被刪除。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "TradChinese"

; ---- Running notes of this install --------------------------------------------------

; CloseNotes PATH: closes every running note whose program is PATH, as its
; "X" does (it saves what was typed first), and waits until they have ended.
; $0 is then the number that are still running: 0, or those that did not
; close (a save that failed keeps the note open and says why).
!macro CLOSE_NOTES un
Function ${un}CloseNotes
  Exch $R0  ; the program's path
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $R4 0  ; tries left: 10 s in all
  loop:
    StrCpy $0 0
    StrCpy $R1 0  ; the application window found last
    next:
      FindWindow $R1 "EdgenoteApplication" "" 0 $R1
      StrCmp $R1 0 counted
      System::Call 'user32::GetWindowThreadProcessId(p R1, *i .R2)'
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R2) p .R2'  ; PROCESS_QUERY_LIMITED_INFORMATION
      StrCmp $R2 0 next
      System::Call 'kernel32::QueryFullProcessImageNameW(p R2, i 0, w .R3, *i ${NSIS_MAX_STRLEN})'
      System::Call 'kernel32::CloseHandle(p R2)'
      StrCmp $R3 $R0 0 next  ; another copy of the program (a portable one): left alone
      IntOp $0 $0 + 1
      ${If} $R4 == 0
        ; The note window of that process: "X" on it.
        System::Call 'user32::GetWindowThreadProcessId(p R1, *i .R2)'
        StrCpy $R3 0
        form:
          FindWindow $R3 "EdgenoteForm" "Form1" 0 $R3
          StrCmp $R3 0 next
          System::Call 'user32::GetWindowThreadProcessId(p R3, *i .r1)'
          StrCmp $1 $R2 0 form
          SendMessage $R3 ${WM_CLOSE} 0 0 /TIMEOUT=5000
      ${EndIf}
      Goto next
    counted:
    StrCmp $0 0 done
    IntOp $R4 $R4 + 1
    IntCmp $R4 50 done
    Sleep 200
    Goto loop
  done:
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro CLOSE_NOTES ""
!insertmacro CLOSE_NOTES "un."

; Whether a note of this install runs: $0 is their number.
!macro COUNT_NOTES un
Function ${un}CountNotes
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  StrCpy $0 0
  StrCpy $R1 0
  next:
    FindWindow $R1 "EdgenoteApplication" "" 0 $R1
    StrCmp $R1 0 done
    System::Call 'user32::GetWindowThreadProcessId(p R1, *i .R2)'
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R2) p .R2'
    StrCmp $R2 0 next
    System::Call 'kernel32::QueryFullProcessImageNameW(p R2, i 0, w .R3, *i ${NSIS_MAX_STRLEN})'
    System::Call 'kernel32::CloseHandle(p R2)'
    StrCmp $R3 $R0 0 next
    IntOp $0 $0 + 1
    Goto next
  done:
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro COUNT_NOTES ""
!insertmacro COUNT_NOTES "un."

; Before files are replaced or removed: a running note of this install is
; closed, once the user agrees (a silent run agrees). Aborts when it stays.
!macro STOP_NOTES un
Function ${un}StopNotes
  Push "$INSTDIR\edgenote.exe"
  Call ${un}CountNotes
  StrCmp $0 0 done
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "edgenote 便條正在執行，要先關閉它才能繼續。$\r$\n$\r$\n按「確定」會關閉便條，就像按它的「X」一樣：打好的文字會先存檔。已經設定、還沒到時間的提醒會取消。" /SD IDOK IDOK close
  Abort "便條還在執行，沒有做任何變更。"
  close:
  Push "$INSTDIR\edgenote.exe"
  Call ${un}CloseNotes
  StrCpy $ClosedNote 1
  StrCmp $0 0 done
  MessageBox MB_OK|MB_ICONEXCLAMATION "便條沒有關閉，可能是它正顯示訊息或開著設定時間的視窗。請先處理便條上的視窗，再用右鍵選單的「離開」關閉它，然後重新執行這個程式。" /SD IDOK
  Abort "便條還在執行，沒有做任何變更。"
  done:
FunctionEnd
!macroend
!insertmacro STOP_NOTES ""
!insertmacro STOP_NOTES "un."

; ---- Install ----------------------------------------------------------------------------

Section "便條程式（必要）" SecProgram
  SectionIn RO
  Call StopNotes
  SetOutPath "$INSTDIR"
  File "/oname=edgenote.exe" "${EXE}"
  File "/oname=${GUIDE_FILE}" "${GUIDE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$NoteDir"
  WriteRegStr HKCU "${SETTINGS_KEY}" "NoteFolder" "$NoteDir"

  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "edgenote 便條"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "edgenote 開發者"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\edgenote.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "「開始」功能表捷徑" SecStartMenu
  SectionIn RO
  ; The shortcut's "Start in" is the folder set last: the note's.
  SetOutPath "$NoteDir"
  CreateShortCut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\edgenote.exe" "" "$INSTDIR\edgenote.exe" 0 SW_SHOWNORMAL "" "停在螢幕邊的便條與定時提醒"
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${GUIDE_SHORTCUT}" "$INSTDIR\${GUIDE_FILE}"
SectionEnd

Section "登入 Windows 時啟動便條" SecStartup
  SetOutPath "$NoteDir"
  CreateShortCut "$SMSTARTUP\${SHORTCUT}" "$INSTDIR\edgenote.exe" "" "$INSTDIR\edgenote.exe" 0 SW_SHOWNORMAL "" "停在螢幕邊的便條與定時提醒"
SectionEnd

; Turned off: the shortcut of an earlier install goes too.
Section "-StartupOff"
  ${IfNot} ${SectionIsSelected} ${SecStartup}
    Delete "$SMSTARTUP\${SHORTCUT}"
  ${EndIf}
  ; A silent install that had to close the note brings it back.
  ${If} ${Silent}
  ${AndIf} $ClosedNote == 1
    Call StartNote
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "便條程式和使用說明。"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartMenu} "在「開始」功能表放「edgenote 便條」和「edgenote 使用說明」。"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartup} "每次登入 Windows 時自動打開便條。"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  StrCpy $ClosedNote 0
  ; What an earlier install chose, or the defaults.
  ReadRegStr $NoteDir HKCU "${SETTINGS_KEY}" "NoteFolder"
  StrCmp $NoteDir "" 0 +2
    StrCpy $NoteDir "$DOCUMENTS"
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIfNot} ${FileExists} "$SMSTARTUP\${SHORTCUT}"
    ; Installed before, and its start at sign-in turned off since.
    !insertmacro UnselectSection ${SecStartup}
  ${EndIf}
  ; The command line's choices.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/NOTEDIR=" $2
  ${IfNot} ${Errors}
  ${AndIf} $2 != ""
    StrCpy $NoteDir $2
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/STARTUP=" $2
  ${IfNot} ${Errors}
    ${If} $2 == 0
      !insertmacro UnselectSection ${SecStartup}
    ${Else}
      !insertmacro SelectSection ${SecStartup}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The note folder's page says nothing of disk space: that is the program's.
Function NoteDirShow
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $0 1023
  ShowWindow $1 ${SW_HIDE}
  GetDlgItem $1 $0 1024
  ShowWindow $1 ${SW_HIDE}
FunctionEnd

; Started in the note's folder, as its shortcuts start it.
Function StartNote
  SetOutPath "$NoteDir"
  Exec '"$INSTDIR\edgenote.exe"'
  SetOutPath "$INSTDIR"
FunctionEnd

; ---- Uninstall ------------------------------------------------------------------------

; Only what the installer put there: a Note.txt, and anything else of the
; user's, stays where it is (and with it the folder that holds it).
Section "Uninstall"
  Call un.StopNotes
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$SMPROGRAMS\${GUIDE_SHORTCUT}"
  Delete "$SMSTARTUP\${SHORTCUT}"
  Delete "$INSTDIR\edgenote.exe"
  Delete "$INSTDIR\${GUIDE_FILE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
