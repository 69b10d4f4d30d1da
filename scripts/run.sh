#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. When the
# configured draw-data API is the bundled simulator's local address and
# nothing answers there, the simulator is started too (and stopped with the
# program), so a first start shows live draws on any machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# VK_RUN_NO_BUILD=1 starts what is already built.
if [ -z "${VK_RUN_NO_BUILD:-}" ]; then
  ./scripts/setup.sh
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF -DVK_BUILD_BENCH=OFF -DVK_WERROR=OFF >/dev/null
  cmake --build build-release --target Varnholt-Korvelin draw_simulator
fi
# Without a desktop session the program still runs, headless.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running headless (QT_QPA_PLATFORM=offscreen)."
  export QT_QPA_PLATFORM=offscreen
fi

# The configuration the program reads: the copy next to the executable.
CONFIG=build-release/config/config.yaml
LOCAL_API=http://127.0.0.1:8765

# A value of the configuration: `section` is the top-level key it sits under
# ("" for a top-level value). Comments, quotes and blanks are dropped.
config_value() {
  awk -v section="$1" -v key="$2" '
    /^[^[:space:]#]/ { current = $1; sub(/:.*/, "", current) }
    {
      line = $0
      sub(/[[:space:]]+#.*$/, "", line)
      if (section == "" && line ~ "^" key ":") { top = 1 } else if (section != "" && current == section && line ~ "^[[:space:]]+" key ":") { top = 1 } else { top = 0 }
      if (top) {
        sub("^[[:space:]]*" key ":[[:space:]]*", "", line)
        gsub(/^["'\'']|["'\'']$/, "", line)
        print line
        exit
      }
    }' "$CONFIG"
}

# The games of the configuration: the keys one level under "games:".
config_games() {
  awk '
    /^[^[:space:]#]/ { in_games = ($1 == "games:"); next }
    in_games && /^  [^[:space:]#][^:]*:/ { name = $1; sub(/:.*/, "", name); printf "%s%s", sep, name; sep = "," }
  ' "$CONFIG"
}

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

base_url="$(config_value api base_url)"
base_url="${base_url%/}"
if [ "$base_url" != "$LOCAL_API" ] || answers 8765; then
  exec ./build-release/Varnholt-Korvelin "$@"
fi

sim_args=(--port 8765 --interval 60 --history 500)
games="$(config_games)"
[ -n "$games" ] && sim_args+=(--games "$games")
api_key="$(config_value "" api_key)"
[ -n "$api_key" ] && sim_args+=(--key "$api_key")
cloud_key="$(config_value cloud_sync api_key)"
[ -n "$cloud_key" ] && sim_args+=(--cloud-key "$cloud_key")

mkdir -p build-release/logs
./build-release/draw_simulator "${sim_args[@]}" >build-release/logs/draw_simulator.log 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  answers 8765 && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "The draw simulator did not start: see build-release/logs/draw_simulator.log" >&2; exit 1; }
  sleep 0.1
done
echo "Nothing answered at $LOCAL_API: started the bundled draw simulator there (games ${games:-default}, log build-release/logs/draw_simulator.log); it stops with the program."
status=0
./build-release/Varnholt-Korvelin "$@" || status=$?
exit "$status"
