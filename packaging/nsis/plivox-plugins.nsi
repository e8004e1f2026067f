; The Windows setup of the Plivox plug-ins: copies devsink.dll and bandride.dll into the
; Plugins folder of the player's folder that the user chooses, and registers an uninstaller in
; Add/Remove Programs that removes exactly those files (and, only if the user ticks it, the
; leveller's section of plugin.ini). It never touches plugin.ini or the player's INI when it
; installs, and needs no network. Silent: setup.exe /S /D=C:\folder (unquoted, last); the
; uninstaller: plivox-plugins-uninstall.exe /S [/SETTINGS] (/SETTINGS ticks the settings' box).
;
;   makensis -DVERSION=X.Y.Z -DBIN=<folder of the DLLs> -DOUT=<setup.exe> plivox-plugins.nsi
;
; Reproducible: no file time is stored (SetDateSave off) and the compressor is fixed, so one
; set of DLLs gives the same setup bytes whatever the folder or the time of the build.
Unicode true
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel admin
ManifestSupportedOS all

!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define PRODUCT "Plivox plug-ins"
!define PUBLISHER "The Plivox plug-ins authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PlivoxPlugins"
!define UNINSTALLER "plivox-plugins-uninstall.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT}"
BrandingText "${PRODUCT} ${VERSION}"
; The player's usual home; a folder chosen before is offered again.
InstallDir "$PROGRAMFILES\Plivox"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "PlayerFolder"
DirText "Choose the folder of the Plivox player. The plug-ins go into its Plugins folder, \
  which is made if it is missing." "Player's folder"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}. MIT License."
VIAddVersionKey /LANG=1033 "OriginalFilename" "plivox-plugins-${VERSION}-setup.exe"

Page directory
Page instfiles
PageEx un.components
  ComponentText "The plug-ins are removed. The leveller's settings and the gains it has learnt \
    stay in plugin.ini unless you tick them." "" "Remove:"
PageExEnd
UninstPage instfiles

Section "Plug-ins"
  SetOutPath "$INSTDIR\Plugins"
  File "${BIN}\devsink.dll"
  File "${BIN}\bandride.dll"
  WriteUninstaller "$INSTDIR\Plugins\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\Plugins"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PlayerFolder" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller runs from the Plugins folder: there $INSTDIR is that folder.
Section "un.Plug-ins: devsink.dll, bandride.dll"
  SectionIn RO
  Delete "$INSTDIR\devsink.dll"
  Delete "$INSTDIR\bandride.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Only if nothing else is left in it (a plugin.ini kept, other plug-ins).
  RMDir "$INSTDIR"
SectionEnd

; Not ticked unless the user ticks it: the leveller's settings and learnt gains. plugin.ini may
; hold other plug-ins' sections, so only the leveller's goes, and the file only once empty.
Section /o "un.Leveller's settings, gains (plugin.ini)" SEC_SETTINGS
  DeleteINISec "$INSTDIR\plugin.ini" "Marrowvane"
  FlushINI "$INSTDIR\plugin.ini"
  ClearErrors
  FileOpen $0 "$INSTDIR\plugin.ini" r
  ${IfNot} ${Errors}
    FileSeek $0 0 END $1
    FileClose $0
    ${If} $1 == 0
      Delete "$INSTDIR\plugin.ini"
    ${EndIf}
  ${EndIf}
  RMDir "$INSTDIR"
SectionEnd

Function un.onInit
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/SETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_SETTINGS}
  ${EndIf}
FunctionEnd
