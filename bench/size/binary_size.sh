#!/usr/bin/env bash
# Size of the stripped program and what it is made of: the file size after `strip --strip-all`
# (as the Debian package ships it), its largest sections, and the code and data each static
# library or object brought in, read from the linker's map (written beside the program).
#   bench/size/binary_size.sh [PROGRAM]   (default: the release build's program)
# For the Windows program, name MinGW's tools: STRIP=x86_64-w64-mingw32-strip SIZE=x86_64-w64-mingw32-size
# NM=x86_64-w64-mingw32-nm
set -euo pipefail
program=${1:-build/release/src/lib/merrowin-desktop}
map="$program.map"
[[ -f "$program" && -f "$map" ]] || { echo "no $program or $map: build the release preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"${STRIP:-strip}" --strip-all -o "$work/stripped" "$program"
bytes=$(stat -c %s "$work/stripped")
awk -v b="$bytes" 'BEGIN { printf "stripped program: %d bytes = %.2f MiB (%.0f KiB)\n", b, b / 1048576, b / 1024 }'

echo
echo "sections over 4 KiB (bytes):"
"${SIZE:-size}" -A "$work/stripped" | awk '$2 ~ /^[0-9]+$/ && $2 > 4096 { printf "  %-20s %9d\n", $1, $2 }'

# Input sections that end up in the file (code, read-only data, data, unwinding tables), summed
# per archive or object. A long section name puts address, size and file on the next line.
echo
echo "code and data by library or object (bytes, largest first):"
awk '
  /^Linker script and memory map/ { counting = 1; next }
  !counting { next }
  function hex(text,    value, i) {
    value = 0
    text = tolower(substr(text, 3))
    for (i = 1; i <= length(text); ++i) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return value
  }
  function add(section, size, file) {
    # ELF sections, then PE ones (read-only data, unwinding tables).
    if (section !~ /^\.(text|rodata|data|eh_frame|gcc_except_table|init_array|fini_array|tdata|rdata|xdata|pdata)/) return
    if (file ~ /\.a\(/) { sub(/\(.*/, "", file) }
    n = split(file, parts, "/"); file = parts[n]
    total[file] += hex(size)
  }
  $1 ~ /^\./ && NF == 1 { pending = $1; next }
  $1 ~ /^\./ && $2 ~ /^0x/ && $3 ~ /^0x/ && NF >= 4 { add($1, $3, $4); pending = ""; next }
  pending != "" && $1 ~ /^0x/ && $2 ~ /^0x/ && NF >= 3 { add(pending, $2, $3) }
  { pending = "" }
  END { for (file in total) if (total[file] > 0) printf "%d %s\n", total[file], file }
' "$map" | sort -nr | awk '{ sum += $1; printf "  %-44s %9d\n", $2, $1 } END { printf "  %-44s %9d\n", "(all of the above)", sum }'

# With link-time optimisation the map names the compiler's partitions, not the libraries, so the
# code is also summed by namespace from the program's symbol table (symbols that remain after
# inlining; sizes of functions and data, not of unwinding tables).
echo
echo "code and data by namespace, from the symbol table (bytes, largest first):"
"${NM:-nm}" -C -S --size-sort -t d "$program" | awk '
  $3 ~ /^[tTrRdDbBvVwWuU]$/ {
    size = $2 + 0
    name = $0; sub(/^[0-9]+ [0-9]+ . /, "", name)
    sub(/^(typeinfo name for|typeinfo for|vtable for|guard variable for|non-virtual thunk to|VTT for|construction vtable for) /, "", name)
    # A template function is shown with its return type first.
    space = index(name, " "); scope = index(name, "::")
    if (space > 0 && (scope == 0 || space < scope) && substr(name, 1, space) !~ /[<(]/) name = substr(name, space + 1)
    sub(/\(.*/, "", name)
    n = split(name, part, "::")
    if (part[1] == "merrowin" && part[2] == "platform" && n > 3 && part[3] ~ /^[a-z_]+$/) key = "merrowin::platform::" part[3]
    else if (part[1] == "merrowin" && part[2] == "platform") key = "merrowin::platform (core types)"
    else if (part[1] == "merrowin" && n > 2) key = "merrowin::" part[2]
    else if (part[1] == "merrowin") key = "merrowin (free functions)"
    else if (name ~ /^main/) key = "main"
    else if (n > 1 && part[1] ~ /^[A-Za-z_][A-Za-z0-9_]*$/) key = part[1] " (library templates)"
    else key = "other (C names, compiler-made)"
    total[key] += size
  }
  END { for (key in total) printf "%d %s\n", total[key], key }
' | sort -nr | awk '{ sum += $1; size = $1; $1 = ""; printf "  %-44s %9d\n", substr($0, 2), size } END { printf "  %-44s %9d\n", "(all of the above)", sum }'
