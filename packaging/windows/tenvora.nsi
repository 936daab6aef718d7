; The Tenvora installer: the 32-bit module and tool in the 32-bit Program Files folder, and on
; 64-bit Windows the 64-bit ones in the 64-bit folder, each module registered by the regsvr32 of
; its own bitness; an uninstaller that takes all of it away again. scripts/package defines
; VERSION, BIN32, BIN64 and OUTFILE.
Unicode true
!include LogicLib.nsh
!include x64.nsh
!include WordFunc.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tenvora"
!define FOLDER "Tenvora"

Name "Tenvora ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
InstallDir "$PROGRAMFILES32\${FOLDER}"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Tenvora"
VIAddVersionKey "CompanyName" "Tenvora"
VIAddVersionKey "FileDescription" "Tenvora ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Tenvora developers"

Page instfiles
UninstPage instfiles

; The entry under Add/Remove Programs lives in the system's own registry view.
!macro NativeRegistryView
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

; REGSVR32 ARGUMENTS: the 32-bit regsvr32, which the installer (a 32-bit program) finds in its
; system folder; REGSVR64 the 64-bit one, past the file system redirection.
!macro Regsvr32 arguments
  ExecWait '"$SYSDIR\regsvr32.exe" /s ${arguments}' $0
!macroend
!macro Regsvr64 arguments
  ${DisableX64FSRedirection}
  ExecWait '"$WINDIR\System32\regsvr32.exe" /s ${arguments}' $0
  ${EnableX64FSRedirection}
!macroend

Function .onInit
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
FunctionEnd

Section "Tenvora"
  SetOutPath "$INSTDIR"
  File "${BIN32}\Tenvora.ax"
  File "${BIN32}\tenvora-gate.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro Regsvr32 '"$INSTDIR\Tenvora.ax"'
  ${If} $0 != 0
    SetErrorLevel 1
    Abort "regsvr32 could not register $INSTDIR\Tenvora.ax ($0)"
  ${EndIf}

  ${If} ${RunningX64}
    SetOutPath "$PROGRAMFILES64\${FOLDER}"
    File "${BIN64}\Tenvora.ax"
    File "${BIN64}\tenvora-gate.exe"
    !insertmacro Regsvr64 '"$PROGRAMFILES64\${FOLDER}\Tenvora.ax"'
    ${If} $0 != 0
      SetErrorLevel 1
      Abort "regsvr32 could not register $PROGRAMFILES64\${FOLDER}\Tenvora.ax ($0)"
    ${EndIf}
  ${EndIf}

  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  ${If} ${RunningX64}
    ${GetSize} "$PROGRAMFILES64\${FOLDER}" "/S=0K" $4 $2 $3
    IntOp $1 $1 + $4
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tenvora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tenvora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  !insertmacro NativeRegistryView
FunctionEnd

Section "Uninstall"
  ${If} ${RunningX64}
    !insertmacro Regsvr64 '/u "$PROGRAMFILES64\${FOLDER}\Tenvora.ax"'
    Delete "$PROGRAMFILES64\${FOLDER}\Tenvora.ax"
    Delete "$PROGRAMFILES64\${FOLDER}\tenvora-gate.exe"
    RMDir "$PROGRAMFILES64\${FOLDER}"
  ${EndIf}
  !insertmacro Regsvr32 '/u "$INSTDIR\Tenvora.ax"'
  Delete "$INSTDIR\Tenvora.ax"
  Delete "$INSTDIR\tenvora-gate.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
