#!/usr/bin/env bash
# Usage: run_script_test.sh SOURCE_DIR DRAW_SIMULATOR
set -euo pipefail
source_dir=$1
simulator=$2
export QT_QPA_PLATFORM=offscreen  # no line about a missing display
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if answers 8765; then
  echo "port 8765 is taken: skipped"
  exit 77
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/scripts" "$root/build-release/config"
cp "$source_dir/scripts/run.sh" "$root/scripts/"
cp "$simulator" "$root/build-release/draw_simulator"
# The program's stand-in records whether the draw-data API answers and what the simulator serves.
cat >"$root/build-release/Varnholt-Korvelin" <<'STUB'
#!/usr/bin/env bash
if (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null; then
  exec 3<>/dev/tcp/127.0.0.1/8765
  printf 'GET /data?code=TRON1&limit=1&key=qmwvhxrtzk HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  echo "api answered: $(cat <&3 | tail -c 300)"
else
  echo "api silent"
fi
STUB
chmod +x "$root/build-release/Varnholt-Korvelin"

fail() {
  echo "FAILED: $*"
  exit 1
}

# The local default with nothing there: the simulator is started with the configured games and key.
cp "$source_dir/config/config.yaml" "$root/build-release/config/config.yaml"
out=$(cd "$root" && VK_RUN_NO_BUILD=1 ./scripts/run.sh)
echo "$out"
[ "$(grep -c "started the bundled draw simulator" <<<"$out")" = 1 ] || fail "no single line about the simulator"
grep -q '"betNo"' <<<"$out" || fail "the program did not reach the simulator's draws"
for _ in $(seq 50); do answers 8765 || break; sleep 0.1; done
answers 8765 && fail "the simulator outlived the program"

# Any other address: only the program.
sed -i 's|^\(  base_url:\) http://127.0.0.1:8765\(.*\)$|\1 http://127.0.0.1:9\2|' "$root/build-release/config/config.yaml"
grep -q "base_url: http://127.0.0.1:9 " "$root/build-release/config/config.yaml" || fail "test set-up: address not replaced"
out=$(cd "$root" && VK_RUN_NO_BUILD=1 ./scripts/run.sh)
echo "$out"
grep -q "simulator" <<<"$out" && fail "a simulator was started for another address"
[ "$out" = "api silent" ] || fail "something answered at 8765"
echo "passed"
