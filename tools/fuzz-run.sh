#!/usr/bin/env bash
# Runs one libFuzzer target of the `fuzz` preset toward a number of executions (10 million unless
# given), at the lowest priority and in one worker, from the seeds kept in the repo; new inputs go
# to build/fuzz/runs/<target>/corpus. Prints the executions, the coverage and the time at the end.
#   bash tools/fuzz-run.sh url_fuzz [runs] [max seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

target=$1
runs=${2:-10000000}
max_seconds=${3:-0}
case "$target" in
  url_fuzz) binary=url/url_fuzz seeds=fuzz/url/corpus ;;
  window_state_fuzz) binary=lib/window_state_fuzz seeds=fuzz/lib/seeds/window_state ;;
  settings_fuzz) binary=lib/settings_fuzz seeds=fuzz/lib/seeds/settings ;;
  command_request_fuzz) binary=lib/command_request_fuzz seeds=fuzz/lib/seeds/command_request ;;
  updater_manifest_fuzz) binary=updater/updater_manifest_fuzz seeds=fuzz/updater/seeds/manifest ;;
  updater_signature_fuzz) binary=updater/updater_signature_fuzz seeds=fuzz/updater/seeds/signature ;;
  updater_package_fuzz) binary=updater/updater_package_fuzz seeds=fuzz/updater/seeds/package ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac

run_dir=$PWD/build/fuzz/runs/$target
mkdir -p "$run_dir/corpus"
seeds=$PWD/$seeds
program=$PWD/build/fuzz/fuzz/$binary
cd "$run_dir"
start=$(date +%s)
status=0
# -jobs=1: a child process does the work and logs to fuzz-0.log; a crash leaves its input here.
nice -n 19 "$program" -runs="$runs" -max_total_time="$max_seconds" -jobs=1 -workers=1 -print_final_stats=1 \
  "$run_dir/corpus" "$seeds" >"$run_dir/outer.log" 2>&1 || status=$?
seconds=$(( $(date +%s) - start ))
last=$(grep -E '^#[0-9]+' fuzz-0.log | tail -n 1)
echo "$target: status $status, ${seconds} s, last line: $last"
grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' fuzz-0.log || true
exit "$status"
