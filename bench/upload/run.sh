#!/usr/bin/env bash
# Uploads a recording of SIZE_MB (default 500: mixed.wav half, mic.wav and sys.wav a quarter each)
# to the loopback fake server, once with marlix's client and once with curl sending the same
# bytes to the same server, resumable and classic; prints throughput and peak memory.
#
#   bench/upload/run.sh BUILD_DIR [SIZE_MB]
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [SIZE_MB]}" && pwd)
mb=${2:-500}
bench_bin=$(find "$build" -name bench_upload -type f -perm -u+x | head -1)
[ -x "$build/marlix-fake-server" ] && [ -n "$bench_bin" ] || {
  echo "build the targets marlix-fake-server and bench_upload in $build first" >&2; exit 2; }
work=$(mktemp -d /tmp/marlix-bench-upload.XXXXXX)
# The server keeps what it receives in memory-backed files when it can, so the disk does not
# set the pace; every measurement gets a fresh server.
store_root=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/marlix-bench-store.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$store_root"
}
trap cleanup EXIT

mkdir -p "$work/rec"
quarter=$((mb * 1048576 / 4))
head -c $((quarter * 2)) /dev/urandom > "$work/rec/mixed.wav"
head -c "$quarter" /dev/urandom > "$work/rec/mic.wav"
head -c "$quarter" /dev/urandom > "$work/rec/sys.wav"
total=$((quarter * 4))

stop_server() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
  rm -rf "${store_root:?}"/*
}

start_server() {  # start_server NAME [ARGS...] -> sets url
  local name=$1; shift
  stop_server
  "$build/marlix-fake-server" --store "$store_root/$name" "$@" > "$work/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    if grep -q '^listening on ' "$work/$name.log"; then break; fi
    sleep 0.05
  done
  url=$(sed -n 's/^listening on //p' "$work/$name.log")
}

now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f MB/s (%.2f s)", b / 1048576 / s, s }'; }
peak() { awk -F': ' '/Maximum resident set size/ { print $2 " KB" }' "$1"; }

echo "recording: $((total / 1048576)) MB in 3 tracks"

# Resumable: marlix in 8 MiB blocks, curl one PATCH per track.
start_server resumable
/usr/bin/time -v "$bench_bin" "$work/rec" "$url" > "$work/marlix.out" 2> "$work/marlix.time"
marlix_s=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$work/marlix.out")
echo "resumable  marlix: $(rate "$total" "$marlix_s"), peak RSS $(peak "$work/marlix.time")"

start_server resumable-curl
sizes="{\"audio\":$((quarter * 2)),\"mic\":$quarter,\"sys\":$quarter}"
id=$(curl -s -X POST -H 'Content-Type: application/json' -d "{\"fields\":{},\"sizes\":$sizes}" \
       "$url/recording/upload/init" | sed -n 's/.*"upload_id":"\([^"]*\)".*/\1/p')
t0=$(now)
for t in audio:mixed mic:mic sys:sys; do
  name=${t%%:*}; file="$work/rec/${t#*:}.wav"; n=$(stat -c %s "$file")
  /usr/bin/time -v -a -o "$work/curl.time" curl -s -o /dev/null -X PATCH -T "$file" \
    -H "Content-Range: bytes 0-$((n - 1))/$n" -H 'Content-Type: application/octet-stream' -H 'Expect:' \
    -w "  curl $name: HTTP %{http_code} %{speed_upload} B/s\n" "$url/recording/upload/$id/$name"
done
curl -s -o /dev/null -d '' "$url/recording/upload/$id/complete"
t1=$(now)
curl_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
echo "resumable  curl:   $(rate "$total" "$curl_s"), peak RSS $(peak "$work/curl.time" | sort -n | tail -1)"
awk -v m="$marlix_s" -v c="$curl_s" 'BEGIN { printf "resumable  marlix / curl throughput: %.2f\n", c / m }'

# Classic: one multipart request.
start_server classic --classic-only
/usr/bin/time -v "$bench_bin" "$work/rec" "$url" > "$work/marlix-c.out" 2> "$work/marlix-c.time"
marlix_c=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$work/marlix-c.out")
echo "classic    marlix: $(rate "$total" "$marlix_c"), peak RSS $(peak "$work/marlix-c.time")"
t0=$(now)
start_server classic-curl --classic-only
/usr/bin/time -v -o "$work/curl-c.time" curl -s -o /dev/null -H 'Expect:' \
  -F "audio=@$work/rec/mixed.wav;type=audio/wav" -F title=Benchmark \
  -F "mic_audio=@$work/rec/mic.wav;type=audio/wav" -F "sys_audio=@$work/rec/sys.wav;type=audio/wav" \
  "$url/recording/upload"
t1=$(now)
curl_c=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
echo "classic    curl:   $(rate "$total" "$curl_c"), peak RSS $(peak "$work/curl-c.time")"
awk -v m="$marlix_c" -v c="$curl_c" 'BEGIN { printf "classic    marlix / curl throughput: %.2f\n", c / m }'
