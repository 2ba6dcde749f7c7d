#!/usr/bin/env bash
# vexodb serve answering CDDB clients this project did not write: libcddb2 (a small C program)
# over CDDBP and HTTP, the Perl CDDB module over CDDBP, and curl on the HTTP form. A dump
# archive packed by tar is imported, the service started on free loopback ports, and each
# client's reading of the discs is compared with what was imported.
#
# usage: serve_clients_test.sh VEXODB LIBCDDB_PROBE PERL_PROBE
set -euo pipefail
vexodb=$1 probe=$2 perlprobe=$3
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# libcddb keeps a little memory until exit; the service itself runs with leak checks on.
probe() { ASAN_OPTIONS=detect_leaks=0 "$probe" "$@"; }

# Two discs: one whose texts need UTF-8, one plain; their DISCIDs agree with the offsets.
mkdir -p "$work/dump/rock" "$work/dump/folk"
cat > "$work/dump/rock/1f02ba03" <<'XMCD'
# xmcd
#
# Track frame offsets:
#	150
#	20000
#	41000
#
# Disc length: 700 seconds
#
# Revision: 3
#
DISCID=1f02ba03
DTITLE=Zoë Marchand / Café 東京
DYEAR=2004
DGENRE=Chanson
TTITLE0=Première
TTITLE1=Nuit à Tōkyō
TTITLE2=Fin
EXTD=
PLAYORDER=
XMCD
cat > "$work/dump/folk/27044a04" <<'XMCD'
# xmcd
#
# Track frame offsets:
#	150
#	30000
#	52000
#	70000
#
# Disc length: 1100 seconds
#
# Revision: 1
#
DISCID=27044a04
DTITLE=Folk Singer / Lonely Roads
DYEAR=1971
DGENRE=Folk
TTITLE0=Morning
TTITLE1=Noon
TTITLE2=Evening
TTITLE3=Night
EXTD=
PLAYORDER=
XMCD
tar -cjf "$work/dump.tar.bz2" -C "$work/dump" .
mkdir "$work/db"
"$vexodb" create "$work/db" >/dev/null
"$vexodb" import "$work/db" "$work/dump.tar.bz2" > "$work/import.out" || fail "import: $(cat "$work/import.out")"
grep -q "imported 2 discs" "$work/import.out" || fail "import: $(cat "$work/import.out")"

"$vexodb" serve "$work/db" --cddbp-port 0 --http-port 0 > "$work/serve.out" 2> "$work/serve.err" &
server=$!
for _ in $(seq 600); do
  grep -q "HTTP on" "$work/serve.out" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || fail "serve did not start: $(cat "$work/serve.err")"
  sleep 0.1
done
cddbp=$(sed -n 's/.*CDDBP on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/serve.out")
http=$(sed -n 's/.*HTTP on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/serve.out")
[ -n "$cddbp" ] && [ -n "$http" ] || fail "no ports in: $(cat "$work/serve.out")"

rock_read="artist Zoë Marchand
title Café 東京
year 2004
genre Chanson
length 700
revision 3
track 1 150 Première
track 2 20000 Nuit à Tōkyō
track 3 41000 Fin"
folk_read="artist Folk Singer
title Lonely Roads
year 1971
genre Folk
length 1100
revision 1
track 1 150 Morning
track 2 30000 Noon
track 3 52000 Evening
track 4 70000 Night"

expect() {  # expect WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected
$2
--- got
$3"
}

# libcddb2, both transports: an exact query (the id computed by the library), and an inexact
# one (an unknown id, offsets a few frames off).
for transport in cddbp http; do
  port=$cddbp; [ $transport = http ] && port=$http
  out=$(probe $transport 127.0.0.1 "$port" calc 700 150 20000 41000) || fail "libcddb $transport: $out"
  expect "libcddb $transport exact" "matches 1
match rock 1f02ba03
$rock_read" "$out"
  out=$(probe $transport 127.0.0.1 "$port" 0badf00d 1101 180 30040 51990 70010) || fail "libcddb $transport: $out"
  expect "libcddb $transport inexact" "matches 1
match folk 27044a04
$folk_read" "$out"
  out=$(probe $transport 127.0.0.1 "$port" 0badf00d 3000 150 90000) || fail "libcddb $transport: $out"
  expect "libcddb $transport no match" "matches 0" "$out"
done

# The Perl CDDB module over CDDBP at level 6.
out=$(perl "$perlprobe" 127.0.0.1 "$cddbp" 1f02ba03 700 150 20000 41000) || fail "perl: $out"
expect "perl CDDB" "matches 1
match rock 1f02ba03 Zoë Marchand / Café 東京
dtitle Zoë Marchand / Café 東京
year 2004
genre Chanson
length 700 seconds
revision 3
track 1 150 Première
track 2 20000 Nuit à Tōkyō
track 3 41000 Fin" "$out"

# curl on the HTTP form: a query by POST, a read by GET whose xmcd keys equal the file's.
url="http://127.0.0.1:$http/~cddb/cddb.cgi"
out=$(curl -sS --max-time 60 --data "cmd=cddb+query+27044a04+4+150+30000+52000+70000+1100&hello=tester+localhost+curl+1&proto=6" "$url" | tr -d '\r')
expect "curl query" "200 folk 27044a04 Folk Singer / Lonely Roads" "$out"
curl -sS --max-time 60 "$url?cmd=cddb+read+rock+1f02ba03&hello=tester+localhost+curl+1&proto=6" | tr -d '\r' > "$work/read.txt"
head -n 1 "$work/read.txt" | grep -q "^210 rock 1f02ba03" || fail "curl read: $(head -n 1 "$work/read.txt")"
keys() { grep -E '^(DISCID|DTITLE|DYEAR|DGENRE|TTITLE[0-9]+)=' "$1"; }
expect "curl read" "$(keys "$work/dump/rock/1f02ba03")" "$(keys "$work/read.txt")"
grep -q "^# Revision: 3$" "$work/read.txt" || fail "curl read: no revision 3"
# Below level 6 the same read is Latin-1, with '?' for what Latin-1 lacks.
curl -sS --max-time 60 "$url?cmd=cddb+read+rock+1f02ba03&hello=tester+localhost+curl+1&proto=5" | tr -d '\r' > "$work/read1.txt"
[ "$(grep -a '^DTITLE=' "$work/read1.txt" | iconv -f ISO-8859-1 -t UTF-8)" = "DTITLE=Zoë Marchand / Café ??" ] || fail "curl read at level 5 is not Latin-1 with ? for the rest"

kill -TERM "$server"
wait "$server" || fail "serve exited with $?: $(cat "$work/serve.err")"
server=""
grep -q "the database is closed" "$work/serve.out" || fail "no clean stop: $(cat "$work/serve.out")"
[ "$("$vexodb" check "$work/db")" = ok ] || fail "check after serving"
echo "libcddb2 (CDDBP, HTTP), Perl CDDB (CDDBP) and curl (HTTP) read back the imported discs"
