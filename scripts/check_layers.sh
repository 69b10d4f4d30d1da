#!/usr/bin/env bash
# Checks which way includes point between the layers, and that only the clock
# reads the wall clock. Prints every offending line and exits 1 on any.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
# forbid LAYER_DIRS PATTERN WHY
forbid() {
  local dirs=$1 pattern=$2 why=$3 hits
  # shellcheck disable=SC2086
  hits=$(grep -rnE --include='*.h' --include='*.cpp' "$pattern" $dirs 2>/dev/null || true)
  if [ -n "$hits" ]; then
    echo "$why:"
    echo "$hits"
    status=1
  fi
}

forbid "src/core" '#include "src/(infrastructure|application|presentation|entry)/' "core includes no other layer"
forbid "src/infrastructure" '#include "src/(application|presentation|entry)/' "infrastructure includes no upper layer"
forbid "src/application" '#include "src/(presentation|entry)/' "application includes neither pages nor the entry point"
forbid "src/presentation" '#include "src/entry/' "pages do not include the entry point"

# Widgets, charts and SVG belong to the pages and the widget kit: a service
# that includes them still compiles and links (every library sees Qt), so the
# rule is checked here. The class headers are those the installed modules
# ship (QWidget, QSvgRenderer, ...), or the module names where Qt's headers
# cannot be found.
qt_include=$(dirname "$(find /usr/include -maxdepth 4 -type d -name QtWidgets 2>/dev/null | head -n 1)")
gui_modules="QtWidgets|QtCharts|QtSvg|QtSvgWidgets"
gui_headers=""
if [ -d "$qt_include/QtWidgets" ]; then
  gui_headers=$(for m in QtWidgets QtCharts QtSvg QtSvgWidgets; do
    [ -d "$qt_include/$m" ] && ls "$qt_include/$m"
  done | grep -E '^Q[A-Za-z0-9]+$' | grep -vE '^Qt' | sort -u | paste -sd'|' -)
fi
pattern="#include <(($gui_modules)(/|>)${gui_headers:+|($gui_headers)>})"
forbid "src/core src/infrastructure src/application src/entry/composition_root.h src/entry/composition_root.cpp" \
  "$pattern" "widgets, charts and SVG are included only by the pages and the widget kit"

clock_reads='QDateTime::currentDateTime|QDateTime::currentMSecsSinceEpoch|QDateTime::currentSecsSinceEpoch|QDate::currentDate|QTime::currentTime|system_clock::now|std::time\(|[^_a-z]time\(nullptr\)|localtime\(|gmtime\('
hits=$(grep -rnE --include='*.h' --include='*.cpp' "$clock_reads" src | grep -v '^src/core/utils/clock\.' || true)
if [ -n "$hits" ]; then
  echo "the wall clock is read only through src/core/utils/clock:"
  echo "$hits"
  status=1
fi

[ $status -eq 0 ] && echo "layers: includes point downward, the clock is read in one place"
exit $status
