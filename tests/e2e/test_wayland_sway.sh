#!/usr/bin/env bash
# On a sway session: the recorder runs as a native Wayland window, records the screen
# through the ScreenCast portal and PipeWire, and the GIF shows Wayland windows' colours;
# with two outputs of different sizes, one picture holds both, each where sway has it (also
# with one at scale 2, in device pixels, whichever the chooser names first), and --monitor
# records one of them by its name; a
# mode change keeps the start-up frame size; a cast the desktop ends while recording is told
# at once and by the save; after PipeWire restarts a start answers in time, and records once
# the portal is back; a refused or missing portal gives a warning and records nothing;
# F2 and F3 bound to the desktop actions start Quenlo, wait for a slow portal, bring the save
# dialog with the focus (also over another program's fullscreen window), and a second start
# hands over to the first; a recording from the command line goes through the same portal
# with no window, and fails in one line when refused; --remember-permission records as a
# plain run does.
set -euo pipefail
source "$(dirname "$0")/../wayland/stage.sh" "$(cd "${1:-build}" && pwd)"
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_record.sh"
# HEADLESS-2 (1280x720) left of HEADLESS-1 (1920x1080), HEADLESS-1 picked first.
"$WL_SRC/sway-session" --outputs "1920x1080+1280+0 1280x720+0+0" "$WL_SHIM" bash "$WL_STAGE/sway_outputs.sh" \
    "3200 1080" "100,600 1180,600 1380,600 3100,600 640,900" "3050F0 F0F020 E01070 20C040 000000" \
    "the smaller on the left"
# HEADLESS-1 at scale 2 (960x540 logical) left of HEADLESS-2 at 960,0, in both orders.
scaled=("3200 1080" "100,600 1800,600 2020,600 3100,600 2500,900" "E01070 20C040 3050F0 F0F020 000000")
for first in 1 2; do
    WL_CHOOSE_FROM=$first "$WL_SRC/sway-session" --outputs "1920x1080+0+0@2 1280x720+960+0" "$WL_SHIM" \
        bash "$WL_STAGE/sway_outputs.sh" "${scaled[@]}" "the left one at scale 2, HEADLESS-$first picked first"
done
"$WL_SRC/sway-session" --outputs "1920x1080+1280+0 1280x720+0+0" "$WL_SHIM" bash "$WL_STAGE/sway_monitor.sh"
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_resolution.sh"
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_cast_ended.sh"
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_command_line.sh"
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_restart.sh"
"$WL_SRC/sway-session" --slow 5 "$WL_SHIM" bash "$WL_STAGE/sway_actions.sh"
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_fullscreen.sh"
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_remember.sh"
"$WL_SRC/sway-session" --refuse "$WL_SHIM" bash "$WL_STAGE/sway_refused.sh" refused
"$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/sway_refused.sh" missing
