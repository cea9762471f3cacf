#!/bin/sh
# plant_prefs.sh PREFIX
# Plants, from the Linux side, files named prefs.js that Windows code cannot
# make, in the Wine prefix PREFIX (C:\ostrel_prefs\NAME\prefs.js), for the
# Firefox detector's tests (FirefoxPlantedTest):
#   sparse   a sparse file of 20 GB, far beyond the size read
#   fifo     a FIFO, which Wine opens as a pipe
#   device   a character device (the zero device: endless bytes), where
#            this account may make one
#   folder   a folder
set -eu
planted="$1/drive_c/ostrel_prefs"
rm -rf "$planted"
mkdir -p "$planted/sparse" "$planted/fifo" "$planted/device" "$planted/folder/prefs.js"
truncate -s 20G "$planted/sparse/prefs.js"
mkfifo "$planted/fifo/prefs.js"
mknod "$planted/device/prefs.js" c 1 5 2>/dev/null || echo "plant_prefs: no device node here"
