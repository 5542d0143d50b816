#!/usr/bin/env bash
# Cross-builds, for the `windows` preset, the libraries Debian ships no MinGW-w64 build of:
# libunistring, libidn2, libsodium, libzip and libcurl (Schannel TLS, Windows IDN), plus GoogleTest.
# Each comes from Debian's own source package, at the version the Linux build uses (the host's -dev
# package names it), and is installed statically into one prefix in a cache folder outside the clone:
#     ${XDG_CACHE_HOME:-$HOME/.cache}/merrowin/mingw-<key>
# The key covers those versions, the compilers and this script, so any change builds a fresh prefix.
# A finished prefix carries a SHA-256 list of its files; later runs check it and reuse the prefix
# (a few seconds). The header-only libraries (asio, nlohmann-json, fmt, spdlog) are reached through
# a folder holding links to just them, so the host's other headers never shadow MinGW's.
# Prints the prefix as the last line of its output; progress goes to standard error.
# Needs the packages of `tools/install-deps.sh --windows`, network access to Debian's archive for a
# first build, and about 20 minutes of two cores for it.
set -euo pipefail

HOST=x86_64-w64-mingw32
here=$(cd "$(dirname "$0")" && pwd)
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/merrowin"
mkdir -p "$cache_root"

say() { echo "windows-deps: $*" >&2; }

source_version() {  # the source package and version a host -dev package was built from
    dpkg-query -W -f='${source:Package}=${source:Version}' "$1"
}
sources=(
    "$(source_version libunistring-dev)"
    "$(source_version libidn2-dev)"
    "$(source_version libsodium-dev)"
    "$(source_version libzip-dev)"
    "$(source_version libcurl4-openssl-dev)"
)
key_material=$(
    printf '%s\n' "${sources[@]}"
    dpkg-query -W -f='${Package}=${Version}\n' libz-mingw-w64-dev googletest mingw-w64-x86-64-dev \
        gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
    sha256sum "$here/windows-deps.sh" "$here/../cmake/mingw-w64-x86_64.cmake" | cut -d' ' -f1
)
key=$(printf '%s' "$key_material" | sha256sum | cut -c1-16)
prefix="$cache_root/mingw-$key"

verify() {  # the prefix is complete and unchanged since it was built
    [[ -f "$1/SHA256SUMS" ]] && (cd "$1" && sha256sum --quiet --strict -c SHA256SUMS >/dev/null 2>&1)
}

# One build at a time per prefix; a second caller waits and then finds the prefix ready. Callers of
# other prefixes (another version of this script) go on meanwhile.
exec 9>"$cache_root/mingw-$key.lock"
flock 9

if [[ -d "$prefix" ]]; then
    if verify "$prefix"; then
        say "using $prefix"
        echo "$prefix"
        exit 0
    fi
    say "$prefix fails its checksums: building it again"
    rm -rf "$prefix"
fi

work=$(mktemp -d "$cache_root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$stage"
jobs=$(nproc)

export CC=$HOST-gcc-posix CXX=$HOST-g++-posix PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig"
build_log="$work/build.log"  # each library's build below writes its own
log() { "$@" >>"$build_log" 2>&1 || { tail -n 60 "$build_log" >&2; say "failed: $*"; exit 1; }; }

say "fetching ${sources[*]}"
# A private apt configuration with deb-src entries, so the system's sources stay untouched.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
{
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main"
} >"$apt_dir/sources.list"
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "/nonexistent";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
EOF
export APT_CONFIG="$apt_dir/apt.conf"
log apt-get update
mkdir -p "$work/src"
# apt-get source checks each file against the signed source index.
(cd "$work/src" && log apt-get source --only-source "${sources[@]}")
unset APT_CONFIG
src_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1; }

autotools() {  # autotools <source dir> <configure options...>
    local dir=$1
    shift
    (cd "$dir" && log ./configure --host=$HOST --prefix="$stage" --disable-shared "$@")
}
# Debian's patches to these touch configure.ac and Makefile.am, and libsodium's tarball has no
# configure script: they need their build files made again.
regenerate() { (cd "$1" && log autoreconf -fi); }

# The libraries are built side by side: much of their time is single-threaded configure scripts.
# libidn2 needs libunistring; the others need none of them (curl uses Windows' own IDN).
build_unistring_idn2() {
    say "libunistring (the longest step)"
    regenerate "$(src_dir libunistring)"
    autotools "$(src_dir libunistring)"
    log make -C "$(src_dir libunistring)" -j"$jobs" install
    # Cross-built, gnulib cannot run its stdint test and installs its replacement, which defines
    # uint8_t, uint16_t and uint32_t as macros and so breaks std::uint16_t in any C++ file that
    # includes <unistr.h>. MinGW-w64's own <stdint.h> is complete.
    printf '/* MinGW-w64 has a complete <stdint.h>. */\n#include <stdint.h>\n' >"$stage/include/unistring/stdint.h"

    say "libidn2"
    autotools "$(src_dir libidn2)" --disable-doc --disable-nls --with-libunistring-prefix="$stage"
    log make -C "$(src_dir libidn2)" -j"$jobs" install
}
build_sodium() {
    say "libsodium"
    regenerate "$(src_dir libsodium)"
    autotools "$(src_dir libsodium)"
    log make -C "$(src_dir libsodium)" -j"$jobs" install
}
build_zip_gtest() {
    say "libzip"
    log cmake -S "$(src_dir libzip)" -B "$work/libzip-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
        -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DZLIB_LIBRARY=/usr/$HOST/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$HOST/include
    log cmake --build "$work/libzip-build" --target install

    say "googletest"
    log cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
    log cmake --build "$work/gtest-build" --target install
}
build_curl() {
    say "curl (HTTP and HTTPS only, Schannel, Windows IDN)"
    curl_src=$(src_dir curl)
    # Debian's source comes with its GnuTLS and NSS flavour patches applied; the plain library is
    # wanted.
    (cd "$curl_src" && log patch -R -p1 -i debian/patches/99_nss.patch && log patch -R -p1 -i debian/patches/90_gnutls.patch)
    regenerate "$curl_src"
    # Only what the shell's HTTP client uses: HTTP and HTTPS, proxies (HTTP, HTTPS and SOCKS,
    # Basic authentication), the URL API. Other protocols, cookies, forms, .netrc, DNS over HTTPS,
    # HSTS and Alt-Svc caches and the authentication schemes beyond Basic are left out. Verbose
    # strings stay: without them curl_easy_strerror answers only "Error".
    autotools "$curl_src" --with-schannel --without-openssl --with-winidn --without-libidn2 --without-zlib \
        --without-brotli --without-zstd --without-libpsl --without-libgsasl --without-nghttp2 --without-libssh2 \
        --without-librtmp --disable-ldap --disable-ldaps --disable-manual \
        --disable-ftp --disable-file --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
        --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
        --disable-cookies --disable-mime --disable-netrc --disable-doh --disable-hsts --disable-alt-svc \
        --disable-crypto-auth --disable-ntlm-wb --disable-tls-srp --disable-unix-sockets \
        --disable-get-easy-options --disable-progress-meter --disable-dnsshuffle
    log make -C "$curl_src/lib" -j"$jobs"
    log make -C "$curl_src/lib" install
    log make -C "$curl_src/include" install
    log make -C "$curl_src" install-pkgconfigDATA
}
builds=()
for library in unistring_idn2 sodium zip_gtest curl; do
    (build_log="$work/$library.log"; "build_$library") &
    builds+=($!)
done
for pid in "${builds[@]}"; do
    wait "$pid" || { kill "${builds[@]}" 2>/dev/null; say "a library failed to build (its log's end is above)"; exit 1; }
done

# The pkg-config files describe shared use; this prefix is static only, so each file names what a
# static link needs in its plain fields, and CMake's pkg-config targets need nothing extra.
say "making the pkg-config files static"
pc() { echo "$stage/lib/pkgconfig/$1.pc"; }
sed -i -e 's/^Cflags: \(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$(pc libsodium)"
sed -i -e 's/^Libs: \(.*\)$/Libs: \1 -lunistring/' "$(pc libidn2)"
sed -i -e 's/^Cflags: \(.*\)$/Cflags: \1 -DCURL_STATICLIB/' \
    -e 's/^Libs: \(.*\)$/Libs: \1 -lnormaliz -lbcrypt -ladvapi32 -lcrypt32 -lws2_32/' "$(pc libcurl)"
sed -i -e 's/^Requires.private:.*$//' \
    -e "s|^Libs: \\(.*\\)\$|Libs: \\1 /usr/$HOST/lib/libz.a -ladvapi32 -lbcrypt|" "$(pc libzip)"
grep -q DCURL_STATICLIB "$(pc libcurl)" && grep -q DSODIUM_STATIC "$(pc libsodium)"

# CMake packages for the header-only libraries, pointing at the folder of links.
say "header-only libraries"
mkdir -p "$stage/header-only"
for h in asio asio.hpp nlohmann fmt spdlog; do ln -s "/usr/include/$h" "$stage/header-only/$h"; done
header_package() {  # header_package <package> <target> <definitions> [dependency]
    mkdir -p "$stage/lib/cmake/$1"
    cat >"$stage/lib/cmake/$1/$1-config.cmake" <<EOF
# Header-only use of the host's $1 headers in the MinGW-w64 build.
${4:+include(CMakeFindDependencyMacro)
find_dependency($4)
}if(NOT TARGET $2)
  add_library($2 INTERFACE IMPORTED)
  set_target_properties($2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/../../../header-only"
    INTERFACE_COMPILE_DEFINITIONS "$3"${4:+
    INTERFACE_LINK_LIBRARIES "$4::$4"})
endif()
EOF
}
header_package fmt fmt::fmt "FMT_HEADER_ONLY"
header_package nlohmann_json nlohmann_json::nlohmann_json ""
header_package spdlog spdlog::spdlog "" fmt

find "$stage" -type d \( -name share -o -name bin \) -prune -o -type f -name '*.la' -print | xargs -r rm -f
rm -rf "$stage/share/man" "$stage/share/doc" "$stage/share/info"
# Each library's install holds its own prefix path in text files; the final prefix is not the stage.
grep -rlIF "$stage" "$stage" | xargs -r sed -i "s|$stage|$prefix|g"
(cd "$stage" && find . -type f ! -name SHA256SUMS -print0 | sort -z | xargs -0 sha256sum >SHA256SUMS)
mv "$stage" "$prefix"
verify "$prefix"
say "built $prefix"
echo "$prefix"
