#!/bin/sh
# plant_links.sh PREFIX
# Plants Unix symbolic links in the Wine prefix PREFIX for the link tests of
# the error_info code (C:\ostrel_links): Wine cannot make links from Windows
# code, but shows a Unix link to a folder as a reparse point by its name.
#   victim\error_info   a file the tests must never read or delete
#   folder_link         -> victim
#   plain\file_link     -> victim\error_info
#   to_folder\error_info, dangling\error_info: see below
set -eu
links="$1/drive_c/ostrel_links"
rm -rf "$links"
mkdir -p "$links/victim" "$links/plain"
printf 's\000e\000c\000r\000e\000t\000' > "$links/victim/error_info"
ln -s "$links/victim" "$links/folder_link"
ln -s "$links/victim/error_info" "$links/plain/file_link"
# Links named error_info in plain folders, which must not be followed:
#   to_folder\error_info  -> victim (a folder)
#   dangling\error_info   -> a name that does not exist
mkdir -p "$links/to_folder" "$links/dangling"
ln -s "$links/victim" "$links/to_folder/error_info"
ln -s "$links/nothing_here" "$links/dangling/error_info"
