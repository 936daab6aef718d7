; The Tenvora installer: the 32-bit module and tool in the 32-bit Program Files folder, and on
; 64-bit Windows the 64-bit ones in the 64-bit folder, each module registered by the regsvr32 of
; its own bitness; an uninstaller that takes all of it away again. It leaves the machine either
; fully installed or as it found it: a registration that fails takes back every step before it,
; in reverse, down to the previous version's files, registration and entry on an upgrade. A file
; the system holds open is replaced (or removed) at the next restart, which the installer asks
; for, or in silent mode tells by its exit status 3010.
; scripts/package defines VERSION (of any number of parts), BIN32, BIN64 and OUTFILE.
Unicode true
!include LogicLib.nsh
!include x64.nsh
!include WordFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tenvora"
!define FOLDER "Tenvora"
!define DIR64 "$PROGRAMFILES64\${FOLDER}"
; The exit status of a silent run whose work completes at the next restart
; (ERROR_SUCCESS_REBOOT_REQUIRED, as the platform's own installer gives it).
!define RESTART_NEEDED 3010

Name "Tenvora ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
InstallDir "$PROGRAMFILES32\${FOLDER}"
ShowInstDetails show
ShowUninstDetails show
; The version resource takes four parts: the version's own, then zeros.
!searchparse /noerrors "${VERSION}" "" VERSION_1 "." VERSION_2 "." VERSION_3 "." VERSION_4
!ifndef VERSION_2
  !define VERSION_2 0
!endif
!ifndef VERSION_3
  !define VERSION_3 0
!endif
!ifndef VERSION_4
  !define VERSION_4 0
!endif
VIProductVersion "${VERSION_1}.${VERSION_2}.${VERSION_3}.${VERSION_4}"
VIAddVersionKey "ProductName" "Tenvora"
VIAddVersionKey "CompanyName" "Tenvora"
VIAddVersionKey "FileDescription" "Tenvora ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Tenvora developers"

Page instfiles
UninstPage instfiles

; Whether this run registered (or tried to register) each new module, for the way back.
Var registered32
Var registered64
Var installedBytes

; The entry under Add/Remove Programs lives in the system's own registry view.
!macro NativeRegistryView
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

; Regsvr32 ARGUMENTS: the 32-bit regsvr32, which the installer (a 32-bit program) finds in its
; system folder; Regsvr64 the 64-bit one, past the file system redirection. Either leaves
; regsvr32's exit status in $0, or "not started" when the process could not be made (ExecWait
; then leaves $0 as it was).
!macro Regsvr32 arguments
  ClearErrors
  ExecWait '"$SYSDIR\regsvr32.exe" /s ${arguments}' $0
  ${IfThen} ${Errors} ${|} StrCpy $0 "not started" ${|}
!macroend
!macro Regsvr64 arguments
  ${DisableX64FSRedirection}
  ClearErrors
  ExecWait '"$WINDIR\System32\regsvr32.exe" /s ${arguments}' $0
  ${IfThen} ${Errors} ${|} StrCpy $0 "not started" ${|}
  ${EnableX64FSRedirection}
!macroend

; AddSize FILE: FILE's size added to installedBytes, which counts what this version installs
; (not the previous files that wait for the restart beside it).
!macro AddSize file
  FileOpen $9 "${file}" r
  FileSeek $9 0 END $8
  FileClose $9
  IntOp $installedBytes $installedBytes + $8
!macroend

; PlaceFile SOURCE FOLDER KEPT NAME: the previous FOLDER\NAME copied into KEPT, then the new one in
; its place. When the system holds the previous one open it stays, and the new one waits beside
; it as NAME.new for CommitFile.
!macro PlaceFile source folder kept name
  ${If} ${FileExists} "${folder}\${name}"
    CreateDirectory "${kept}"
    CopyFiles /SILENT "${folder}\${name}" "${kept}"
    Delete "${folder}\${name}"
  ${EndIf}
  ${If} ${FileExists} "${folder}\${name}"
    DetailPrint "${folder}\${name} is in use: replaced at the next restart"
    File "/oname=${folder}\${name}.new" "${source}"
    !insertmacro AddSize "${folder}\${name}.new"
  ${Else}
    File "/oname=${folder}\${name}" "${source}"
    !insertmacro AddSize "${folder}\${name}"
  ${EndIf}
!macroend
; CommitFile FOLDER NAME: a new file that waits beside one in use takes its place at the next
; restart.
!macro CommitFile folder name
  ${If} ${FileExists} "${folder}\${name}.new"
    Rename /REBOOTOK "${folder}\${name}.new" "${folder}\${name}"
  ${EndIf}
!macroend
; TakeBackFile FOLDER KEPT NAME: PlaceFile undone. A previous file still in use was never
; replaced, so it stays.
!macro TakeBackFile folder kept name
  Delete "${folder}\${name}.new"
  ClearErrors
  Delete "${folder}\${name}"
  ${IfNot} ${Errors}
  ${AndIf} ${FileExists} "${kept}\${name}"
    CopyFiles /SILENT "${kept}\${name}" "${folder}"
  ${EndIf}
!macroend

; AskForRestart: when a file waits for the restart, the user is asked to restart now; a silent
; run tells the caller by its exit status instead.
!macro AskForRestart
  ${If} ${RebootFlag}
    ${If} ${Silent}
      SetErrorLevel ${RESTART_NEEDED}
    ${Else}
      MessageBox MB_YESNO|MB_ICONQUESTION \
        "Files in use are replaced when Windows restarts. Restart now?" IDNO +2
      Reboot
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  ; Only x86 and x64 modules are built; Windows on ARM would register the x64 one with its
  ; native regsvr32, which cannot load it.
  ${IfNot} ${IsNativeIA32}
  ${AndIfNot} ${IsNativeAMD64}
    MessageBox MB_ICONSTOP "Tenvora ${VERSION} is made for x86 and x64 Windows only; it does not \
      install on this processor (Windows on ARM)." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
  !insertmacro NativeRegistryView
  ; Never over a newer version.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 == 1
      MessageBox MB_ICONSTOP "Tenvora $0 is installed, which is newer than ${VERSION}." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
  StrCpy $registered32 0
  StrCpy $registered64 0
  StrCpy $installedBytes 0
FunctionEnd

; Every step of the section undone in reverse: the new modules unregistered, the new files
; removed and the previous ones back, the folders removed if they came with this run, and the
; previous modules registered again. The Add/Remove entry is written last, so it never changed.
Function TakeBack
  ; A folder that is the current one cannot be removed (neither ours nor the installer's own).
  SetOutPath "$TEMP"
  ${If} $registered64 == 1
    !insertmacro Regsvr64 '/u "${DIR64}\Tenvora.ax"'
  ${EndIf}
  ${If} $registered32 == 1
    !insertmacro Regsvr32 '/u "$INSTDIR\Tenvora.ax"'
  ${EndIf}
  ${If} ${RunningX64}
    !insertmacro TakeBackFile "${DIR64}" "$PLUGINSDIR\x64" tenvora-gate.exe
    !insertmacro TakeBackFile "${DIR64}" "$PLUGINSDIR\x64" Tenvora.ax
    RMDir "${DIR64}"
  ${EndIf}
  !insertmacro TakeBackFile "$INSTDIR" "$PLUGINSDIR\x86" uninstall.exe
  !insertmacro TakeBackFile "$INSTDIR" "$PLUGINSDIR\x86" tenvora-gate.exe
  !insertmacro TakeBackFile "$INSTDIR" "$PLUGINSDIR\x86" Tenvora.ax
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$PLUGINSDIR\x86\Tenvora.ax"
    !insertmacro Regsvr32 '"$INSTDIR\Tenvora.ax"'
  ${EndIf}
  ${If} ${FileExists} "$PLUGINSDIR\x64\Tenvora.ax"
    !insertmacro Regsvr64 '"${DIR64}\Tenvora.ax"'
  ${EndIf}
FunctionEnd

; Fail MESSAGE: the installation taken back, then ended with MESSAGE and status 1.
!macro Fail message
  DetailPrint "${message}"
  Call TakeBack
  SetErrorLevel 1
  Abort "${message}; nothing was changed"
!macroend

Section "Tenvora"
  InitPluginsDir
  SetOutPath "$INSTDIR"
  !insertmacro PlaceFile "${BIN32}\Tenvora.ax" "$INSTDIR" "$PLUGINSDIR\x86" Tenvora.ax
  !insertmacro PlaceFile "${BIN32}\tenvora-gate.exe" "$INSTDIR" "$PLUGINSDIR\x86" tenvora-gate.exe
  ${If} ${RunningX64}
    SetOutPath "${DIR64}"
    !insertmacro PlaceFile "${BIN64}\Tenvora.ax" "${DIR64}" "$PLUGINSDIR\x64" Tenvora.ax
    !insertmacro PlaceFile "${BIN64}\tenvora-gate.exe" "${DIR64}" "$PLUGINSDIR\x64" tenvora-gate.exe
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    CreateDirectory "$PLUGINSDIR\x86"
    CopyFiles /SILENT "$INSTDIR\uninstall.exe" "$PLUGINSDIR\x86"
  ${EndIf}
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Fail "The uninstaller could not be written to $INSTDIR"
  ${EndIf}

  StrCpy $registered32 1
  !insertmacro Regsvr32 '"$INSTDIR\Tenvora.ax"'
  ${If} $0 != 0
    !insertmacro Fail "regsvr32 could not register $INSTDIR\Tenvora.ax ($0)"
  ${EndIf}
  ${If} ${RunningX64}
    StrCpy $registered64 1
    !insertmacro Regsvr64 '"${DIR64}\Tenvora.ax"'
    ${If} $0 != 0
      !insertmacro Fail "regsvr32 could not register ${DIR64}\Tenvora.ax ($0)"
    ${EndIf}
  ${EndIf}

  !insertmacro CommitFile "$INSTDIR" Tenvora.ax
  !insertmacro CommitFile "$INSTDIR" tenvora-gate.exe
  ${If} ${RunningX64}
    !insertmacro CommitFile "${DIR64}" Tenvora.ax
    !insertmacro CommitFile "${DIR64}" tenvora-gate.exe
  ${EndIf}
  !insertmacro AddSize "$INSTDIR\uninstall.exe"
  IntOp $1 $installedBytes + 1023
  IntOp $1 $1 / 1024
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tenvora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tenvora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro AskForRestart
SectionEnd

Function un.onInit
  !insertmacro NativeRegistryView
FunctionEnd

; A file in use goes at the next restart, and so does its folder.
Section "Uninstall"
  ${If} ${RunningX64}
    !insertmacro Regsvr64 '/u "${DIR64}\Tenvora.ax"'
    ${IfThen} $0 != 0 ${|} DetailPrint "regsvr32 /u ${DIR64}\Tenvora.ax: $0" ${|}
    Delete /REBOOTOK "${DIR64}\Tenvora.ax"
    Delete /REBOOTOK "${DIR64}\tenvora-gate.exe"
    RMDir /REBOOTOK "${DIR64}"
  ${EndIf}
  !insertmacro Regsvr32 '/u "$INSTDIR\Tenvora.ax"'
  ${IfThen} $0 != 0 ${|} DetailPrint "regsvr32 /u $INSTDIR\Tenvora.ax: $0" ${|}
  Delete /REBOOTOK "$INSTDIR\Tenvora.ax"
  Delete /REBOOTOK "$INSTDIR\tenvora-gate.exe"
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro AskForRestart
SectionEnd
