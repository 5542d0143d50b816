#!/usr/bin/env bash
# Builds the shell with the `asan` preset (the test settings under AddressSanitizer and UBSan) and
# runs every test in a private desktop session on a private loopback network; then the Windows
# cross-build (`windows` preset) and its tests under Wine.
# Prints how long each phase took (one "phase NAME: N s" line each, and a total) to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

run_start=$SECONDS
phase_name=""
phase_start=$SECONDS
phase() {  # ends the phase in progress, if any, and starts the one named
    [[ -z "$phase_name" ]] || echo "phase $phase_name: $((SECONDS - phase_start)) s" >&2
    phase_name=${1:-}
    phase_start=$SECONDS
}

phase install-deps
bash tools/install-deps.sh --windows

# The Windows libraries (minutes on a new machine, seconds once cached outside the clone)
# are built while the Linux build runs: much of their time is single-threaded configure scripts.
# The windows configure below takes the same lock, so it waits for them and then reuses them; if
# they failed, it builds them again and shows why.
mkdir -p build
setsid bash -c 'start=$SECONDS; bash tools/windows-deps.sh; status=$?
                echo "windows-deps: $((SECONDS - start)) s" >&2; exit $status' \
    >/dev/null 2>build/windows-deps.log &
windows_deps=$!
# If a later step fails, the libraries' build (its own process group) ends with the script.
trap 'kill -- -"$windows_deps" 2>/dev/null || true' EXIT

# The benchmark programs are built with the tests (not run), so they cannot break unnoticed; the
# optimised `bench` preset that times them is not built again here (docs/performance.md runs it).
phase asan-build
cmake --preset asan -DMERROWIN_BUILD_BENCH=ON
cmake --build --preset asan
# The WebView2 SDK comes from NuGet (the .NET SDK's dotnet). Without that client the Windows build
# goes on without the program and its tests; CI machines have it, so there a missing SDK fails.
phase webview2-sdk
have_sdk=true
if ! bash tools/webview2-sdk.sh >/dev/null; then
    have_sdk=false
    if [[ "${CI:-}" == true ]]; then
        echo "the WebView2 SDK could not be restored (tools/webview2-sdk.sh)" >&2
        exit 1
    fi
    echo "no WebView2 SDK: merrowin-desktop.exe and its tests are skipped; install the .NET SDK (dotnet) for them" >&2
fi
phase windows-deps-wait
wait "$windows_deps" || echo "the Windows libraries failed (build/windows-deps.log); trying once more" >&2
grep -h '^windows-deps: [0-9]* s$' build/windows-deps.log >&2 || true
phase windows-build
# The Wine suite's update tests release with the Linux build's release tool.
cmake --preset windows -DMERROWIN_HOST_RELEASE_TOOL="$PWD/build/asan/tools/release/merrowin-release"
cmake --build --preset windows
# The shipped program's own build (link-time optimised, where files that disagree on a type fail
# the link) is built too, not run: nothing else builds it. So is its Windows Installer package,
# which administrators deploy (the executable installer is built and run by the windows tests).
if [[ "$have_sdk" == true ]]; then
    phase windows-release-build
    cmake --preset windows-release
    cmake --build --preset windows-release --target merrowin-desktop merrowin_msi
fi

# The Linux suite (its own loopback network and X server) and the Wine suite (Wine's null display,
# the machine's loopback) share nothing, so they run side by side; each one's output follows when
# both have ended.
phase tests
run_suite() {  # name, command...: runs the command with its output in build/<name>.log
    local name=$1 start=$SECONDS status=0
    shift
    "$@" >"build/$name.log" 2>&1 || status=$?
    echo "phase $name: $((SECONDS - start)) s" >>"build/$name.log"
    return "$status"
}
run_suite linux-tests bash tools/private-network.sh bash tools/desktop-session.sh ctest --preset asan &
linux_tests=$!
run_suite wine-tests bash tools/wine-ctest.sh &
wine_tests=$!
linux_status=0 wine_status=0
wait "$linux_tests" || linux_status=$?
wait "$wine_tests" || wine_status=$?
cat build/linux-tests.log build/wine-tests.log
phase
echo "phase total: $((SECONDS - run_start)) s" >&2
echo "Linux suite: exit $linux_status; Wine suite: exit $wine_status" >&2
[[ $linux_status -eq 0 && $wine_status -eq 0 ]]
