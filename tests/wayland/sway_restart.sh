# Inside a sway session: PipeWire and WirePlumber restart under a running recorder, as after
# an update or a crash. xdg-desktop-portal-wlr 0.7 then never answers a new cast ("node id is
# -1"): a start must still answer within 15 s, recording or with a warning, and not freeze;
# once the portal backend is back too, the next start records.
source "$WL_BIN/lib.sh"
show_colours E01070 20C040
start_quenlo_granted

kill -TERM "$(cat "$WL_TMP/wireplumber.pid")" "$(cat "$WL_TMP/pipewire.pid")"
wait_until 5 grep -q 'ended' "$WL_TMP/quenlo.err" || fail "the stream did not hear PipeWire go"
pipewire >"$WL_TMP/pipewire2.log" 2>&1 &
QUENLO_PIDS+=($!)
wait_until 5 test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "PipeWire did not come back"
wireplumber >"$WL_TMP/wireplumber2.log" 2>&1 &
QUENLO_PIDS+=($!)
sleep 1

swaymsg -q "[pid=$QUENLO_PID] focus"
t=$(date +%s.%N)
press space
answered() { has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || [ "$(window_count "$QUENLO_PID")" -ge 2 ]; }
wait_until 15 answered || fail "no answer 15 s after 开始: $(window_titles "$QUENLO_PID")"
took=$(awk -v a="$t" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
if has_title "$QUENLO_PID" "Quenlo1.1（录制中...）"; then
    pass "after PipeWire restarted, 开始 recorded after $took s"
else
    grep -q 'cannot record the screen' "$WL_TMP/quenlo.err" || fail "a box but no line on stderr"
    [ "$(message_kind)" = warning ] || fail "the box after the restart is not a warning"
    pass "after PipeWire restarted, 开始 warned after $took s"
fi
press Return
wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the warning did not close"

# The portal backend restarts as well (as at the next login): a start asks afresh and records.
kill -TERM "$(cat "$WL_TMP/xdpw.pid")"
LD_PRELOAD=$WL_SHIM /usr/libexec/xdg-desktop-portal-wlr -r -c "$WL_TMP/xdpw.cfg" >"$WL_TMP/xdpw2.log" 2>&1 &
QUENLO_PIDS+=($!)
sleep 1
swaymsg -q "[pid=$QUENLO_PID] focus"
press space
wait_until 15 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" ||
    fail "with the services back, 开始 did not record: $(window_titles "$QUENLO_PID")"
T0=$(date +%s.%N)
sleep 1.6
stop_with_tab_space
save_through_dialog "$WL_OUT/restarted.gif" information
expect_frames "$WL_OUT/restarted.gif" "$T0" "$T1"
every_frame_shows "$WL_OUT/restarted.gif" "E01070 20C040" 100,900 1800,900
pass "with the services back, 开始 records: $FRAMES frames of the screen"
close_and_expect_clean_exit swaymsg -q "[pid=$QUENLO_PID] kill"
