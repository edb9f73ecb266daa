; Per-user installer of Velto: no administrator rights, installs into the user's programs folder
; (%LOCALAPPDATA%\Programs\Velto), adds a Start-menu entry and an entry in "Installed apps".
; Built by scripts/deploy-windows.sh, which defines:
;   VERSION      the program's version (1.2.3)
;   DEPLOY_DIR   the folder laid out for the program (velto.exe with its DLLs, plugins, resources)
;   FILES_NSH    an include file with the uninstaller's Delete and RMDir lines for that folder
;   OUT_FILE     the installer to write
; Command line: /S installs or uninstalls silently. The uninstaller keeps the settings, the log and
; the stored API key unless the user says otherwise when asked, or passes /REMOVEDATA.

; A 64-bit installer for a 64-bit program (it also runs where no 32-bit Windows layer is, e.g.
; a Wine without wine32).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP_NAME "Velto"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velto"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The key's entry in the Credential Manager (a generic credential), as the program names it.
!define CREDENTIAL_TARGET "VeltoAI/deepinfra_api_key"
!define CRED_TYPE_GENERIC 1

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Velto"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "FileDescription" "${APP_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Velto developers"

!define MUI_ICON "${DEPLOY_DIR}/velto.ico"
!define MUI_UNICON "${DEPLOY_DIR}/velto.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\velto.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP_NAME}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running Velto holds its files open; it is ended before they are replaced or removed. Its
; settings are written through a temporary file and a rename, so ending it loses nothing.
!macro END_RUNNING_VELTO
    nsExec::Exec 'taskkill /F /IM velto.exe'
    Pop $0
    Sleep 500
!macroend

Section "Velto" SecMain
    !insertmacro END_RUNNING_VELTO
    SetOutPath "$INSTDIR"
    File /r "${DEPLOY_DIR}/*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\velto.exe" "" "$INSTDIR\velto.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velto developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velto.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    !insertmacro END_RUNNING_VELTO
    ; Only what the installer put there: the settings file and the logs folder stay in $INSTDIR
    ; (the program keeps them beside itself when it can write there).
    !include "${FILES_NSH}"
    Delete "$INSTDIR\uninstall.exe"
    Delete "$SMPROGRAMS\${APP_NAME}.lnk"
    DeleteRegValue HKCU "${RUN_KEY}" "Velto"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    ${GetOptions} $CMDLINE "/REMOVEDATA" $0
    ${If} ${Errors}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
            "Also remove your Velto settings, its log and the API key stored in the Credential Manager?" \
            /SD IDNO IDNO keep_data
    ${EndIf}
    Delete "$INSTDIR\software_settings.json"
    Delete "$INSTDIR\software_settings.json.broken"
    RMDir /r "$INSTDIR\logs"
    RMDir /r "$LOCALAPPDATA\Velto"
    System::Call 'advapi32::CredDeleteW(w "${CREDENTIAL_TARGET}", i ${CRED_TYPE_GENERIC}, i 0) i .r0'
    keep_data:
    RMDir "$INSTDIR"
SectionEnd
