#!/usr/bin/env bash
# Checks a Debian package of the shell with Debian's own validators: lintian on the package, then
# desktop-file-validate on the desktop entry and appstreamcli on the AppStream file it installs.
# Warnings count as failures.
#   tools/check-package.sh PACKAGE.deb
set -euo pipefail
package=$1
work=$(mktemp -d /tmp/merrowin-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

lintian --fail-on error,warning "$package"

dpkg-deb -x "$package" "$work"
entries=("$work"/usr/share/applications/*.desktop)
metainfo=("$work"/usr/share/metainfo/*.metainfo.xml)
[[ ${#entries[@]} -eq 1 && -f ${entries[0]} ]] || { echo "expected one desktop entry" >&2; exit 1; }
[[ ${#metainfo[@]} -eq 1 && -f ${metainfo[0]} ]] || { echo "expected one AppStream file" >&2; exit 1; }

report=$(desktop-file-validate "${entries[0]}" 2>&1) || { echo "$report" >&2; exit 1; }
[[ -z "$report" ]] || { echo "$report" >&2; exit 1; }
appstreamcli validate --no-net --pedantic "${metainfo[0]}"
echo "package checks passed: $(basename "$package")"
