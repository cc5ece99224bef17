#!/usr/bin/env bash
# Uploads a recording of SIZE_MB (default 300: mixed.wav half, mic.wav and sys.wav a quarter each)
# to the loopback fake server, with marlix's client and with curl sending the same bytes to the
# same server: resumable over plain HTTP and over TLS (a certificate made for the run), round by
# round (marlix, curl, curl in marlix's blocks, in turning order), then classic; prints
# throughput, the ratios and peak memory.
#
#   bench/upload/run.sh BUILD_DIR [SIZE_MB] [ROUNDS]
#   bench/upload/run.sh --prepare WORK_DIR [SIZE_MB]   # only the tracks and the certificate,
#                                                       # for timing one.sh with another tool
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

prepare() {  # prepare DIR MB
  local dir=$1 quarter=$(($2 * 1048576 / 4))
  mkdir -p "$dir/rec"
  head -c $((quarter * 2)) /dev/urandom > "$dir/rec/mixed.wav"
  head -c "$quarter" /dev/urandom > "$dir/rec/mic.wav"
  head -c "$quarter" /dev/urandom > "$dir/rec/sys.wav"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2> /dev/null
}

if [ "${1:-}" = --prepare ]; then
  prepare "${2:?usage: run.sh --prepare WORK_DIR [SIZE_MB]}" "${3:-300}"
  exit 0
fi

build=$(cd "${1:?usage: run.sh BUILD_DIR [SIZE_MB] [ROUNDS]}" && pwd)
mb=${2:-300}
rounds=${3:-3}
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

prepare "$work" "$mb"
quarter=$((mb * 1048576 / 4))
total=$((quarter * 4))

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "recording: $((total / 1048576)) MB in 3 tracks, $rounds rounds per protocol"

# Resumable, the same protocol on all sides: marlix in 8 MiB blocks over one kept connection;
# curl one request per track over one connection, and curl in marlix's 8 MiB blocks (the same
# request shapes) over one connection. Each run starts its own server. The ratios are taken
# from the uploads alone (one.sh's "seconds="), run by run within a round; the whole runs, with
# the server's start and its hashing of the stored tracks on the way out, are shown beside.
seconds() { sed -n 's/^seconds=//p'; }
for scheme in http https; do
  for f in m c b ratios ratios-blocks whole; do : > "$work/$f"; done
  for i in $(seq 1 "$rounds"); do
    # One whole run of CLIENT: its upload's seconds, and the run's own in $work/run.CLIENT.
    one() { local a b; a=$(now); "$here/one.sh" "$build" "$work" "$1" "$scheme" | seconds; b=$(now)
            awk -v a="$a" -v b="$b" 'BEGIN { print b - a }' > "$work/run.$1"; }
    # The order turns from round to round, so that a drift of the machine favours no one.
    case $((i % 3)) in
      1) m=$(one marlix); c=$(one curl); k=$(one curl-blocks) ;;
      2) c=$(one curl); k=$(one curl-blocks); m=$(one marlix) ;;
      0) k=$(one curl-blocks); m=$(one marlix); c=$(one curl) ;;
    esac
    echo "$m" >> "$work/m"; echo "$c" >> "$work/c"; echo "$k" >> "$work/b"
    # throughput ratio marlix / curl = curl's time / marlix's time, round by round
    awk -v m="$m" -v c="$c" 'BEGIN { print c / m }' >> "$work/ratios"
    awk -v m="$m" -v c="$k" 'BEGIN { print c / m }' >> "$work/ratios-blocks"
    paste "$work/run.curl" "$work/run.marlix" | awk '{ print $1 / $2 }' >> "$work/whole"
  done
  m=$(median < "$work/m") c=$(median < "$work/c") k=$(median < "$work/b")
  r=$(median < "$work/ratios") rb=$(median < "$work/ratios-blocks") w=$(median < "$work/whole")
  awk -v b="$total" -v m="$m" -v c="$c" -v k="$k" -v r="$r" -v rb="$rb" -v w="$w" -v s="$scheme" 'BEGIN {
    printf "resumable %-5s marlix: %.1f MB/s (%.2f s)  curl: %.1f MB/s (%.2f s)  curl in blocks: %.1f MB/s (%.2f s)\n",
      s, b / 1048576 / m, m, b / 1048576 / c, c, b / 1048576 / k, k
    printf "resumable %-5s marlix/curl throughput: %.2f (whole runs: %.2f)  marlix/curl in blocks: %.2f\n", s, r, w, rb }'
done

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

rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f MB/s (%.2f s)", b / 1048576 / s, s }'; }
peak() { awk -F': ' '/Maximum resident set size/ { print $2 " KB" }' "$1"; }

start_server resumable
/usr/bin/time -v "$bench_bin" "$work/rec" "$url" > "$work/marlix.out" 2> "$work/marlix.time"
echo "resumable  marlix peak RSS $(peak "$work/marlix.time")"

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
