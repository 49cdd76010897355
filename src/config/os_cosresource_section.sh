#!/bin/sh
# Section editor for module files: with "add", puts resource.txt beside the module into the module as its
# non-loaded resource section; without it, removes that section. Writes objcopy's words and the result into the
# status file. Usage: os_cosresource_section.sh MODULE STATUSFILE [add]
set -u
module=$1
status=$2
section=.vtxvtxvtx
if [ "${3:-}" = add ]; then
    objcopy --add-section "$section=$(dirname "$module")/resource.txt" \
        --set-section-flags "$section=contents,readonly" "$module" >"$status" 2>&1
else
    objcopy --remove-section "$section" "$module" >"$status" 2>&1
fi
result=$?
echo "result $result" >>"$status"
exit $result
