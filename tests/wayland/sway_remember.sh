# Inside a sway session: xdg-desktop-portal-wlr 0.7 implements no restore, so a run with
# --remember-permission records as a plain one does (the portal's own configuration chooses
# the output).
source "$WL_BIN/lib.sh"
show_colours E01070 20C040
"$WL_BIN/quenlo" --remember-permission >"$WL_TMP/quenlo.out" 2>"$WL_TMP/quenlo.err" &
QUENLO_PID=$!
QUENLO_PIDS+=("$QUENLO_PID")
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
sleep 0.5
! grep -q 'cannot' "$WL_TMP/quenlo.err" || fail "capture: $(cat "$WL_TMP/quenlo.err")"
record_with_space
sleep 1.6
stop_with_tab_space
save_through_dialog "$WL_OUT/remember.gif" information
expect_frames "$WL_OUT/remember.gif" "$T0" "$T1"
every_frame_shows "$WL_OUT/remember.gif" "E01070 20C040" 100,900 1800,900
pass "sway: a run with --remember-permission records ($FRAMES frames)"
close_and_expect_clean_exit swaymsg -q "[pid=$QUENLO_PID] kill"
