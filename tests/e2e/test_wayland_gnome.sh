#!/usr/bin/env bash
# On a GNOME Shell session: a full-screen Wayland window recorded through the ScreenCast
# portal of xdg-desktop-portal-gnome; the recorder's own window is in no frame while recording.
# Then, in the same session, the user ends the cast from the top bar while recording; then the
# desktop actions as a user binds them: a cold start, a slow answer to the
# permission dialog, the save dialog after a stop by action, and a second start. In a session
# of its own, the user refuses the dialog: the warning takes the keys, and a stop says why
# nothing was saved. On a HiDPI monitor (3840x2160 at scale 2), five fresh starts record the
# screen in device pixels from their first frame. With --remember-permission, a later run
# records with no dialog.
set -euo pipefail
source "$(dirname "$0")/../wayland/stage.sh" "$(cd "${1:-build}" && pwd)"
"$WL_SRC/gnome-session" bash -c 'bash "$1" && bash "$2" && bash "$3"' gnome-steps \
    "$WL_STAGE/gnome_record.sh" "$WL_STAGE/gnome_cast_ended.sh" "$WL_STAGE/gnome_actions.sh"
"$WL_SRC/gnome-session" bash "$WL_STAGE/gnome_refused.sh"
"$WL_SRC/gnome-session" --hidpi bash "$WL_STAGE/gnome_hidpi.sh"
"$WL_SRC/gnome-session" bash "$WL_STAGE/gnome_remember.sh"
