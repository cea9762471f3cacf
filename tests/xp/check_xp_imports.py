#!/usr/bin/env python3
"""Lists the functions an executable imports and fails unless Windows XP SP3
exports every one of them.

usage: check_xp_imports.py --objdump OBJDUMP --exports DIR [--subsystem 5.1]
                           [--allowed-dlls kernel32,user32,...] FILE.exe [FILE.exe ...]

DIR holds one list per DLL (kernel32.dll.txt, ...): a comment line, then one
exported name per line. A DLL without a list, an import by ordinal, or a name
missing from its DLL's list is reported and fails the check. With
--subsystem, the PE header's subsystem version must be at most that version
(XP's loader refuses a program that asks for a newer one). With
--allowed-dlls, every imported DLL must be one of those named (names without
".dll", any case): the known system libraries, which Windows never takes from
the program's own folder (OSTREL_SYSTEM_LIBS in the top CMakeLists.txt).
"""
import argparse
import os
import re
import subprocess
import sys


def objdump_headers(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout


def subsystem_version(out):
    major = re.search(r"MajorSubsystemVersion\s+(\d+)", out)
    minor = re.search(r"MinorSubsystemVersion\s+(\d+)", out)
    return (int(major.group(1)), int(minor.group(1))) if major and minor else None


def read_imports(out):
    """Returns {dll_lower: [names]} from objdump's import table listing."""
    imports = {}
    dll = None
    for line in out.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            imports.setdefault(dll, [])
            continue
        if dll is None:
            continue
        if not line.strip():
            dll = None
            continue
        # "\t71ac\t  277  DeleteCriticalSection" or an ordinal-only entry.
        m = re.match(r"\s*[0-9a-fA-F]+\s+(\d+)\s+(\S+)\s*$", line)
        if m:
            imports[dll].append(m.group(2))
        elif re.match(r"\s*[0-9a-fA-F]+\s+<none>\s+([0-9a-fA-F]+)", line) or "Ordinal" in line:
            imports[dll].append("#ordinal:" + line.strip())
    return imports


def read_exports(directory, dll):
    path = os.path.join(directory, dll + ".txt")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return {l.strip() for l in f if l.strip() and not l.startswith("#")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--exports", required=True)
    ap.add_argument("--subsystem", help="highest allowed subsystem version, e.g. 5.1")
    ap.add_argument("--allowed-dlls", help="comma-separated DLL names the files may import")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    allowed = None
    if args.allowed_dlls is not None:
        allowed = {name.strip().lower() + ".dll" for name in args.allowed_dlls.split(",")
                   if name.strip()}
    failures = 0
    for path in args.files:
        headers = objdump_headers(args.objdump, path)
        if args.subsystem:
            wanted = tuple(int(x) for x in args.subsystem.split("."))
            found = subsystem_version(headers)
            if found is None or found > wanted:
                print(f"{path}: subsystem version {found} is newer than {wanted}",
                      file=sys.stderr)
                failures += 1
            else:
                print(f"{os.path.basename(path)}: subsystem version {found[0]}.{found[1]:02d}")
        imports = read_imports(headers)
        if not imports:
            print(f"{path}: no import table found", file=sys.stderr)
            failures += 1
            continue
        print(f"{os.path.basename(path)} imports:")
        for dll in sorted(imports):
            if allowed is not None and dll not in allowed:
                print(f"  {dll:14} FAIL (not a known system library: may be loaded from "
                      f"the program's folder)")
                failures += 1
            exports = read_exports(args.exports, dll)
            for name in sorted(imports[dll]):
                if exports is None:
                    verdict = "FAIL (no export list for this DLL)"
                elif name.startswith("#ordinal"):
                    verdict = "FAIL (imported by ordinal)"
                elif name in exports:
                    verdict = "ok"
                else:
                    verdict = "FAIL (not exported by Windows XP SP3)"
                if verdict != "ok":
                    failures += 1
                print(f"  {dll:14} {name:40} {verdict}")
    if failures:
        print(f"{failures} import(s) not available on Windows XP SP3 or not from a known "
              f"system library", file=sys.stderr)
        return 1
    print("every import is exported by Windows XP SP3" +
          (" from a known system library" if allowed is not None else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
