; The updater's Windows installer. makensis gets the version and the folder holding the
; files to install from the build script:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder> -DOUTFILE=<setup.exe> installer.nsi
; A 64-bit installer for a 64-bit program: it needs no 32-bit layer (nor does wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

Name "ZENOR Updater ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ZENOR Updater"
InstallDirRegKey HKLM "Software\ZENOR Updater" "InstallDir"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZENOR Updater"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "ZENOR Updater"
    SetOutPath "$INSTDIR"
    File "${STAGE}\zenor-updater.exe"
    File "${STAGE}\zenor-updater.com"
    File "${STAGE}\ajax-loader.gif"
    File "${STAGE}\README.txt"
    File "${STAGE}\LICENSE.txt"
    File "${STAGE}\THIRD-PARTY-NOTICES.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortCut "$SMPROGRAMS\ZENOR Updater.lnk" "$INSTDIR\zenor-updater.exe"

    WriteRegStr HKLM "Software\ZENOR Updater" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ZENOR Updater"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; The user's settings under %APPDATA% stay: they belong to the user, not to the program.
    Delete "$INSTDIR\zenor-updater.exe"
    Delete "$INSTDIR\zenor-updater.com"
    Delete "$INSTDIR\ajax-loader.gif"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\ZENOR Updater.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\ZENOR Updater"
SectionEnd
