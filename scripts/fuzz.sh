#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and runs every one of them in parallel for the given number of
# seconds (default 60). Each grows its own working corpus under build-fuzz/corpus/, seeded from the checked-in one;
# findings go to build-fuzz/findings/. Prints each target's executions a second and coverage; exits 1 on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
./scripts/install-deps.sh
./scripts/build.sh fuzz >&2

out=build-fuzz/fuzz-run
rm -rf "$out"
mkdir -p "$out" build-fuzz/findings build-fuzz/corpus
pids=()
names=()
while IFS=$'\t' read -r binary corpus dict; do
    [ -n "$binary" ] || continue
    name=$(basename "$binary")
    mkdir -p "build-fuzz/corpus/$name"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="build-fuzz/findings/$name-")
    [ -n "$dict" ] && args+=(-dict="$dict")
    "$binary" "${args[@]}" "build-fuzz/corpus/$name" "$corpus" >"$out/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done <build-fuzz/fuzz/targets.tsv

failed=0
printf '%-36s %12s %10s %8s  %s\n' target 'exec/s' 'cov edges' 'corpus' result
for i in "${!pids[@]}"; do
    name=${names[$i]}
    result=ok
    wait "${pids[$i]}" || { result="FINDING (see $out/$name.log, build-fuzz/findings/)"; failed=1; }
    last=$(grep -E '^#[0-9]+' "$out/$name.log" | tail -n 1 || true)
    execs=$(grep -oE 'exec/s: [0-9]+' <<<"$last" | awk '{print $2}' || true)
    cov=$(grep -oE 'cov: [0-9]+' <<<"$last" | awk '{print $2}' || true)
    corp=$(grep -oE 'corp: [0-9]+' <<<"$last" | awk '{print $2}' || true)
    printf '%-36s %12s %10s %8s  %s\n' "$name" "${execs:--}" "${cov:--}" "${corp:--}" "$result"
done
exit $failed
