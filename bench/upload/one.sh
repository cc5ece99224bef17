#!/usr/bin/env bash
# One upload of the prepared recording to a fresh loopback fake server, by marlix's client or by
# curl sending the same bytes in the same protocol. Prints "seconds=S": the upload from the
# client's start to its last answer. Starting the server, finding the programs and stopping the
# server (which hashes every stored track on its way out) lie outside it.
#
#   bench/upload/one.sh BUILD_DIR WORK_DIR marlix|curl|curl-blocks http|https
#
# curl sends each track in one request; curl-blocks sends the request shapes of marlix's
# client: 8 MiB blocks with their "Content-Range", one after the other on one connection (the
# pieces are cut into WORK_DIR/blocks once, outside the measurement).
#
# WORK_DIR comes from `run.sh --prepare`: rec/ with the tracks, and cert.pem/key.pem for https.
# The server's copy of the tracks lives in memory-backed files, so the disk does not set the pace.
set -euo pipefail
build=$1 work=$2 client=$3 scheme=$4
store=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/marlix-bench-store.XXXXXX")
log=$(mktemp /tmp/marlix-bench-server.XXXXXX)
args=$(mktemp /tmp/marlix-bench-curl.XXXXXX)
tls=()
[ "$scheme" = https ] && tls=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
"$build/marlix-fake-server" --store "$store" "${tls[@]}" > "$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$store" "$log" "$args"' EXIT
for _ in $(seq 1 200); do grep -q '^listening on ' "$log" && break; sleep 0.01; done
url=$(sed -n 's/^listening on //p' "$log")

rec=$work/rec
now() { date +%s.%N; }
if [ "$client" = marlix ]; then
  bench_bin=$(find "$build" -name bench_upload -type f -perm -u+x | head -1)
  ca=()
  [ "$scheme" = https ] && ca=("$work/cert.pem")
  t0=$(now)
  "$bench_bin" "$rec" "$url" "${ca[@]}" > /dev/null
  t1=$(now)
else
  ca=()
  [ "$scheme" = https ] && ca=(--cacert "$work/cert.pem")
  size() { stat -c %s "$1"; }
  a=$(size "$rec/mixed.wav") m=$(size "$rec/mic.wav") s=$(size "$rec/sys.wav")
  auth=(-H 'Authorization: Bearer bench-key' -H 'X-User-Id: bench@example.org')
  # The requests' pieces, before the clock runs: "NAME FILE FIRST LAST SIZE" per request.
  plan=()
  for t in "audio mixed.wav $a" "mic mic.wav $m" "sys sys.wav $s"; do
    set -- $t
    if [ "$client" = curl ]; then plan+=("$1 $rec/$2 0 $(($3 - 1)) $3"); continue; fi
    if [ ! -e "$work/blocks/$2.000" ]; then
      mkdir -p "$work/blocks"
      split -b 8388608 -d -a 3 "$rec/$2" "$work/blocks/$2."
    fi
    first=0
    for piece in "$work/blocks/$2".*; do
      n=$(size "$piece")
      plan+=("$1 $piece $first $((first + n - 1)) $3")
      first=$((first + n))
    done
  done
  t0=$(now)
  id=$(curl -sf "${ca[@]}" "${auth[@]}" -H 'Content-Type: application/json' \
         -d "{\"fields\":{},\"sizes\":{\"audio\":$a,\"mic\":$m,\"sys\":$s}}" \
         "$url/recording/upload/init" | sed -n 's/.*"upload_id":"\([^"]*\)".*/\1/p')
  # One process and one connection for the track requests and the complete request.
  for p in "${plan[@]}"; do
    set -- $p
    printf '%s\0' -sf -o /dev/null "${ca[@]}" "${auth[@]}" -X PATCH -T "$2" -H 'Expect:' \
      -H "Content-Range: bytes $3-$4/$5" -H 'Content-Type: application/octet-stream' \
      "$url/recording/upload/$id/$1" --next
  done > "$args"
  printf '%s\0' -sf -o /dev/null "${ca[@]}" "${auth[@]}" -d '' "$url/recording/upload/$id/complete" >> "$args"
  xargs -0 curl < "$args"
  t1=$(now)
fi
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "seconds=%.3f\n", b - a }'
