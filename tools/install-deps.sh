#!/usr/bin/env bash
# Installs what building, testing and the development server need on Debian 12.
# Run as root (or with sudo available); --fuzz adds the fuzzing toolchain, --profile valgrind for the
# start-up profiles, --bench gnuplot for the soak benchmark's plot, --windows the MinGW-w64
# cross-compilers, Wine and what tools/windows-deps.sh builds with. Costs a dpkg query when
# everything is there.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache
  # a private loopback network for the tests
  iproute2 util-linux
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libsoup-3.0-dev glib-networking
  libasio-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  libssl-dev libsodium-dev libzip-dev libidn2-dev libunistring-dev
  # spell-checking dictionaries (Norwegian Bokmål and Nynorsk, English)
  hunspell-no hunspell-en-us hunspell-en-gb
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev minisign nsis
  # the Windows Installer package (wixl) and the release tool's check of it (msiinfo)
  wixl msitools
  xvfb xauth openbox dbus dbus-x11 gnome-keyring libsecret-tools openssl xdotool x11-utils wmctrl scrot nodejs
  # the Debian package: icons drawn from the SVG, computed dependencies, Debian's validators, the menu-entry start
  librsvg2-bin dpkg-dev lintian desktop-file-utils appstream libglib2.0-bin
)

for option in "$@"; do
  case "$option" in
    # The fuzz preset needs a clang whose C++23 library support covers std::expected.
    --fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
    # Start-up profiles (bench/startup/profile_startup.py).
    --profile) packages+=(valgrind) ;;
    # The soak benchmark's plot (bench/soak).
    --bench) packages+=(gnuplot-nox) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine librsvg2-bin icoutils
                          autoconf automake libtool googletest dpkg-dev patch
                          # the Windows build's libcurl comes from the source of Debian's
                          libcurl4-openssl-dev
                          python3 osslsigncode) ;;
    *) echo "unknown option: $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
