#!/bin/sh
# Runs the fuzz targets of a build folder configured with -DVARNOLIX_FUZZ=ON.
# For each target: first every input of its saved corpus (fuzz/corpus/NAME)
# is replayed and must pass, then it fuzzes for SECONDS, starting from the
# saved corpus and keeping what it finds in BUILD/fuzz-work/NAME/corpus, so
# the saved corpus changes only when someone copies an input into it. A
# crash, hang, leak or sanitizer report stops the run with the input kept in
# BUILD/fuzz-work/NAME/ (crash-*, timeout-*, leak-*, oom-*).
#
# usage: fuzz/run.sh BUILD SECONDS [NAME...]    (SECONDS 0: replay only)
set -eu
cd "$(dirname "$0")/.."
build=$1
seconds=$2
shift 2
targets=${*:-settings_record command_line command_line_host read_line receive host_link settings_toml telnet service_request service_config web_request}

# Longest input per target: what the input stands for, with room to spare.
max_len() {
  case $1 in
    settings_record) echo 400 ;;      # a settings file: 276 bytes and some beyond
    command_line*) echo 1024 ;;       # the host hands at most 255 characters
    host_link) echo 12000 ;;          # a few frames of up to 4096 payload bytes
    receive) echo 8192 ;;
    telnet) echo 2048 ;;              # negotiation, answers and data from a server
    *) echo 4096 ;;
  esac
}

for name in $targets; do
  binary=$build/fuzz/fuzz_$name
  work=$build/fuzz-work/$name
  mkdir -p "$work/corpus"
  dict=""
  [ -f "fuzz/$name.dict" ] && dict="-dict=fuzz/$name.dict"
  echo "== $name: replaying fuzz/corpus/$name"
  "$binary" -runs=0 -timeout=10 -artifact_prefix="$work/" "fuzz/corpus/$name"
  if [ "$seconds" -gt 0 ]; then
    echo "== $name: fuzzing for $seconds s"
    "$binary" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 $dict -artifact_prefix="$work/" \
      "$work/corpus" "fuzz/corpus/$name"
  fi
done
echo "== fuzz: all clean"
