; The Windows setup of Morvane for OST to PST, built on Linux with NSIS by
; scripts/windows/make-installer, which passes:
;   VERSION    the project's version (CMakeLists.txt); VIVERSION the same
;              in four numbers, as the setup's own file version wants it
;   PUBLISHER  HOMEPAGE   the build's settings
;   DIST       the folder make-dist filled (programs, DLLs, pages, licences)
;   FILES      a file of File lines, one per file of DIST
;   UNFILES    a file of Delete / RMDir lines, the same files in reverse
;   ICON       the program's icon; SIDE the picture beside the first and last page
;   OUTFILE    the setup to write
;
; Per machine (Program Files, for every user; administrators) or per user
; (the user's own programs folder, no administrator rights needed); the
; page asks, or /AllUsers or /CurrentUser on the command line. Silent with
; /S, into /D=FOLDER (last on the line, unquoted, as NSIS takes it);
; /NoDesktopShortcut and /NoAssociation leave those two options out.
; The uninstaller removes what the setup wrote and nothing else: a file the
; user put in the program's folder keeps the folder.

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
; The programs are 64-bit: so is the setup, which then sees the 64-bit
; Program Files and registry as they are.
Target amd64-unicode

!define PRODUCT "Morvane for OST to PST"
!define APP_KEY "Software\${PRODUCT}"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PROGID "Morvane.OstFile"
; The desktop program's single-instance mutex: it names a running copy.
!define APP_MUTEX "Global\{71993500-DCC6-49b5-9C61-DE9452108ABC}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; A second setup finds the first one's mode and folder.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${APP_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

VIProductVersion "${VIVERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${SIDE}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} ${VERSION} on your computer.$\r$\n$\r$\n${PRODUCT} reads Outlook offline storage files (OST), and PST files too, without Outlook, rescues items from damaged files, and saves the folders you pick as PST, MSG or EML files.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var OldFolder

; Started through Explorer, so it runs as the user who logged on, not with
; the setup's administrator rights.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\morvane.exe"'
FunctionEnd

; Refuses to go on while the desktop program runs (its files would be held);
; a silent run ends with an error code instead of asking.
!macro WAIT_FOR_PROGRAM_CLOSED
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${APP_MUTEX}") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} ${Silent}
      SetErrorLevel 2
      Quit
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. Close it, then press Retry." /SD IDCANCEL IDRETRY`
      Quit
    ${EndIf}
  ${Loop}
!macroend

Section "-Uninstall the version installed before"
  ; An earlier install in this mode is removed first, by its own
  ; uninstaller (it knows its own files), kept in place and waited for.
  ReadRegStr $OldFolder SHCTX "${UNINST_KEY}" "InstallLocation"
  ${If} $OldFolder != ""
  ${AndIf} ${FileExists} "$OldFolder\Uninstall.exe"
    ExecWait '"$OldFolder\Uninstall.exe" /S /$MultiUser.InstallMode _?=$OldFolder'
    Delete "$OldFolder\Uninstall.exe"
    RMDir "$OldFolder"
  ${EndIf}
SectionEnd

Section "${PRODUCT} (required)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The working folder of the shortcut is the program's own: the manual is
  ; looked for there first.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\morvane.exe" "" "$INSTDIR\morvane.exe" 0

  WriteRegStr SHCTX "${APP_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${APP_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${APP_KEY}" "Version" "${VERSION}"

  ; Apps & features.
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINST_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\morvane.exe,0"
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" "$0"

  ; "Open with" lists the program for .ost files whether or not it opens
  ; them by default.
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "Outlook offline storage file"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\morvane.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\morvane.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\.ost\OpenWithProgids" "${PROGID}" ""
SectionEnd

Section "Desktop shortcut" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\morvane.exe" "" "$INSTDIR\morvane.exe" 0
SectionEnd

Section "Open .ost files with ${PRODUCT}" SecAssociate
  ; What opened .ost files before is kept, to be given back on uninstall.
  ReadRegStr $0 SHCTX "Software\Classes\.ost" ""
  ${If} $0 != "${PROGID}"
    WriteRegStr SHCTX "${APP_KEY}" "PreviousOstProgId" "$0"
  ${EndIf}
  WriteRegStr SHCTX "Software\Classes\.ost" "" "${PROGID}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  !include "${UNFILES}"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: what the user put there stays, and the folder with it.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"

  ; .ost goes back to what opened it before, if it still opens with us.
  ReadRegStr $0 SHCTX "Software\Classes\.ost" ""
  ${If} $0 == "${PROGID}"
    ReadRegStr $1 SHCTX "${APP_KEY}" "PreviousOstProgId"
    ${If} $1 == ""
      DeleteRegValue SHCTX "Software\Classes\.ost" ""
    ${Else}
      WriteRegStr SHCTX "Software\Classes\.ost" "" "$1"
    ${EndIf}
  ${EndIf}
  DeleteRegValue SHCTX "Software\Classes\.ost\OpenWithProgids" "${PROGID}"
  DeleteRegKey /IfEmpty SHCTX "Software\Classes\.ost\OpenWithProgids"
  DeleteRegKey /IfEmpty SHCTX "Software\Classes\.ost"
  DeleteRegKey SHCTX "Software\Classes\${PROGID}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  DeleteRegKey SHCTX "${UNINST_KEY}"
  DeleteRegKey SHCTX "${APP_KEY}"
SectionEnd

Function .onInit
  SetRegView 64
  ; The install mode sets its default folder over the one /D= gave.
  StrCpy $R9 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $R9 != ""
    StrCpy $INSTDIR $R9
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NoDesktopShortcut" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NoAssociation" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecAssociate}
  ${EndIf}
  !insertmacro WAIT_FOR_PROGRAM_CLOSED
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
  !insertmacro WAIT_FOR_PROGRAM_CLOSED
FunctionEnd
