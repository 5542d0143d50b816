#!/bin/sh
# Authenticode-signs FILE in place (SHA-256), for the build's program and uninstaller:
#   authenticode_sign.sh OSSLSIGNCODE CERT KEY NAME TIMESTAMP_URL|- FILE
set -eu
tool=$1 cert=$2 key=$3 name=$4 timestamp=$5 file=$6
set -- sign -certs "$cert" -key "$key" -n "$name" -h sha256
[ "$timestamp" = - ] || set -- "$@" -ts "$timestamp"
rm -f "$file.signed"
"$tool" "$@" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
