# Inside a sway session with two outputs: HEADLESS-1 shows one window of two colours,
# HEADLESS-2 another. One picture of size $1 ("W H") holds both, each output at the place sway
# gives it in device pixels, although the portal reports 0,0 for both: frames show $3 at the
# points $2 (x,y ...), the outputs' windows and black beside the smaller one. $4 says which
# layout.
source "$WL_BIN/lib.sh"
size=$1 points=$2 want=$3 what=$4
swaymsg focus output HEADLESS-1 >/dev/null
show_colours E01070 20C040
swaymsg focus output HEADLESS-2 >/dev/null
show_colours 3050F0 F0F020

start_quenlo_granted
record_with_space
sleep 1.7
press Tab
press space
save_through_dialog "$WL_OUT/both.gif"
read -r n w h _ < <(gif_probe "$WL_OUT/both.gif" | head -n 1)
[ "$w $h" = "$size" ] || fail "the picture is ${w}x$h, not both outputs side by side ($what)"
[ "$n" -ge 2 ] || fail "only $n frames"
# shellcheck disable=SC2086 # the points are words
bad=$(gif_probe "$WL_OUT/both.gif" $points | tail -n +2 | grep -vx "$want" || true)
[ -z "$bad" ] || fail "frames show $(echo $bad | head -c 200), not $want ($what)"
pass "two outputs, $what: $n frames of ${w}x$h, each output's window where sway has it"
