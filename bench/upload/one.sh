#!/usr/bin/env bash
# One upload of the prepared recording to a fresh loopback fake server, by marlix's client or by
# curl sending the same bytes in the same protocol. Prints "seconds=S": the upload from the
# client's start to its last answer. Starting the server, finding the programs and stopping the
# server (which hashes every stored track on its way out) lie outside it.
#
#   bench/upload/one.sh BUILD_DIR WORK_DIR marlix|curl http|https
#
# WORK_DIR comes from `run.sh --prepare`: rec/ with the tracks, and cert.pem/key.pem for https.
# The server's copy of the tracks lives in memory-backed files, so the disk does not set the pace.
set -euo pipefail
build=$1 work=$2 client=$3 scheme=$4
store=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )/marlix-bench-store.XXXXXX")
log=$(mktemp /tmp/marlix-bench-server.XXXXXX)
tls=()
[ "$scheme" = https ] && tls=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
"$build/marlix-fake-server" --store "$store" "${tls[@]}" > "$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$store" "$log"' EXIT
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
  t0=$(now)
  id=$(curl -sf "${ca[@]}" "${auth[@]}" -H 'Content-Type: application/json' \
         -d "{\"fields\":{},\"sizes\":{\"audio\":$a,\"mic\":$m,\"sys\":$s}}" \
         "$url/recording/upload/init" | sed -n 's/.*"upload_id":"\([^"]*\)".*/\1/p')
  # One process and one connection for the three tracks (each in a single request) and the
  # complete request.
  patch() {  # patch NAME FILE SIZE
    printf '%s\0' -sf -o /dev/null "${ca[@]}" "${auth[@]}" -X PATCH -T "$2" -H 'Expect:' \
      -H "Content-Range: bytes 0-$(($3 - 1))/$3" -H 'Content-Type: application/octet-stream' \
      "$url/recording/upload/$id/$1" --next
  }
  { patch audio "$rec/mixed.wav" "$a"; patch mic "$rec/mic.wav" "$m"; patch sys "$rec/sys.wav" "$s"
    printf '%s\0' -sf -o /dev/null "${ca[@]}" "${auth[@]}" -d '' "$url/recording/upload/$id/complete"
  } | xargs -0 curl
  t1=$(now)
fi
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "seconds=%.3f\n", b - a }'
