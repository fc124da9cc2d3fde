# Inside a GNOME Shell session: the user says no in the desktop's screen-share dialog, at
# start-up and again on 开始. Each time the warning has the keyboard focus (Return closes it
# rather than reaching 开始 and asking again behind it), and a stop after the refusal writes
# nothing and warns, for the refusal, not for a recording too short.
source "$WL_BIN/lib.sh"
keys() { /usr/bin/python3 "$WL_BIN/mutter_keys.py" "$@"; }
gnome_colours
share_asks() { [ "$(focused)" = '"Screen Share"' ]; }
refuse() {
    wait_until 20 share_asks || fail "no screen-share dialog has the focus ($1): $(focused)"
    sleep 0.5  # a user looks before answering
    keys key Escape
    wait_until 10 transient_focused "$QUENLO_PID" || fail "the warning has not the focus ($1): $(focused)"
    sleep 0.3
    [ "$(message_kind)" = warning ] || fail "the box with the focus is no warning ($1)"
    keys key Return
    wait_until 5 windows_are "$QUENLO_PID" 1 || fail "Return did not close the warning ($1): $(window_titles "$QUENLO_PID")"
    sleep 1.5
    ! share_asks || fail "Return asked for permission again ($1)"
}
start_quenlo
refuse "at start-up"
has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window is not there: $(window_titles "$QUENLO_PID")"
keys key space  # the focus starts on 开始
refuse "on 开始"
has_title "$QUENLO_PID" Quenlo1.1 || fail "a recording started: $(window_titles "$QUENLO_PID")"
pass "GNOME: after each refusal the warning has the focus, and Return closes it"

gapplication action org.quenlo.Quenlo stop
wait_dialog_focus "$QUENLO_PID" 10 || fail "no save dialog has the focus: $(focused)"
sleep 0.3
keys type "$WL_OUT/refused.gif"
keys key Return
wait_until 10 transient_focused "$QUENLO_PID" || fail "no message after the save: $(focused)"
sleep 0.5
[ "$(message_kind)" = warning ] || fail "the message after a stop without permission is no warning"
[ ! -e "$WL_OUT/refused.gif" ] || fail "refused.gif was written"
keys key Return
pass "GNOME: a stop after the refusal writes nothing and warns"
close_and_expect_clean_exit keys chord Alt_L F4
expect_quiet_stderr 'cannot record the screen'
