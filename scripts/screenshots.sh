#!/usr/bin/env bash
# Starts the demo model server and the client on a virtual display, walks
# through the chooser, the login, the main window, its "Listado" tab, the
# rain-gauge window, the irrigation consultation ("Consultar Riegos",
# then "Consultar"), the climate consultation ("Consultar Clima", the spring
# of 2020) and the preliminary calendar ("Plan de Riegos"), and saves a
# screenshot of each in a temporary folder, which it prints. BUILD names the build folder (default: build).
#
# The client always talks to port 8080: where another server holds it, run
# the script in a network namespace of its own, e.g.
#   unshare --net bash -c 'ip link set lo up; bash scripts/screenshots.sh'
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build}
out=$(mktemp -d /tmp/zanjeta-capturas.XXXXXX)
work=$(mktemp -d /tmp/zanjeta-run.XXXXXX)
display=:${DISPLAY_NUMBER:-97}

mkdir -p build-demo-data
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

"$build/zanjeta-server" --config modelserver/demo/zanjeta-server.ini > "$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q listening "$work/server.log" 2>/dev/null && break
  sleep 0.2
done
grep -q listening "$work/server.log" || { cat "$work/server.log"; exit 1; }

Xvfb "$display" -screen 0 1366x768x24 > "$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display

cat > "$work/config.ini" <<'INI'
[connection]
host=127.0.0.1

[databases]
granos=Granos básicos (maíz, trigo, frijol)
hortalizas=Hortalizas y algodón
INI
(cd "$work" && exec "$root/$build/zanjeta") > "$work/client.log" 2>&1 &
pids+=($!)

# Waits for a window whose title matches and returns its id.
esperar() {
  for _ in $(seq 1 75); do
    if id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1) && [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  echo "no window named $1" >&2
  return 1
}
captura() { sleep "${2:-1}"; import -window root "$out/$1.png"; }

w=$(esperar "Elige un cultivo")
captura 1-eleccion
xdotool windowfocus "$w"; sleep 0.3; xdotool key Return

w=$(esperar "^Login$")
xdotool windowfocus "$w"; sleep 0.3
xdotool type --delay 30 DEMO
xdotool key Tab
xdotool type --delay 30 zanjeta2020
captura 2-login 0.5
xdotool key Return

w=$(esperar "^Parcelas$")
# No window manager maximises it here: fill the screen by hand.
xdotool windowmove "$w" 0 0 windowsize "$w" 1366 768
xdotool windowfocus "$w"; sleep 0.3
captura 3-principal 2

# The button beside "Pluviómetro", at the right of the plot editor.
xdotool mousemove 266 414 click 1
w2=$(esperar "^Pluviometros$") && captura 4-pluviometros 1.5
xdotool key Escape
sleep 0.5
xdotool windowfocus "$w"; sleep 0.3
# "Listado": the second tab header, left of the page.
xdotool key ctrl+Prior 2>/dev/null || true
captura 5-listado 1

# "Consultar Riegos", the last button of the group "Riegos".
xdotool mousemove 1015 70 click 1
w3=$(esperar "^Riegos$")
captura 6-riegos-vacio 1
# "Consultar": the first button of its ribbon, then room for the table and the chart.
eval "$(xdotool getwindowgeometry --shell "$w3")"
xdotool mousemove $((X + 34)) $((Y + 60)) click 1
sleep 1
xdotool windowmove "$w3" 133 14 windowsize "$w3" 1100 740
sleep 1.5
import -window "$w3" "$out/7-riegos.png"
xdotool key Escape
sleep 0.5

# "Consultar Clima", the first button of the group "Riegos": the season
# from the sowing's date to the end of June.
xdotool windowfocus "$w"; sleep 0.3
xdotool mousemove 471 70 click 1
w4=$(esperar "^Clima$")
xdotool windowfocus "$w4"; sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$w4")"
# "Fecha final", the second field of the left column.
xdotool mousemove $((X + 60)) $((Y + 205)) click 1
xdotool key ctrl+a
xdotool type --delay 30 30/06/2020
xdotool mousemove $((X + 34)) $((Y + 60)) click 1
sleep 2
import -window "$w4" "$out/8-clima.png"
xdotool key Escape
sleep 0.5

# "Plan de Riegos", third from the right of the group "Riegos".
xdotool windowfocus "$w"; sleep 0.3
xdotool mousemove 945 70 click 1
w5=$(esperar "^Calendario Preliminar$")
sleep 2
import -window "$w5" "$out/9-calendario.png"
xdotool key Escape

echo "$out"
