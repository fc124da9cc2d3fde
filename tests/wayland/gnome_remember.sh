# Inside a GNOME Shell session: a permission the user asked to be remembered. The first run
# with --remember-permission brings GNOME's dialog (with "Remember this selection" ticked) and
# keeps the desktop's token, the user's alone; the next such run records with no dialog; a
# run without the option asks again and keeps nothing; --forget-permission removes the token.
source "$WL_BIN/lib.sh"
REMEMBER=(--remember-permission)
FORGET=(--forget-permission)
keys() { /usr/bin/python3 "$WL_BIN/mutter_keys.py" "$@"; }
gnome_colours
token=$HOME/.local/state/quenlo/screencast-token
share_asks() { [ "$(focused)" = '"Screen Share"' ]; }
run() {  # run NAME ARGS...: the recorder, its pid in QUENLO_PID, stderr in $WL_TMP/NAME.err
    local name=$1
    shift
    "$WL_BIN/quenlo" "$@" >"$WL_TMP/$name.out" 2>"$WL_TMP/$name.err" &
    QUENLO_PID=$!
    QUENLO_PIDS+=("$QUENLO_PID")
}
end_run() {
    keys chord Alt_L F4
    ended() { ! kill -0 "$QUENLO_PID" 2>/dev/null; }
    wait_until 10 ended || fail "the program did not end"
}

run first "${REMEMBER[@]}"
gnome_share
wait_until 10 has_title "$QUENLO_PID" Quenlo1.1 || fail "the first run's window did not appear"
sleep 0.5
! grep -q 'cannot' "$WL_TMP/first.err" || fail "first run: $(cat "$WL_TMP/first.err")"
[ -s "$token" ] || fail "no token kept at $token"
[ "$(stat -c %a "$token") $(stat -c %a "$(dirname "$token")")" = "600 700" ] ||
    fail "the token is $(stat -c %a "$token") in a folder $(stat -c %a "$(dirname "$token")")"
end_run
pass "GNOME: the first run with the permission remembered asks, and keeps the token (0600, in 0700)"

# A run with the option, up with the cast granted and no dialog asked.
run_unasked() {
    run "$1" "${REMEMBER[@]}"
    wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the $1 run's window did not appear: $(focused)"
    sleep 1
    ! share_asks || fail "the $1 run asked again"
    ! grep -q 'cannot' "$WL_TMP/$1.err" || fail "$1 run: $(cat "$WL_TMP/$1.err")"
}
run_unasked second
gnome_record_by_actions "$WL_OUT/remembered.gif"
end_run
pass "GNOME: the next run records with no dialog ($FRAMES frames)"
# The desktop may hand out the next token or keep the one given: either way a third run
# needs no dialog either.
run_unasked third
end_run
pass "GNOME: a third run needs no dialog either"

kept=$(cat "$token")
run plain
wait_until 20 share_asks || fail "a run without the option did not ask"
gnome_share
wait_until 10 has_title "$QUENLO_PID" Quenlo1.1 || fail "the plain run's window did not appear"
[ "$(cat "$token")" = "$kept" ] || fail "a run without the option changed the kept token"
end_run
pass "GNOME: a run without the option asks, and leaves the kept token alone"

status=0
"$WL_BIN/quenlo" "${FORGET[@]}" >"$WL_TMP/forget.out" 2>"$WL_TMP/forget.err" || status=$?
[ "$status" -eq 0 ] || fail "forgetting ended with $status: $(cat "$WL_TMP/forget.err")"
[ ! -e "$token" ] || fail "the token is still kept"
pass "GNOME: forgetting the permission removes the token"
