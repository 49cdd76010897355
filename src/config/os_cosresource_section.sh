#!/bin/sh
# Section editor for module files: with "add", puts resource.txt beside the module into the module as its
# non-loaded resource section; without it, removes that section. Writes objcopy's words and the result into the
# status file. Usage: vtxresourcesection MODULE STATUSFILE [add]
# It may run as root through sudo for anyone. So it edits only an installed module, @VTX_BRAND_ROOT@/MODEL/lib/NAME.so,
# reached through root's own folders with no link on the way, takes resource.txt only as root's regular file beside
# it, and writes its status only as a new file beside the module, never through a link or over an existing file.
set -u
# Under sudo the caller's PATH may still be in force: only the system's own tools run as root.
PATH=/usr/bin:/bin
export PATH
root=@VTX_BRAND_ROOT@
module=${1:-}
status=${2:-}
section=.vtxvtxvtx

# A folder that only root may change: a link or another's folder could be swapped under the edit.
owned_by_root() {
    [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %u "$1")" = 0 ] &&
        [ -z "$(find "$1" -maxdepth 0 -perm /022 2>/dev/null)" ]
}

# A regular file of root's, not a link, that only root may write.
root_file() {
    [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %u "$1")" = 0 ] &&
        [ -z "$(find "$1" -maxdepth 0 -perm /022 2>/dev/null)" ]
}

rest=${module#"$root"/}
case $rest in
    "$module" | */*/*/* | */../* | ../* | ./* | */./*) exit 2 ;;
    */lib/*.so) ;;
    *) exit 2 ;;
esac
model=${rest%%/*}
name=${rest##*/}
case $model$name in *[!A-Za-z0-9._-]*) exit 2 ;; esac
[ "$model" = . ] || [ "$model" = .. ] && exit 2
folder=$root/$model/lib
for level in "${root%/*}" "$root" "$root/$model" "$folder"; do
    owned_by_root "$level" || exit 2
done
root_file "$module" || exit 2
if [ "$(dirname "$status")" != "$folder" ] || [ -e "$status" ] || [ -L "$status" ]; then
    exit 2
fi
# Only the editor's own status name: another name would let anyone leave root's file as resource.txt or a module.
case ${status##*/} in
    objcopy_status_*.txt) ;;
    *) exit 2 ;;
esac
case ${status##*/} in *[!A-Za-z0-9._-]*) exit 2 ;; esac
if [ "${3:-}" = add ]; then
    root_file "$folder/resource.txt" || exit 2
fi
set -C
if [ "${3:-}" = add ]; then
    objcopy --add-section "$section=$folder/resource.txt" \
        --set-section-flags "$section=contents,readonly" "$module" >"$status" 2>&1
else
    objcopy --remove-section "$section" "$module" >"$status" 2>&1
fi
result=$?
echo "result $result" >>"$status"
exit $result
