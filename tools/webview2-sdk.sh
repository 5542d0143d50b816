#!/usr/bin/env bash
# Restores the WebView2 SDK for the `windows` preset: one pinned version of the NuGet package
# Microsoft.Web.WebView2, fetched by the machine's own NuGet client (`dotnet restore` of a project
# that references only it) into a cache folder outside the clone:
#     ${XDG_CACHE_HOME:-$HOME/.cache}/merrowin/webview2-<version>
# The package's SHA-512 must be the one pinned here; the files the build uses (the C++ headers, the
# x64 loader DLL, the licence) are then listed with their SHA-256 and checked on every later use.
# Prints the package folder as the last line of its output; progress goes to standard error.
# Exit status 3: no NuGet client (`dotnet`) on this machine; anything else non-zero: a failure.
set -euo pipefail

VERSION=1.0.3719.77
# Base64 of the .nupkg's SHA-512, as NuGet records it (<id>.<version>.nupkg.sha512).
SHA512=Cpq7EGgijiCN0lg1RlTZuZcRkzyo/USU9cEJMSPh6FG4PLjmTEpJ5NKuJqQ06ONnVVARCcTLf31IjjhFJUrApw==
ID=microsoft.web.webview2

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/merrowin"
sdk="$cache_root/webview2-$VERSION"
package="$sdk/packages/$ID/$VERSION"
used_files=(build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt)
mkdir -p "$cache_root"

say() { echo "webview2-sdk: $*" >&2; }

verify() {  # the files the build uses are the ones listed when the package was checked
    [[ -f "$package/SHA256SUMS" ]] && (cd "$package" && sha256sum --quiet --strict -c SHA256SUMS >/dev/null 2>&1)
}

exec 9>"$cache_root/webview2.lock"
flock 9

if verify; then
    say "using $package"
    echo "$package"
    exit 0
fi

if ! command -v dotnet >/dev/null 2>&1; then
    say "no NuGet client: install the .NET SDK (its 'dotnet' command restores the WebView2 SDK)"
    exit 3
fi

say "restoring $ID $VERSION"
rm -rf "$sdk"
mkdir -p "$sdk/project"
cat >"$sdk/project/webview2-sdk.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="[$VERSION]" />
  </ItemGroup>
</Project>
PROJECT
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$sdk/project/webview2-sdk.csproj" --packages "$sdk/packages" >&2

actual=$(sha512sum "$package/$ID.$VERSION.nupkg" | cut -d' ' -f1 | tr a-f A-F | basenc --base16 -d | base64 -w0)
if [[ "$actual" != "$SHA512" ]]; then
    say "$ID.$VERSION.nupkg has SHA-512 $actual, expected $SHA512"
    rm -rf "$sdk"
    exit 1
fi
# NuGet extracted the package it had just checked against its own record; list what we use.
(cd "$package" && sha256sum "${used_files[@]}" >SHA256SUMS)
say "restored into $package"
echo "$package"
