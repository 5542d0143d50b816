; The Windows installer: per user, without elevation, into the local programs folder.
;   /S          silent: no window at all
;   /P          passive: progress only, no questions
;   /UPDATE     an update of an existing install: the user's data and shortcuts stay as they are;
;               waits for a running shell to end, and starts the program when done
;   /R          start the program when done, with the arguments after /ARGS
;   /ARGS ...   the rest of the command line, for the relaunched program
; makensis is given: PRODUCT_NAME, PRODUCT_VERSION (semantic), VI_VERSION (a.b.c.d), IDENTIFIER,
; PUBLISHER, PROGRAM (the program's file), NOTICES (the licence notices' file), OUTFILE, and
; LOADER (WebView2Loader.dll) with LOADER_LICENSE (the WebView2 SDK's licence) when the build has
; them, and SIGN when it signs.

; With SIGN (a command that Authenticode-signs the file it is given), the uninstaller is signed as
; it is written into the installer, as the program was before.
!ifdef SIGN
!uninstfinalize '${SIGN} "%1"' = 0
!endif

; The program is 64-bit only, and so is its installer (Wine and Windows on ARM run it as well).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "LogicLib.nsh"

!define EXE "merrowin-desktop.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The running shell holds this mutex (its single-instance lock).
!define INSTANCE_MUTEX "Local\${IDENTIFIER}-sim"
; The WebView2 Runtime's client key, where Microsoft documents its version value "pv".
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An update or a reinstall goes where the program already is (a /D= on the command line still wins).
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VI_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VI_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Var Passive
Var Update
Var Relaunch
Var RelaunchArgs
Var RemoveData
Var ReplaceFailed

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Norwegian"

LangString RuntimeMissing ${LANG_ENGLISH} "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nWhen ${PRODUCT_NAME} starts, it offers to download the runtime from Microsoft and install it for you. You can also get it yourself at https://developer.microsoft.com/microsoft-edge/webview2/ (the Evergreen Runtime).$\r$\n$\r$\nInstall ${PRODUCT_NAME} now?"
LangString RuntimeMissing ${LANG_NORWEGIAN} "${PRODUCT_NAME} trenger Microsoft Edge WebView2 Runtime, som ikke er installert på denne datamaskinen.$\r$\n$\r$\nNår ${PRODUCT_NAME} starter, tilbyr programmet å laste den ned fra Microsoft og installere den for deg. Du kan også hente den selv på https://developer.microsoft.com/microsoft-edge/webview2/ (Evergreen Runtime).$\r$\n$\r$\nVil du installere ${PRODUCT_NAME} nå?"
LangString StillRunning ${LANG_ENGLISH} "${PRODUCT_NAME} is still running. Close it and try again."
LangString StillRunning ${LANG_NORWEGIAN} "${PRODUCT_NAME} kjører fortsatt. Lukk programmet og prøv igjen."
LangString NotReplaced ${LANG_ENGLISH} "${PRODUCT_NAME} could not be updated; the installed version is unchanged."
LangString NotReplaced ${LANG_NORWEGIAN} "${PRODUCT_NAME} kunne ikke oppdateres; den installerte versjonen er uendret."
LangString RemoveDataQuestion ${LANG_ENGLISH} "Also remove your ${PRODUCT_NAME} data from this computer: your login, settings, window position and log?"
LangString RemoveDataQuestion ${LANG_NORWEGIAN} "Vil du også fjerne ${PRODUCT_NAME}-dataene dine fra denne datamaskinen: innloggingen, innstillingene, vindusplasseringen og loggen?"

; Whether the command line holds the flag on its own (so "/P" is not found in "/PATH").
!macro HasFlag parameters flag result
    StrCpy ${result} 0
    ${WordFind} " ${parameters} " " ${flag} " "E#" $R9
    ${IfNot} ${Errors}
        StrCpy ${result} 1
    ${EndIf}
    ClearErrors
!macroend

Function .onInit
    SetShellVarContext current
    ${GetParameters} $R0
    ; Everything after /ARGS belongs to the relaunched program, not to us.
    StrCpy $RelaunchArgs ""
    ${WordFind} "$R0" "/ARGS " "E+1}" $R1
    ${IfNot} ${Errors}
        StrCpy $RelaunchArgs $R1
        ${WordFind} "$R0" "/ARGS " "E+1{" $R0
    ${EndIf}
    ClearErrors
    !insertmacro HasFlag "$R0" "/P" $Passive
    !insertmacro HasFlag "$R0" "/UPDATE" $Update
    !insertmacro HasFlag "$R0" "/R" $Relaunch

    ; An interactive install says when the engine is missing; the others go on (administrators
    ; deploy the runtime themselves). The program offers to install it when it starts, with the
    ; bootstrapper's signature checked.
    ${IfNot} ${Silent}
    ${AndIf} $Passive == 0
    ${AndIf} $Update == 0
        Call WebView2Present
        Pop $R2
        ${If} $R2 == 0
            MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(RuntimeMissing)" IDYES +2
            Abort
        ${EndIf}
    ${EndIf}
FunctionEnd

; Pushes 1 when the WebView2 Runtime is installed for the machine or for this user.
Function WebView2Present
    Push $R0
    SetRegView 64
    ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
    ${If} $R0 == ""
    ${OrIf} $R0 == "0.0.0.0"
        ReadRegStr $R0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $R0 == ""
    ${OrIf} $R0 == "0.0.0.0"
        StrCpy $R0 0
    ${Else}
        StrCpy $R0 1
    ${EndIf}
    Exch $R0
FunctionEnd

; Waits up to a minute for a running shell to end (the update client ends it right after starting
; us); aborts, leaving the install as it was, when it does not.
Function WaitForRunningShell
    StrCpy $R3 0
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p.R4'
        ${If} $R4 == 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p R4)'
        IntOp $R3 $R3 + 1
        ${If} $R3 > 240
            MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
            Abort
        ${EndIf}
        Sleep 250
    ${Loop}
FunctionEnd

; Renames FROM to TO, retrying for up to two seconds while another program holds either; $R7 is
; 1 when it never succeeds. (Testing the error flag clears it, so the outcome is kept in $R7.)
!macro RenameRetried from to
    StrCpy $R8 0
    ${Do}
        StrCpy $R7 0
        ClearErrors
        Rename "${from}" "${to}"
        IfErrors 0 +2
        StrCpy $R7 1
        ${If} $R7 == 0
        ${OrIf} $R8 >= 20
            ${Break}
        ${EndIf}
        IntOp $R8 $R8 + 1
        Sleep 100
    ${Loop}
!macroend

; Moves a staged file over the installed one, keeping the old one as NAME.old; after the first
; failure nothing more is moved and $ReplaceFailed is 1.
!macro Replace name
    ${If} $ReplaceFailed == 0
        Delete "$INSTDIR\${name}.old"
        ${If} ${FileExists} "$INSTDIR\${name}"
            !insertmacro RenameRetried "$INSTDIR\${name}" "$INSTDIR\${name}.old"
            StrCpy $ReplaceFailed $R7
        ${EndIf}
    ${EndIf}
    ${If} $ReplaceFailed == 0
        !insertmacro RenameRetried "$INSTDIR\.staged\${name}" "$INSTDIR\${name}"
        StrCpy $ReplaceFailed $R7
    ${EndIf}
!macroend

; Undoes Replace: a file that left the staging folder was moved in and goes, and the old one
; comes back.
!macro PutBack name
    ${IfNot} ${FileExists} "$INSTDIR\.staged\${name}"
        Delete "$INSTDIR\${name}"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${name}.old"
        !insertmacro RenameRetried "$INSTDIR\${name}.old" "$INSTDIR\${name}"
    ${EndIf}
!macroend

; Every file the install holds, in the order they are replaced.
!macro ForEachFile action
    !insertmacro ${action} "${EXE}"
!ifdef LOADER
    !insertmacro ${action} "WebView2Loader.dll"
    !insertmacro ${action} "WebView2-LICENSE.txt"
!endif
    !insertmacro ${action} "notices.txt"
    !insertmacro ${action} "${UNINSTALLER}"
!macroend

Section "Install"
    ${If} $Passive == 1
    ${OrIf} ${Silent}
        SetAutoClose true
    ${EndIf}
    ${If} $Update == 1
        Call WaitForRunningShell
    ${EndIf}

    ; Everything new goes beside the install first, so that a failure part-way leaves the old
    ; program whole.
    RMDir /r "$INSTDIR\.staged"
    SetOutPath "$INSTDIR\.staged"
    File "/oname=${EXE}" "${PROGRAM}"
!ifdef LOADER
    File "/oname=WebView2Loader.dll" "${LOADER}"
    File "/oname=WebView2-LICENSE.txt" "${LOADER_LICENSE}"
!endif
    File "/oname=notices.txt" "${NOTICES}"
    WriteUninstaller "$INSTDIR\.staged\${UNINSTALLER}"
    SetOutPath "$INSTDIR"

    ; All files or none: when one cannot be replaced (another program holds it), those already
    ; replaced are put back and the program that was there is started again, as the update promised.
    StrCpy $ReplaceFailed 0
    !insertmacro ForEachFile Replace
    ${If} $ReplaceFailed == 1
        !insertmacro ForEachFile PutBack
        RMDir /r "$INSTDIR\.staged"
        MessageBox MB_OK|MB_ICONSTOP "$(NotReplaced)" /SD IDOK
        ${If} $Relaunch == 1
        ${OrIf} $Update == 1
            Exec '"$INSTDIR\${EXE}" $RelaunchArgs'
        ${EndIf}
        ; The box has said it all: no "Installation Aborted" page left waiting for a click.
        SetErrorLevel 2
        Quit
    ${EndIf}
    RMDir /r "$INSTDIR\.staged"
    Delete "$INSTDIR\*.old"

    ${If} $Update == 0
        CreateShortCut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE}"
    ${EndIf}

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXE}$\",0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
    IntFmt $R0 "0x%08X" $R0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$R0"

    ; An update promised "Update and restart": only the installer can keep that promise.
    ${If} $Relaunch == 1
    ${OrIf} $Update == 1
        Exec '"$INSTDIR\${EXE}" $RelaunchArgs'
    ${EndIf}
SectionEnd

Function un.onInit
    SetShellVarContext current
    ; The user's data stays unless the user asks otherwise; a quiet uninstall keeps it.
    StrCpy $RemoveData 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveDataQuestion)" /SD IDNO IDNO +2
    StrCpy $RemoveData 1
FunctionEnd

; Deletes the shell's login records: generic credentials named "<account>.${IDENTIFIER}".
Function un.DeleteLogins
    StrLen $R5 ".${IDENTIFIER}"
    IntOp $R5 0 - $R5
    System::Call 'advapi32::CredEnumerateW(p 0, i 0, *i .R1, *p .R2) i .R0'
    ${If} $R0 == 0
        Return
    ${EndIf}
    StrCpy $R3 0
    ${While} $R3 < $R1
        ; The array holds pointers to the records.
        IntOp $R4 $R3 * 8
        IntPtrOp $R4 $R2 + $R4
        System::Call '*$R4(p .R6)'
        ; CREDENTIALW: Flags, Type, TargetName.
        System::Call '*$R6(i .R7, i .R8, w .R9)'
        StrCpy $R7 $R9 "" $R5
        ${If} $R8 == 1
        ${AndIf} $R7 == ".${IDENTIFIER}"
            System::Call 'advapi32::CredDeleteW(w R9, i 1, i 0) i .R0'
        ${EndIf}
        IntOp $R3 $R3 + 1
    ${EndWhile}
    System::Call 'advapi32::CredFree(p R2)'
FunctionEnd

; Removes what the installer made; the user's data (login, log, window state, settings) stays
; unless the user asked for it to go.
Section "Uninstall"
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\WebView2Loader.dll"
    Delete "$INSTDIR\WebView2-LICENSE.txt"
    Delete "$INSTDIR\notices.txt"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} $RemoveData == 1
        Call un.DeleteLogins
        RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
        RMDir /r "$APPDATA\${IDENTIFIER}"
    ${EndIf}
SectionEnd
