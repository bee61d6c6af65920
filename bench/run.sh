#!/usr/bin/env bash
# Benchmarks tovask-get against curl, wget and aria2 on a local nginx and
# prints one Markdown table per case: median wall time, CPU time (user +
# system), peak resident memory, and the ratio to the best peer.
# Usage: bench/run.sh [ROUNDS]   (BENCH_SCALE=small shrinks the data;
# BENCH_CASES="tree update" runs only those of: large split tree update
# list parallel http2 window idle micro)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
BENCH_TOOLS="curl wget aria2c wget2" source bench/setup.sh
window="$PWD/build/bench/bench_window_download"

work="$(mktemp -d)"
chmod 755 "$work"
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/site" "$work/out"

big=$((1024 * 1024 * 1024)); part=$((256 * 1024 * 1024)); half=$((512 * 1024 * 1024)); files=2000; listed=100000; wide=20000
if [ "${BENCH_SCALE:-}" = small ]; then big=$((64 * 1024 * 1024)); part=$((16 * 1024 * 1024)); half=$((64 * 1024 * 1024)); files=200; listed=10000; wide=2000; fi

echo "Generating data..." >&2
head -c "$big" /dev/urandom >"$work/site/big.bin"
big_sha256="$(sha256sum "$work/site/big.bin" | cut -d' ' -f1)"
for i in $(seq 1 8); do head -c "$part" /dev/urandom >"$work/site/part$i.bin"; done
head -c "$half" /dev/urandom >"$work/site/half.bin"
mkdir -p "$work/site/small"
for i in $(seq 1 1000); do head -c 4096 /dev/urandom >"$work/site/small/f$i.bin"; done
python3 - "$work/site/tree" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(1)
for i in range(count):
    directory = os.path.join(root, "d%02d" % (i % 20))
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "f%04d.bin" % i), "wb") as f:
        f.write(os.urandom(random.randint(1024, 20 * 1024)))
PY
for set in "list $listed" "wide $wide"; do
  python3 - "$work/site/${set% *}" "${set#* }" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    directory = os.path.join(root, "d%02d" % (i % 100))
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "f%06d.txt" % i), "w") as f:
        f.write("file %d\n" % i)
PY
done
chmod -R a+rX "$work/site"
cat "$work/site"/*.bin >/dev/null # into the page cache
sync # the generated data is on disk before anything is timed

# A certificate for 127.0.0.1, trusted as its own authority, for the TLS
# listener that speaks HTTP/2 (and HTTP/1.1 to a client that asks so).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
h2=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
counted=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
capped=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=""; [ "$(id -u)" -eq 0 ] && user="user root;"
cat >"$work/nginx.conf" <<CONF
$user worker_processes 2; error_log $work/error.log; pid $work/nginx.pid;
events { worker_connections 1024; }
http { access_log off; sendfile on; types { text/html html; } default_type application/octet-stream;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  log_format connections '\$connection';
  server { listen 127.0.0.1:$port; root $work/site; autoindex on; }
  server { listen 127.0.0.1:$counted; root $work/site; autoindex on; access_log $work/counted.log connections; }
  server { listen 127.0.0.1:$capped; root $work/site; limit_rate 16m; }
  server { listen 127.0.0.1:$h2 ssl http2; root $work/site; autoindex on;
    ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; } }
CONF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon on;'
url="http://127.0.0.1:$port"

# True when the case is to run.
want() { [ -z "${BENCH_CASES:-}" ] || [[ " $BENCH_CASES " == *" $1 "* ]]; }

# Runs one command ROUNDS times and prints "wall cpu rss" medians.
measure() {
  local results=()
  for _ in $(seq 1 "$rounds"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    sync # no run pays for writing back the one before it
    results+=("$(cd "$work/out" && /usr/bin/time -f '%e %U %S %M' bash -c "$1" 2>&1 >/dev/null | tail -n 1)")
  done
  printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [list(map(float, line.split())) for line in sys.stdin if line.strip()]
print("%.3f %.3f %.0f" % (statistics.median(r[0] for r in rows),
                          statistics.median(r[1] + r[2] for r in rows),
                          statistics.median(r[3] for r in rows) / 1024))'
}

# Prints a table; arguments are "name::command" pairs, the first is Tovask.
table() {
  local title="$1"; shift
  local names=() walls=() cpus=() rsss=()
  for entry in "$@"; do
    read -r wall cpu rss <<<"$(measure "${entry#*::}")"
    names+=("${entry%%::*}"); walls+=("$wall"); cpus+=("$cpu"); rsss+=("$rss")
  done
  local best=""
  for i in "${!names[@]}"; do
    [[ "${names[$i]}" == tovask* ]] && continue # peers only
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if ${walls[$i]} < $best else 1)"; then best="${walls[$i]}"; fi
  done
  echo; echo "### $title"; echo
  echo "| tool | wall s (median) | CPU s | peak RSS MiB | wall / best peer |"
  echo "|---|---|---|---|---|"
  for i in "${!names[@]}"; do
    ratio=$(python3 -c "print('%.2f' % (${walls[$i]} / $best))")
    echo "| ${names[$i]} | ${walls[$i]} | ${cpus[$i]} | ${rsss[$i]} | $ratio |"
  done
}

want large && table "One file of $((big / 1048576)) MiB into a file" \
  "tovask-get::$get -q -o . $url/big.bin" \
  "tovask-get --digest sha256 (MD5 and SHA-256)::$get -q --digest sha256 -o . $url/big.bin" \
  "tovask-get -s 4::$get -q -s 4 -o . $url/big.bin" \
  "tovask-get -s 16::$get -q -s 16 -o . $url/big.bin" \
  "curl -o::curl -s -o big.bin $url/big.bin" \
  "wget -O::wget -q -O big.bin $url/big.bin" \
  "aria2c::aria2c -q --allow-overwrite=true -o big.bin $url/big.bin" \
  "curl, tee, md5sum::curl -s $url/big.bin | tee big.bin | md5sum" \
  "curl -o, then sha256sum::curl -s -o big.bin $url/big.bin && sha256sum big.bin" \
  "aria2c --checksum=sha-256::aria2c -q --allow-overwrite=true --checksum=sha-256=$big_sha256 -o big.bin $url/big.bin" \
  "md5sum alone::md5sum $work/site/big.bin"

# A server that caps every connection, as many CDNs do: what splitting is for.
want split && rounds=3 table "One file of $((half / 1048576)) MiB from a server capped at 16 MiB/s per connection (with the MD5)" \
  "tovask-get -s 1::$get -q -o . http://127.0.0.1:$capped/half.bin" \
  "tovask-get -s 8::$get -q -s 8 -o . http://127.0.0.1:$capped/half.bin" \
  "aria2c -x 8 -s 8, md5sum::aria2c -q -x 8 -s 8 --allow-overwrite=true -o half.bin http://127.0.0.1:$capped/half.bin && md5sum half.bin"

want tree && table "A tree of $files small files in 20 directories" \
  "tovask-get -j 8::$get -q -j 8 -o . $url/tree/" \
  "wget -r -np::wget -q -r -np -nH $url/tree/" \
  "aria2c -j 8 -i::(cd $work/site/tree && find . -type f | sed 's|^\\.|$url/tree|') | aria2c -q -j 8 -i -"

# A mirror brought up to date: the tree is fetched once, then again with -N
# (nothing changed on the server), so only headers move.
mkdir -p "$work/mirror-tovask" "$work/mirror-wget"
if want update; then
  (cd "$work/mirror-tovask" && "$get" -q -j 8 -o . "$url/tree/")
  (cd "$work/mirror-wget" && wget -q -r -np -nH "$url/tree/")
fi
want update && table "The same tree again with -N (nothing changed on the server)" \
  "tovask-get -N -j 8::$get -q -N -j 8 -o $work/mirror-tovask $url/tree/" \
  "wget -r -np -N::cd $work/mirror-wget && wget -q -r -np -nH -N $url/tree/"

python3 -c "
for i in range($listed): print('$url/list/d%02d/f%06d.txt' % (i % 100, i))" >"$work/list.txt"
# One round: aria2c alone takes minutes on this list.
want list && rounds=1 table "$listed addresses from a list (small files)" \
  "tovask-get -j 8 -i::$get -q -j 8 -o . -i $work/list.txt" \
  "tovask-get, one address (the empty process)::$get -q -o . $url/list/d00/f000000.txt" \
  "wget -i::wget -q -i $work/list.txt" \
  "aria2c -j 8 -i::aria2c -q -j 8 -i $work/list.txt"

# The connections one tree mirror takes (nginx logs each request's connection).
(cd "$work/out" && rm -rf tree && "$get" -q -j 8 -o . "http://127.0.0.1:$counted/tree/")
echo; echo "Connections used by tovask-get -j 8 for the tree: $(sort -u "$work/counted.log" | wc -l)"

# HTTP/2 and HTTP/1.1 from the same TLS nginx: the tree as streams of one
# connection against 8 connections, and one large file.
tls="https://127.0.0.1:$h2"; ca="$work/cert.pem"
want http2 && table "A tree of $files small files over TLS: HTTP/2 and HTTP/1.1" \
  "tovask-get -j 8 (HTTP/2)::$get -q -j 8 --ca-certificate $ca -o . $tls/tree/" \
  "tovask-get -j 8 --http1.1::$get -q -j 8 --http1.1 --ca-certificate $ca -o . $tls/tree/" \
  "wget2 -r -np (HTTP/2)::wget2 -q -r -np -nH --ca-certificate=$ca $tls/tree/" \
  "wget -r -np (HTTP/1.1)::wget -q -r -np -nH --ca-certificate=$ca $tls/tree/"
want http2 && table "One file of $((big / 1048576)) MiB over TLS: HTTP/2 and HTTP/1.1" \
  "tovask-get (HTTP/2)::$get -q --ca-certificate $ca -o . $tls/big.bin" \
  "tovask-get --http1.1::$get -q --http1.1 --ca-certificate $ca -o . $tls/big.bin" \
  "wget2 (HTTP/2)::wget2 -q --ca-certificate=$ca -O big.bin $tls/big.bin" \
  "curl --http2::curl -s --http2 --cacert $ca -o big.bin $tls/big.bin"

parts=""; for i in $(seq 1 8); do parts="$parts $url/part$i.bin"; done
want parallel && table "Eight files of $((part / 1048576)) MiB at once" \
  "tovask-get -j 8::$get -q -j 8 -o . $parts" \
  "tovask window, 8 threads::$window . 8 $parts" \
  "aria2c -j 8::aria2c -q -j 8 -Z $parts" \
  "8 x curl::for u in $parts; do curl -s -O \$u & done; wait"

# The window with many rows: 1000 files of 4 KiB with 4 threads, beside
# tovask-get -j 4 on the same list; then its CPU while it shows the 1000
# finished rows and nothing changes; then a tree of 20 000 files.
if want window; then
  small=""; for i in $(seq 1 1000); do small="$small $url/small/f$i.bin"; done
  read -r get_wall _ get_rss <<<"$(measure "$get -q -j 4 -o . $small")"
  window_walls=()
  for _ in $(seq 1 "$rounds"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    window_walls+=("$(cd "$work/out" && "$window" . 4 $small 2>&1 | sed -n 's/^downloads: \([0-9.]*\) s$/\1/p')")
  done
  window_wall=$(printf '%s\n' "${window_walls[@]}" | python3 -c 'import statistics, sys; print("%.3f" % statistics.median(float(l) for l in sys.stdin if l.strip()))')
  rm -rf "$work/out" && mkdir -p "$work/out"
  said="$(cd "$work/out" && BENCH_IDLE_SECONDS=10 /usr/bin/time -f 'peak %M' "$window" . 4 $small 2>&1)"
  idle="$(sed -n 's/^idle CPU with [0-9]* rows: //p' <<<"$said")"
  window_rss=$(( $(sed -n 's/^peak //p' <<<"$said") / 1024 ))
  echo; echo "### 1000 files of 4 KiB, 4 at once, in the window"; echo
  echo "| | wall s (median) | window / tovask-get | peak RSS MiB |"
  echo "|---|---|---|---|"
  echo "| tovask-get -j 4 (the whole process) | $get_wall | | $get_rss |"
  echo "| window, 4 threads (the downloads, after Qt started) | $window_wall | $(python3 -c "print('%.2f' % ($window_wall / $get_wall))") | $window_rss |"
  echo; echo "The window's CPU over 10 s with the 1000 finished rows: $idle of one core."

  # A tree of $wide files in 100 directories: a row for each file and page.
  # The window's memory beside tovask-get's peak; then all its rows
  # removed at once ("Remove Finished").
  read -r get_wall _ get_rss <<<"$(measure "$get -q -j 4 -o . $url/wide/")"
  rm -rf "$work/out" && mkdir -p "$work/out"
  wide_rows=$((wide + 101))
  said="$(cd "$work/out" && BENCH_ROWS=$wide_rows BENCH_REMOVE=1 /usr/bin/time -f 'peak %M' "$window" . 4 "$url/wide/" 2>&1)"
  wide_wall="$(sed -n 's/^downloads: \([0-9.]*\) s$/\1/p' <<<"$said")"
  echo; echo "### A tree of $wide files, 4 at once, in the window"; echo
  echo "| | wall s | peak RSS MiB |"
  echo "|---|---|---|"
  echo "| tovask-get -j 4 (median of $rounds) | $get_wall | $get_rss |"
  echo "| window, 4 threads (the downloads, after Qt started) | $wide_wall | $(( $(sed -n 's/^peak //p' <<<"$said") / 1024 )) |"
  echo; sed -n 's/^rows: /Rows: /p' <<<"$said"
fi

# Idle cost: a server that sends one byte a second for 20 seconds.
slow_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/slow.py" <<'PY'
import socket, sys, threading, time
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1]))); server.listen(8)
def serve(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        data += connection.recv(4096)
    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n")
    for _ in range(20):
        time.sleep(1); connection.sendall(b"x")
    connection.close()
while True:
    connection, _ = server.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
PY
python3 "$work/slow.py" "$slow_port" & slow=$!
sleep 1 # until it listens
want idle && rounds=1 table "Idle cost: one byte a second for 20 seconds (CPU s is the figure)" \
  "tovask-get::$get -q -o . http://127.0.0.1:$slow_port/slow" \
  "curl::curl -s -o slow http://127.0.0.1:$slow_port/slow"
kill $slow

# The library's hot paths.
want micro && { [ "${BENCH_SCALE:-}" = small ] || ./bench/micro.sh; }
true # the cases not run leave no failure behind
