#!/bin/sh
# Runs one fuzz target for a bounded time inside a network namespace of its own with only loopback up.
#   run_fuzz.sh TARGET NAME WORKDIR SECONDS [extra libFuzzer options]
# The seeds stay untouched: the run grows a corpus of its own under WORKDIR/NAME, kept between runs.
# Findings land in WORKDIR/NAME-findings; the exit status is libFuzzer's (0: nothing found).
set -eu
target=$1
name=$2
work=$3
seconds=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
corpus="$work/$name"
findings="$work/$name-findings"
mkdir -p "$corpus" "$findings"
dict=""
[ -f "$here/dict/$name.dict" ] && dict="-dict=$here/dict/$name.dict"
fork=""
[ "${TOLVEN_FUZZ_JOBS:-1}" -gt 1 ] && fork="-fork=$TOLVEN_FUZZ_JOBS"
# shellcheck disable=SC2086
exec unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' sh \
  "$target" $dict -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$findings/" $fork "$@" \
  "$corpus" "$here/corpus/$name"
