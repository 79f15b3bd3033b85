#!/usr/bin/env bash
# Takes the pictures of the grower's guide (docs/guia): starts the demo model
# server on fresh copies of the demo databases and the client on a virtual
# display of its own with a window manager, walks a season on the demo data
# through the real windows, and saves each window, cropped to its frame, as a
# PNG. Running it again refreshes every picture.
#
#   bash scripts/screenshots.sh [-o FOLDER]      default: docs/guia/img
#
# BUILD names the build folder (default build). DISPLAY_NUMBER (default 93) and
# PUERTO (default 8193) pick the display and the server's port, so the script
# runs beside another server on 8080 and other people's displays. It starts Xvfb
# and openbox itself, on a 1280×800
# screen, the size the pictures are meant for. Needs xvfb, openbox, xdotool and
# imagemagick (scripts/setup.sh installs them). The program carries the guide
# as built: build again after taking new pictures.
#
# For a new step: SONDA=1 stops once the main window is up and leaves the
# server, the display and the client running (their ids in the run's folder,
# printed, file pids) to find the step's points with DISPLAY=:93 and
# `import -window root`; CONSERVAR=1 keeps the run's folder (logs) after a run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build}
out=$root/docs/guia/img
while getopts "o:" opt; do
  case $opt in
    o) out=$(realpath -m "$OPTARG") ;;
    *) echo "uso: $0 [-o CARPETA]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
work=$(mktemp -d /tmp/zanjeta-capturas.XXXXXX)
display=:${DISPLAY_NUMBER:-93}
port=${PUERTO:-8193}

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  [ -n "${CONSERVAR:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The demo configuration on databases of this run's own, so every run starts
# from the same demo data and leaves the shared demo folder alone.
sed -e "s|^weather_dir = weather|weather_dir = $root/modelserver/demo/weather|" \
    -e "s|^path = \.\./\.\./build-demo-data/|path = $work/|" \
    modelserver/demo/zanjeta-server.ini > "$work/zanjeta-server.ini"
"$build/zanjeta-server" --config "$work/zanjeta-server.ini" --port "$port" \
  > "$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
  grep -q listening "$work/server.log" 2>/dev/null && break
  sleep 0.2
done
grep -q listening "$work/server.log" || { cat "$work/server.log"; exit 1; }

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 50); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

cat > "$work/config.ini" <<INI
[connection]
host=127.0.0.1
puerto=$port

[databases]
granos=Granos básicos (maíz, trigo, frijol)
hortalizas=Hortalizas y algodón
INI
# The client's own files (unsent changes, the contact list, a user's
# config.ini) go to this run's folder, never to the person's.
mkdir -p "$work/datos" "$work/ajustes"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb XDG_DATA_HOME="$work/datos" \
  XDG_CONFIG_HOME="$work/ajustes" "$root/$build/zanjeta") > "$work/client.log" 2>&1 &
pids+=($!)

# The window whose title matches, once it is shown.
ventana() {
  local id
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | tail -1) || true
  [ -n "$id" ] || { echo "no apareció la ventana $1" >&2; cat "$work/client.log" >&2; exit 1; }
  sleep 0.5  # mapped is not yet painted and placed
  echo "$id"
}
# Waits until no shown window's title matches.
cerrada() {
  for _ in $(seq 1 150); do
    xdotool search --onlyvisible --name "$1" > /dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "no se cerró la ventana $1" >&2
  exit 1
}
# Saves a window with its frame, once it has painted.
foto() {
  sleep "${3:-0.8}"
  import -frame -window "$2" "$out/$1.png"
  echo "$out/$1.png"
}
# Saves a part of the screen: a window with the list it has open, or the rows
# a step is about.
recorte() {
  sleep 0.8
  import -window root -crop "$2" +repage "$out/$1.png"
  echo "$out/$1.png"
}
# Clicks, types and presses keys as a person does: with a short pause after
# each, so the program has painted before the next one.
clic() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
teclas() { xdotool key --clearmodifiers "$@"; sleep 0.3; }
escribir() { xdotool type --delay 40 "$1"; sleep 0.2; }
enfocar() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; sleep 0.2; }
# Puts a dialog's inside at x,y, where the clicks below expect it: the window
# manager places a dialog by its own rules, not always where Qt centres it.
colocar() { xdotool windowmove "$1" "$2" "$3"; sleep 0.4; }
# A question of the program ("Advertencia") answered with its default, Sí.
si() { ventana "^Advertencia$" > /dev/null; sleep 0.3; teclas Return; cerrada "^Advertencia$"; }

# Places on the 1280×800 screen: the main window fills it (it opens
# maximized), and each dialog is put where it opens on an idle desktop, so each
# button is always at the same point.
# Main window ribbon:
madurez="539 85"; agregar="622 85"; recalcular="706 85"; pronosticar="788 85"
correo="871 85"
consultar_clima="463 85"; plan="944 85"; consultar_riegos="1015 85"; balance="1087 85"
guia="1157 85"; cerrar_sesion="1217 85"
tab_listado="33 150"; tab_datos="97 150"
btn_pluviometros="266 433"; btn_ha="266 481"; btn_eficiencia="1008 779"
inicio_fila5="420 339"   # the start cell of the sowing's fifth irrigation

if [ -n "${SONDA:-}" ]; then
  trap - EXIT
  echo "${pids[@]}" > "$work/pids"
  echo "$work"
fi
# ---- first steps
w=$(ventana "Elige un cultivo")
foto elegir-cultivo "$w"
enfocar "$w"; teclas Return

w=$(ventana "^Login$")
enfocar "$w"
escribir demo; teclas Tab; escribir zanjeta2020
foto login "$w" 0.3
teclas Return

main=$(ventana "^Parcelas$")
enfocar "$main"
foto principal "$main" 1.5
clic $tab_listado
recorte listado 420x100+0+138
clic $tab_datos
[ -n "${SONDA:-}" ] && exit 0

# ---- the plot's rain gauge
clic $btn_pluviometros
w=$(ventana "^Pluviometros$")
foto pluviometros "$w"
teclas Escape; cerrada "^Pluviometros$"

# ---- two strata, each with its soil texture from "Suelo"
clic $btn_ha
w=$(ventana "^Estratos$"); colocar "$w" 430 265
clic 447 281; escribir 30; teclas Return       # "+", thickness 30
clic 684 329                                    # its "…"
w=$(ventana "^Suelo$"); colocar "$w" 492 173
clic 668 217; sleep 0.5; clic 691 479           # the list, FRANCO ARCILLOSO
foto suelo "$w"
clic 620 466; cerrada "^Suelo$"                 # Aceptar
clic 447 281; escribir 70; teclas Return        # "+", thickness 70
clic 684 351
w=$(ventana "^Suelo$"); colocar "$w" 492 173
clic 668 217; sleep 0.5; teclas Up Up Return    # FRANCO ARCILLO ARENOSO
clic 620 466; cerrada "^Suelo$"
clic 497 281                                    # post the stratum
w=$(ventana "^Estratos$")
foto estratos "$w"
clic 764 456; cerrada "^Estratos$"              # Aceptar: the plot's HA

# ---- the efficiency from the irrigation subsystem
clic $btn_eficiencia
w=$(ventana "^Subsistema de riego$"); colocar "$w" 506 337
clic 664 355; sleep 0.4; teclas Down            # the list open on MELGAS
recorte subsistema 262x100+500+314
teclas Return; clic 706 383                     # Elegir
cerrada "^Subsistema de riego$"

# ---- a forecast while irrigation is overdue, saving the dialogs' changes first
clic $pronosticar
w=$(ventana "^Advertencia$")
foto guardar-cambios "$w"
si
w=$(ventana "^Zanjeta$")
foto riego-atrasado "$w"
teclas Return; cerrada "^Zanjeta$"

# ---- the irrigation given: added with its depth, red until it has its start
clic $agregar
w=$(ventana "^Mensaje$")
foto riego-inicial "$w"
escribir 11.2; teclas Return; cerrada "^Mensaje$"
recorte fila-roja 990x240+286+165
clic $inicio_fila5; escribir "15/06/2020 07:00"; teclas Return

# ---- the depth the soil lacked on the day it was given
clic $recalcular
si
sleep 1
recorte recalcular 990x240+286+165

# ---- the next irrigation, then the maturity date
clic $pronosticar
si
sleep 1
recorte pronostico 990x260+286+165
clic $madurez
si
w=$(ventana "^Zanjeta$")
foto madurez "$w"
teclas Return; cerrada "^Zanjeta$"

# ---- the irrigation consultation, given room for its table and chart
clic $consultar_riegos
w=$(ventana "^Riegos$")
xdotool windowsize "$w" 1100 720; colocar "$w" 90 30
clic 133 94                                     # Consultar
foto riegos "$w" 1.5
clic 207 95                                     # Exportar a excel
w2=$(ventana "^Guardar como$")
escribir riegos-2020
# Its lower part: the name and the type; the folders above are this run's.
sleep 0.5
import -frame -window "$w2" "$work/exportar.png"
convert "$work/exportar.png" -gravity South -crop 0x76+0+0 +repage "$out/exportar.png"
echo "$out/exportar.png"
teclas Escape; cerrada "^Guardar como$"
teclas Escape; cerrada "^Riegos$"

# ---- the climate of the season, from the sowing's date to the end of June
clic $consultar_clima
w=$(ventana "^Clima$"); colocar "$w" 280 160
clic 340 365                                    # "Fecha final"
teclas ctrl+a; escribir 30/06/2020; teclas Tab
clic 323 225                                    # Consultar
foto clima "$w" 1.5
teclas Escape; cerrada "^Clima$"

# ---- the preliminary calendar of the sowing
clic $plan
w=$(ventana "^Calendario Preliminar$")
foto calendario "$w" 1.5
teclas Escape; cerrada "^Calendario Preliminar$"

# ---- the water balance behind the forecast, given room for its chart
clic $balance
w=$(ventana "^Balance hídrico$")
xdotool windowsize "$w" 1180 740; colocar "$w" 50 30
foto balance "$w" 2
teclas Escape; cerrada "^Balance hídrico$"

# ---- the irrigation report by mail, to one contact
clic $inicio_fila5
clic $correo
w=$(ventana "^Correos$"); colocar "$w" 296 205
# "+" under the contacts, found from the window itself: the message shown
# under the list moves it with the window's height.
xdotool mousemove --window "$w" 14 367 click 1; sleep 0.4
escribir "Ana Ruiz"; teclas Return
escribir "Técnica de riego"; teclas Return
escribir "ana.ruiz@ejemplo.org"; teclas Return space
foto correos "$w"
teclas alt+F4
ventana "^Advertencia$" > /dev/null
teclas alt+n                                    # No: the list is not kept
cerrada "^Correos$"

# ---- the guide itself, on its chapter of messages
clic $guia
w=$(ventana "^Guía")
clic 74 240                                     # "Mensajes" in the index
ventana "^Guía — Mensajes$" > /dev/null
foto guia "$w"
teclas alt+F4; cerrada "^Guía"

# ---- the end of the session with an irrigation not sent
enfocar "$main"
clic $agregar
ventana "^Mensaje$" > /dev/null
teclas Return; cerrada "^Mensaje$"
clic $cerrar_sesion
w=$(ventana "^Advertencia$")
foto cerrar-sesion "$w"
teclas alt+n                                    # No: it is dropped
ventana "^Login$" > /dev/null

