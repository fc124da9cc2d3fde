# Inside a sway session, F3 bound to the stop action: while another program's window is
# fullscreen and has the focus, the save dialog after the stop must still be seen and take
# the typing (sway maps a new window under a fullscreen one, unseen and without the focus).
source "$WL_BIN/lib.sh"
app=org.quenlo.Quenlo
swaymsg -q "bindsym F3 exec gapplication action $app stop"
show_colours E01070 20C040
start_quenlo_granted
record_with_space
sleep 0.5
swaymsg -q "[pid=$COLOURS_PID] focus"
swaymsg -q "[pid=$COLOURS_PID] fullscreen enable"
sleep 1
press F3
T1=$(date +%s.%N)
wait_windows "$QUENLO_PID" 2 5 || fail "no save dialog"
sleep 0.5
# "pid visible WxH title" of the window with the focus.
focus=$(swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("focused") and n.get("pid"):
        print(n["pid"], n.get("visible"), "%dx%d" % (n["rect"]["width"], n["rect"]["height"]), n.get("name") or "")
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))')
read -r pid visible size title <<<"$focus"
[ "$pid" = "$QUENLO_PID" ] && [[ $title != Quenlo1.1* ]] || fail "the focus is on $focus, not the save dialog"
[ "$visible" = True ] && [ "$size" != 0x0 ] || fail "the save dialog is not seen: $focus"
type_text "$WL_OUT/fullscreen.gif"
press Return
wait_until 10 test -s "$WL_OUT/fullscreen.gif" || fail "fullscreen.gif was not written"
expect_frames "$WL_OUT/fullscreen.gif" "$T0" "$T1"
pass "sway: with a fullscreen window focused, the save dialog after F3 is seen ($size) and takes the name"
wait_windows "$QUENLO_PID" 2 5 || fail "no message after the save"
sleep 0.3
press Return
wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the message did not close"
close_and_expect_clean_exit swaymsg -q "[pid=$QUENLO_PID] kill"
