; The Windows installer of kebunpack and kebpack, built by makensis (scripts/package.sh) from the
; folder of a Windows .zip download:
;
;   makensis -DVERSION=1.0 -DBITS=64 -DSOURCE=<unpacked .zip folder> -DOUTFILE=<setup.exe> kebunpack.nsi
;
; BITS=64 makes a 64-bit installer (itself a 64-bit program) of the 64-bit programs, BITS=32 a
; 32-bit one of the 32-bit programs. It installs:
;   - the programs, README.txt, LICENSE.txt and the docs\ pages, and the uninstaller;
;   - a Start menu folder: kebview, a command prompt where the programs can be typed, README,
;     Uninstall;
;   - the file type .keb, "KEB archive", opened by kebview (what a double click does), with
;     Explorer's commands List contents, Extract here, Extract to its own folder and Test archive;
;     the file type that .keb named before is kept, and given back by the uninstaller;
;   - an entry in Apps & features (Programs and Features), with the uninstaller;
;   - on request, the install folder on the PATH;
;   - on request (unticked), the files for developers: keb.dll, include\keb\keb.h and lib\ (the
;     import library and its .def).
; Installed again over itself (the same folder), it is an upgrade in place: what the first install
; added (the PATH entry, the folder it made) is still the uninstaller's to remove.
; For the current user (the default, no administrator rights needed: everything under the user's
; profile and HKEY_CURRENT_USER), or for all users (/ALLUSERS, or the choice on the components page:
; Program Files and HKEY_LOCAL_MACHINE, which needs the installer run as administrator).
;
; Command line: /S silent; /ALLUSERS; /PATH adds the install folder to the PATH; /DEV adds the files
; for developers; /D=DIR the folder.
; The uninstaller takes /S too, and removes every file, key and PATH entry the installer added, and
; nothing else: files that someone put in the install folder stay, and so does the folder then.

Unicode true
!if ${BITS} == 64
  Target amd64-unicode
!else
  Target x86-unicode
!endif
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WinMessages.nsh
!include x64.nsh

!define NAME "kebunpack"
!define PUBLISHER "The kebunpack authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kebunpack"
!define PROGID "kebunpack.archive"
!define CLASSES "Software\Classes"
!define USER_ENVIRONMENT "Environment"
!define SYSTEM_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} ${VERSION} setup (${BITS}-bit)"

Var AllUsers      ; 1: for all users
Var AddedToPath   ; 1: this install put its folder on the PATH
Var MadeParent    ; 1: this install made the folder that holds the install folder (such as
                  ; %LOCALAPPDATA%\Programs), which the uninstaller then removes when it is empty
Var Upgrade       ; 1: an install of the same kind is in this folder already (an upgrade in place)

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE ComponentsLeave
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Where `needle` first stands in `haystack`, compared without regard to case: its index, or -1.
; Used as: Push haystack, Push needle, Call [un.]FindIn, Pop index.
!macro FIND_IN prefix
Function ${prefix}FindIn
  Exch $1 ; needle
  Exch
  Exch $0 ; haystack
  Push $2
  Push $3
  Push $4
  StrLen $3 $1
  StrCpy $2 0
  ${Do}
    StrCpy $4 $0 $3 $2
    ${If} $4 == ""
      StrCpy $2 -1
      ${Break}
    ${EndIf}
    ${If} $4 == $1
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $0 $2
  Pop $4
  Pop $3
  Pop $2
  ; The stack holds the caller's $1 below its $0.
  Exch
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro FIND_IN ""
!insertmacro FIND_IN "un."

; The registry's Environment key for the chosen kind of install: $0 root name, $1 key.
!macro ENVIRONMENT_KEY_READ var
  ${If} $AllUsers == 1
    ReadRegStr ${var} HKLM "${SYSTEM_ENVIRONMENT}" "Path"
  ${Else}
    ReadRegStr ${var} HKCU "${USER_ENVIRONMENT}" "Path"
  ${EndIf}
!macroend
; Sets `var` to 1 when the environment key holds a value named Path (of any length), else 0.
!macro ENVIRONMENT_PATH_EXISTS var
  StrCpy ${var} 0
  StrCpy $R8 0
  ${Do}
    ${If} $AllUsers == 1
      EnumRegValue $R9 HKLM "${SYSTEM_ENVIRONMENT}" $R8
    ${Else}
      EnumRegValue $R9 HKCU "${USER_ENVIRONMENT}" $R8
    ${EndIf}
    ${IfThen} $R9 == "" ${|} ${ExitDo} ${|}
    ; LogicLib's == ignores case, as the registry does.
    ${If} $R9 == "Path"
      StrCpy ${var} 1
      ${ExitDo}
    ${EndIf}
    IntOp $R8 $R8 + 1
  ${Loop}
!macroend
!macro ENVIRONMENT_KEY_WRITE value
  ${If} $AllUsers == 1
    WriteRegExpandStr HKLM "${SYSTEM_ENVIRONMENT}" "Path" "${value}"
  ${Else}
    WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" "${value}"
  ${EndIf}
!macroend

Function UseAllUsers
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP|MB_OK "Installing for all users needs administrator rights: start the installer with $\"Run as administrator$\", or install for yourself only." /SD IDOK
    Abort
  ${EndIf}
  StrCpy $AllUsers 1
  SetShellVarContext all
FunctionEnd

Function UseCurrentUser
  StrCpy $AllUsers 0
  SetShellVarContext current
FunctionEnd

Section "kebunpack and kebpack" SecPrograms
  SectionIn RO
  StrCpy $MadeParent 0
  StrCpy $Upgrade 0
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    ; Installed over itself: what the first install made stays its to remove.
    StrCpy $Upgrade 1
    ReadRegDWORD $MadeParent SHCTX "${UNINSTALL_KEY}" "MadeParent"
    ${If} $MadeParent != 1
      StrCpy $MadeParent 0
    ${EndIf}
  ${EndIf}
  ${GetParent} "$INSTDIR" $0
  ${IfNot} ${FileExists} "$0\*.*"
    StrCpy $MadeParent 1
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${SOURCE}\kebunpack.exe"
  File "${SOURCE}\kebpack.exe"
!if /FileExists "${SOURCE}\kebview.exe"
  File "${SOURCE}\kebview.exe"
!endif
  File "${SOURCE}\README.txt"
  File "${SOURCE}\LICENSE.txt"
  SetOutPath "$INSTDIR\docs"
  File "${SOURCE}\docs\*.md"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Start menu entry" SecStartMenu
  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${NAME}"
!if /FileExists "${SOURCE}\kebview.exe"
  CreateShortCut "$SMPROGRAMS\${NAME}\kebview.lnk" "$INSTDIR\kebview.exe" "" "$INSTDIR\kebview.exe" 0 SW_SHOWNORMAL "" "Open, extract and edit KEB archives"
!endif
  ; A command prompt with the programs on its PATH, in the profile of whoever opens it (the
  ; shortcut's own folder would be the installing user's, for all users too).
  CreateShortCut "$SMPROGRAMS\${NAME}\kebunpack command prompt.lnk" "$SYSDIR\cmd.exe" \
    '/k cd /d "%USERPROFILE%" & set "PATH=$INSTDIR;%PATH%"' "$SYSDIR\cmd.exe" 0 SW_SHOWNORMAL "" "kebunpack and kebpack at the command prompt"
  CreateShortCut "$SMPROGRAMS\${NAME}\README.lnk" "$INSTDIR\README.txt"
  CreateShortCut "$SMPROGRAMS\${NAME}\Uninstall kebunpack.lnk" "$INSTDIR\uninstall.exe"
  SetOutPath "$INSTDIR"
SectionEnd

Section "File type .keb with Explorer commands" SecFileType
  ; What .keb named before (another program's type), for the uninstaller to give back; an upgrade
  ; keeps what the first install kept.
  ReadRegStr $0 SHCTX "${CLASSES}\.keb" ""
  ${If} $0 != ""
  ${AndIf} $0 != "${PROGID}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "PreviousKebType" "$0"
  ${EndIf}
  WriteRegStr SHCTX "${CLASSES}\.keb" "" "${PROGID}"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}" "" "KEB archive"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\kebunpack.exe,0"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell" "" "open"
!if /FileExists "${SOURCE}\kebview.exe"
  ; A double click opens the archive in kebview.
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open" "" "Open"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\kebview.exe" "%1"'
  ; Each command of kebunpack runs in a console window of its own, which waits for Enter before it
  ; closes.
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\list" "" "List contents"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\list\command" "" '"$INSTDIR\kebunpack.exe" l "%1"'
!else
  ; Each command runs in a console window of its own, which waits for Enter before it closes.
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open" "" "List contents"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\kebunpack.exe" l "%1"'
!endif
  ; %W is the folder that holds the archive.
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\extracthere" "" "Extract here"
  ; "%W\." and not "%W": at a drive's root %W is "K:\", and a backslash before the closing quote
  ; would escape it (the program would get K:"); "K:\\." and "C:\games\." name the same folders.
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\extracthere\command" "" '"$INSTDIR\kebunpack.exe" e "%1" -C "%W\."'
  ; The archive alone, started from Explorer, is a drop: into a new folder named after it.
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\extractfolder" "" "Extract to its own folder"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\extractfolder\command" "" '"$INSTDIR\kebunpack.exe" "%1"'
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\test" "" "Test archive"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\test\command" "" '"$INSTDIR\kebunpack.exe" t "%1"'
  ; Explorer reads the file types again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section /o "Add the install folder to the PATH" SecPath
  StrCpy $AddedToPath 0
  ClearErrors
  !insertmacro ENVIRONMENT_KEY_READ $0
  ${If} ${Errors}
    ; Empty with the error flag: either there is no PATH yet, or there is one that the installer's
    ; strings cannot hold (read as empty); writing the install folder alone would wipe the second.
    !insertmacro ENVIRONMENT_PATH_EXISTS $3
    ${If} $3 == 1
      DetailPrint "The PATH is too long to be changed safely: it is left as it was."
      Return
    ${EndIf}
  ${EndIf}
  StrLen $1 $0
  ; The installer's strings hold 1023 characters: a longer PATH is not read whole, and is left alone.
  ${If} $1 >= 1000
    DetailPrint "The PATH is too long to be changed safely: it is left as it was."
    Return
  ${EndIf}
  Push ";$0;"
  Push ";$INSTDIR;"
  Call FindIn
  Pop $2
  ${If} $2 != -1
    DetailPrint "The PATH holds $INSTDIR already."
    ; Put there by the install that this one upgrades: still the uninstaller's to remove.
    ${If} $Upgrade == 1
      ReadRegDWORD $3 SHCTX "${UNINSTALL_KEY}" "AddedToPath"
      ${If} $3 == 1
        StrCpy $AddedToPath 1
      ${EndIf}
    ${EndIf}
    Return
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $0 "$0;$INSTDIR"
  ${EndIf}
  !insertmacro ENVIRONMENT_KEY_WRITE $0
  StrCpy $AddedToPath 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
SectionEnd

Section /o "Files for developers (keb.dll, keb.h, import library)" SecDeveloper
  SetOutPath "$INSTDIR"
  File "${SOURCE}\keb.dll"
  SetOutPath "$INSTDIR\include\keb"
  File "${SOURCE}\include\keb\keb.h"
  SetOutPath "$INSTDIR\lib"
  File "${SOURCE}\lib\keb.def"
  File "${SOURCE}\lib\libkeb.dll.a"
  SetOutPath "$INSTDIR"
SectionEnd

Section /o "For all users (administrator)" SecAllUsers
SectionEnd

; Last: the entry in Apps & features, with the size of what was installed.
Section "-Apps & features"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME} ${VERSION} (${BITS}-bit)"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kebunpack.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AddedToPath" $AddedToPath
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "MadeParent" $MadeParent
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInit
  !if ${BITS} == 64
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP|MB_OK "This is the 64-bit kebunpack: this Windows needs the 32-bit one." /SD IDOK
      Abort
    ${EndIf}
    SetRegView 64
  !endif
  StrCpy $AddedToPath 0
  Call UseCurrentUser
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAllUsers}
    ; The user's folder, before the context changes what $LOCALAPPDATA means.
    StrCpy $R2 "$LOCALAPPDATA\Programs\${NAME}"
    Call UseAllUsers
    ; Unless /D= named the folder.
    ${If} $INSTDIR == $R2
    ${OrIf} $INSTDIR == ""
      !if ${BITS} == 64
        StrCpy $INSTDIR "$PROGRAMFILES64\${NAME}"
      !else
        StrCpy $INSTDIR "$PROGRAMFILES\${NAME}"
      !endif
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/DEV" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDeveloper}
  ${EndIf}
FunctionEnd

; The choice of all users sets the folder that the next page proposes.
Function ComponentsLeave
  ${If} ${SectionIsSelected} ${SecAllUsers}
    ${If} $AllUsers != 1
      Call UseAllUsers
      !if ${BITS} == 64
        StrCpy $INSTDIR "$PROGRAMFILES64\${NAME}"
      !else
        StrCpy $INSTDIR "$PROGRAMFILES\${NAME}"
      !endif
    ${EndIf}
  ${ElseIf} $AllUsers == 1
    Call UseCurrentUser
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${NAME}"
  ${EndIf}
FunctionEnd

Function un.onInit
  !if ${BITS} == 64
    SetRegView 64
  !endif
  ; An install for all users has its entry under HKEY_LOCAL_MACHINE, naming this folder.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_ICONSTOP|MB_OK "kebunpack was installed for all users: removing it needs administrator rights." /SD IDOK
      Abort
    ${EndIf}
    StrCpy $AllUsers 1
    SetShellVarContext all
  ${Else}
    StrCpy $AllUsers 0
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The PATH entry first, while the entry in Apps & features still says whether there is one.
  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    !insertmacro ENVIRONMENT_KEY_READ $1
    ; Only the part this install added goes: ";INSTDIR" where it was appended, or the one
    ; "INSTDIR;" or ";INSTDIR" that stands there now; everything else stays as it is.
    ; Every entry of this folder goes (installed twice, it may stand there twice).
    StrLen $3 "$INSTDIR"
    ${Do}
    ${If} $1 == "$INSTDIR"
      ${If} $AllUsers == 1
        DeleteRegValue HKLM "${SYSTEM_ENVIRONMENT}" "Path"
      ${Else}
        DeleteRegValue HKCU "${USER_ENVIRONMENT}" "Path"
      ${EndIf}
      ${ExitDo}
    ${Else}
      Push ";$1;"
      Push ";$INSTDIR;"
      Call un.FindIn
      Pop $2
      ${IfThen} $2 == -1 ${|} ${ExitDo} ${|}
      ${If} $2 != -1
        ; In ";$1;" the entry starts at $2 + 1, so in $1 at $2, and ends at $7. One separator goes
        ; with it: the one after it, or at the end of the PATH the one before it.
        IntOp $7 $2 + $3
        StrLen $8 $1
        ${If} $7 == $8
          ${If} $2 > 0
            IntOp $2 $2 - 1
          ${EndIf}
          StrCpy $5 $1 $2
          StrCpy $6 ""
        ${Else}
          StrCpy $5 $1 $2
          IntOp $7 $7 + 1
          StrCpy $6 $1 "" $7
        ${EndIf}
        StrCpy $1 "$5$6"
        !insertmacro ENVIRONMENT_KEY_WRITE $1
      ${EndIf}
    ${EndIf}
    ${Loop}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}

  ; The file type: the class is this program's own; .keb only while it still names the class, and
  ; then it names again the type it named before the install, if any.
  DeleteRegKey SHCTX "${CLASSES}\${PROGID}"
  ReadRegStr $0 SHCTX "${CLASSES}\.keb" ""
  ReadRegStr $1 SHCTX "${UNINSTALL_KEY}" "PreviousKebType"
  ${If} $0 == "${PROGID}"
    ${If} $1 != ""
      WriteRegStr SHCTX "${CLASSES}\.keb" "" "$1"
    ${Else}
      DeleteRegValue SHCTX "${CLASSES}\.keb" ""
      DeleteRegKey /ifempty SHCTX "${CLASSES}\.keb"
    ${EndIf}
  ${EndIf}
  ; kebview's settings of the user who uninstalls.
  DeleteRegKey HKCU "Software\kebunpack\kebview"
  DeleteRegKey /ifempty HKCU "Software\kebunpack"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  Delete "$SMPROGRAMS\${NAME}\kebview.lnk"
  Delete "$SMPROGRAMS\${NAME}\kebunpack command prompt.lnk"
  Delete "$SMPROGRAMS\${NAME}\README.lnk"
  Delete "$SMPROGRAMS\${NAME}\Uninstall kebunpack.lnk"
  RMDir "$SMPROGRAMS\${NAME}"

  Delete "$INSTDIR\kebunpack.exe"
  Delete "$INSTDIR\kebpack.exe"
!if /FileExists "${SOURCE}\kebview.exe"
  Delete "$INSTDIR\kebview.exe"
!endif
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\keb.dll"
  Delete "$INSTDIR\include\keb\keb.h"
  RMDir "$INSTDIR\include\keb"
  RMDir "$INSTDIR\include"
  Delete "$INSTDIR\lib\keb.def"
  Delete "$INSTDIR\lib\libkeb.dll.a"
  RMDir "$INSTDIR\lib"
  !include "${DOCS_LIST}"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "MadeParent"
  ${If} $0 == 1
    ${un.GetParent} "$INSTDIR" $1
    RMDir "$1"
  ${EndIf}

  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
