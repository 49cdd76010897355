#!/bin/sh
# Section editor for module files: with "add", puts resource.txt beside the module into the module as its
# non-loaded resource section; without it, removes that section. Writes objcopy's words and the result into the
# status file. Usage: os_cosresource_section.sh MODULE STATUSFILE [add]
# It may run as root through sudo for anyone: it edits only a regular module file, and writes its status only
# as a new file beside that module, never through a link or over an existing file.
set -u
module=$1
status=$2
section=.vtxvtxvtx
case $module in /*) ;; *) exit 2 ;; esac
if [ -L "$module" ] || [ ! -f "$module" ]; then
    exit 2
fi
if [ "$(dirname "$status")" != "$(dirname "$module")" ] || [ -e "$status" ] || [ -L "$status" ]; then
    exit 2
fi
set -C
if [ "${3:-}" = add ]; then
    objcopy --add-section "$section=$(dirname "$module")/resource.txt" \
        --set-section-flags "$section=contents,readonly" "$module" >"$status" 2>&1
else
    objcopy --remove-section "$section" "$module" >"$status" 2>&1
fi
result=$?
echo "result $result" >>"$status"
exit $result
