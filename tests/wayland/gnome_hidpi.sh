# Inside a GNOME Shell session on a 3840x2160 monitor at scaling factor 2: a full-screen
# window of known colours recorded five times, each
# by a fresh start of the recorder. Every frame of every recording, the
# first included, shows the window in device pixels, never a white or empty picture.
source "$WL_BIN/lib.sh"
keys() { /usr/bin/python3 "$WL_BIN/mutter_keys.py" "$@"; }
gnome_colours
app=org.quenlo.Quenlo
mkdir -p "$XDG_DATA_HOME/dbus-1/services"
printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$app" "$WL_BIN/quenlo" >"$XDG_DATA_HOME/dbus-1/services/$app.service"
for i in 1 2 3 4 5; do
    # Half the starts by the window, half by the action while nothing runs (the start is
    # then carried out as soon as the user has shared).
    if [ $((i % 2)) -eq 1 ]; then
        start_quenlo
        gnome_share
        wait_until 10 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear ($i)"
        sleep 0.5
        gapplication action $app start
    else
        gapplication action $app start &
        gnome_share
        QUENLO_PID=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
            -m org.freedesktop.DBus.GetConnectionUnixProcessID "$app" | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
        [ -n "$QUENLO_PID" ] || fail "nobody owns $app ($i)"
    fi
    t0=$(date +%s.%N)
    wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "recording $i did not start"
    sleep 1.6
    gapplication action $app stop
    t1=$(date +%s.%N)
    gnome_save_as "$WL_OUT/hidpi-$i.gif"
    wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the message did not close ($i)"
    [ -n "${E2E_KEEP:-}" ] && cp "$WL_OUT/hidpi-$i.gif" "$E2E_KEEP/" 2>/dev/null || true
    expect_frames "$WL_OUT/hidpi-$i.gif" "$t0" "$t1" "3840 2160"
    # Away from the pointer (where Share was clicked).
    read -r first < <(gif_probe "$WL_OUT/hidpi-$i.gif" 200,1400 3600,1400 200,2000 3600,2000 | sed -n 2p)
    [ "$first" = "E01070 20C040 E01070 20C040" ] || fail "recording $i: frame 1 shows $first"
    { read -r _; mapfile -t frames; } < <(gif_probe "$WL_OUT/hidpi-$i.gif" 200,1400 3600,1400)
    for k in "${!frames[@]}"; do
        [ "${frames[$k]}" = "E01070 20C040" ] || fail "recording $i: frame $k shows ${frames[$k]}"
    done
    if [ $((i % 2)) -eq 1 ]; then
        close_and_expect_clean_exit keys chord Alt_L F4
    else
        keys chord Alt_L F4
        ended() { ! kill -0 "$QUENLO_PID" 2>/dev/null; }
        wait_until 10 ended || fail "the program did not end ($i)"
    fi
done
pass "GNOME HiDPI: five recordings of 3840x2160, each by a fresh start, every first frame the window's"
