# Inside a GNOME Shell session: a full-screen native Wayland window of known colours,
# recorded through the portal; the recorder's window is minimised while recording (GNOME
# honours it), so no frame shows it. Midway the window changes twice in quick succession,
# faster than the stream is read, and then stands still: its last look must reach the GIF.
# Keys go through mutter's RemoteDesktop API.
source "$WL_BIN/lib.sh"
keys() { /usr/bin/python3 "$WL_BIN/mutter_keys.py" "$@"; }
keys key Escape  # GNOME starts in the overview
"$WL_BIN/colour_window" --fullscreen --switch-on "$WL_TMP/switch" 3050F0 F0F020 E01070 20C040 >"$WL_TMP/colours.log" 2>&1 &
QUENLO_PIDS+=($!)
sleep 1.5
gnome_test_hook
start_quenlo
gnome_share
wait_until 10 grep -q 'no global shortcuts portal' "$WL_TMP/quenlo.err" || fail "the recorder did not start"
sleep 2
! grep -q 'cannot record' "$WL_TMP/quenlo.err" || fail "capture failed: $(cat "$WL_TMP/quenlo.err")"
# The pointer rests where Share was clicked, over the window, until the end: only keys follow.
pointer=$(gnome_pointer_box)

keys key space  # the focus starts on 开始
t0=$(date +%s.%N)
sleep 1.2
touch "$WL_TMP/switch"
sleep 2         # nothing moves
tb=$(date +%s.%N)
keys chord Alt_L Tab  # brings the minimised window back
sleep 0.8
keys key Tab space
t1=$(date +%s.%N)
wait_dialog_focus "$QUENLO_PID" 10 || fail "no save dialog has the focus: $(focused)"
sleep 0.3
keys type "$WL_OUT/gnome.gif"
keys key Return
wait_until 10 test -s "$WL_OUT/gnome.gif" || fail "gnome.gif was not written: $(cat "$WL_TMP/quenlo.err")"
sleep 1
keys key Return
# Kept before the checks, so that a failing recording can be looked at.
[ -n "${E2E_KEEP:-}" ] && cp "$WL_OUT/gnome.gif" "$E2E_KEEP/" 2>/dev/null || true

expect_frames "$WL_OUT/gnome.gif" "$t0" "$t1"
n=$FRAMES
# Where each frame ends, in periods: the first may be held over several, while the window
# leaves the screen.
read -r _ _ _ delays < <(gif_probe "$WL_OUT/gnome.gif" | head -n 1)
mapfile -t ends < <(tr ' ' '\n' <<<"$delays" | awk '{p += $1 / 50; print p}')
# The periods from the window's coming back to the stop may show the recorder (three when
# the keys are quick; more on a busy machine).
back=$(awk -v a="$tb" -v b="$t1" 'BEGIN {p = (b - a) / 0.5; printf "%d", p == int(p) ? p : int(p) + 1}')
before=-1
for i in "${!ends[@]}"; do [ "${ends[$i]}" -le $((ends[n - 1] - back)) ] && before=$i; done
[ "$before" -ge 0 ] || fail "no frame before the window came back: $delays"
mapfile -t seen < <(gif_probe "$WL_OUT/gnome.gif" 100,600 1800,600 | tail -n +2)
# The window changed 1.2 s after the start: a first frame of up to two periods is from before.
[ "${ends[0]}" -gt 2 ] || [ "${seen[0]}" = "E01070 20C040" ] || fail "the first frame shows ${seen[0]}"
[ "${seen[$before]}" = "3050F0 F0F020" ] ||
    fail "the last frame before the window came back shows ${seen[$before]}, not the last change"
# Nothing but the window's colours while recording, and the pointer where it rests (the cast
# embeds it, as the user sees it); the last frames may show the recorder, and the last one
# must (or this check could see nothing).
mapfile -t foreign < <(gif_foreign --except "$pointer" "$WL_OUT/gnome.gif" E01070 20C040 3050F0 F0F020)
for i in $(seq 0 "$before"); do
    [ "${foreign[$i]}" -eq 0 ] || fail "frame $i shows something else (${foreign[$i]} pixels): the recorder?"
done
[ "${foreign[$((n - 1))]}" -gt 1000 ] || fail "the last frame does not show the recorder that came back"
pass "GNOME: $n frames of 50 cs for a mostly still screen, the window's colours to its last change, never the recorder"

close_and_expect_clean_exit /usr/bin/python3 "$WL_BIN/mutter_keys.py" chord Alt_L F4
pass "Alt+F4 ends the program cleanly"
