#!/usr/bin/env bash
# The shipped Windows installer under Wine, one run: its size, and the time of an install ("/S")
# and of an update ("/P /UPDATE", as the update client starts it) against copying the same files
# with `cmd /c copy` under the same Wine, the baseline measured in the same run.
#   bash bench/installer/installer_times.sh [BUILD_FOLDER]    (default build/windows)
# Uses the build folder's Wine prefix (as tools/wine-ctest.sh makes it) and its installers: the
# shipped one (package/) and the next version the tests build (tests/installer/next/).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/windows}")

export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
installer=$(ls "$build"/package/*_x64-setup.exe)
next=$(ls "$build"/tests/installer/next/*_x64-setup.exe)
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

local_app_data=$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
install_dir="$local_app_data\\Programs\\Merrowin"
unix_install_dir=$("$wine" winepath -u "$install_dir" 2>/dev/null)

seconds() {  # runs the command and prints its wall-clock time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" </dev/null >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

rm -rf "$unix_install_dir"
install_time=$(seconds "$wine" "$installer" /S)
files=$(find "$unix_install_dir" -maxdepth 1 -type f ! -name uninstall.exe | sort)
installed_bytes=$(du -cb $files | tail -1 | cut -f1)

# The update starts the new program, which shows its missing-runtime box under Wine; it is ended
# once the installer has finished.
update_time=$(seconds "$wine" "$next" /P /UPDATE)
"$wine" taskkill /f /im merrowin-desktop.exe </dev/null >/dev/null 2>&1 || true

# The same files copied into a new folder under the same Wine.
copy_dir="$install_dir-copy"
"$wine" cmd /c mkdir "$copy_dir" </dev/null >/dev/null 2>&1 || true
copies=""
for f in $files; do
    copies+="${copies:+ & }copy /y \"$("$wine" winepath -w "$f" 2>/dev/null)\" \"$copy_dir\""
done
copy_time=$(seconds "$wine" cmd /c "$copies")
rm -rf "$("$wine" winepath -u "$copy_dir" 2>/dev/null)"
"$wine" "$install_dir\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || true

printf 'installer            %s bytes (%s)\n' "$(stat -c %s "$installer")" "$(basename "$installer")"
printf 'installed files      %s bytes: %s\n' "$installed_bytes" "$(echo $files | xargs -n1 basename | tr '\n' ' ')"
printf 'install /S           %.2f s\n' "$install_time"
printf 'update /P /UPDATE    %.2f s\n' "$update_time"
printf 'copy                 %.2f s\n' "$copy_time"
printf 'install / copy       %.2f\n' "$(awk -v a="$install_time" -v b="$copy_time" 'BEGIN { print a / b }')"
printf 'update / copy        %.2f\n' "$(awk -v a="$update_time" -v b="$copy_time" 'BEGIN { print a / b }')"
