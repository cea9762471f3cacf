; The peer of the side-by-side benchmark (bench/nsis/run): an NSIS installer
; that does the stub's job on the same payload, written as NSIS's own
; documentation has it: unpack every file into a fresh folder under the
; temporary folder, run the setup silently and wait for it, leave the folder.
; The installer's exit code is the setup's.
;
; makensis defines (-D):
;   PAYLOAD      the payload folder: every file below it is carried; the setup
;                is VERSION\OstrelUpdaterSetup.exe
;   VERSION      the product's version (the file VERSION at the top of the tree)
;   OUT          the installer to write
;   COMPRESSION  stored (no compression: the stub's own way, and the default),
;                zlib (NSIS's default), or lzma-solid
;   RMDIR        when defined, the folder is deleted after the setup, as many
;                NSIS installers do: more work than the stub's job
Unicode true

!ifndef VERSION
  !error "VERSION must be defined (the file VERSION at the top of the tree)"
!endif
!ifndef COMPRESSION
  !define COMPRESSION stored
!endif
!if "${COMPRESSION}" == "zlib"
  SetCompressor zlib
!else if "${COMPRESSION}" == "lzma-solid"
  SetCompressor /SOLID lzma
!else if "${COMPRESSION}" != "stored"
  !error "COMPRESSION must be stored, zlib or lzma-solid"
!endif

Name "Ostrel Updater peer"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent

Section
!if "${COMPRESSION}" == "stored"
  SetCompress off
!endif
  ; A new name under $TEMP (GetTempFileName makes a file of it), made a folder.
  GetTempFileName $0
  Delete $0
  CreateDirectory $0
  SetOutPath $0
  File /r "${PAYLOAD}/*"
  ClearErrors
  ExecWait '"$0\${VERSION}\OstrelUpdaterSetup.exe" -install -silent' $1
  IfErrors 0 +2
    StrCpy $1 2
  SetOutPath $TEMP
!ifdef RMDIR
  RMDir /r $0
!endif
  SetErrorLevel $1
SectionEnd
