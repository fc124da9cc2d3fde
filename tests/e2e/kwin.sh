# A headless KWin session beside the test's X display: kwin_wayland on a virtual output,
# its global shortcuts (kglobalaccel lives in KWin), the portal with KDE's backend, all on
# the test's session bus, and a way to press keys on it. Source it after lib.sh and
# start_x.
# KWin 5.27 without a GPU sends no frames for monitor or region casts (virtual or X11 back
# end, OpenGL on llvmpipe or QPainter; its stream is negotiated and then stays empty); window
# casts do. Use it for shortcuts only.

# Starts the session; exports KWIN_WAYLAND_DISPLAY (its socket under XDG_RUNTIME_DIR).
start_kwin() {
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "start_kwin needs the session bus of start_x"
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    export XDG_CONFIG_HOME=$HOME/.config  # a fresh kglobalshortcutsrc
    # The packaged binary carries a file capability that containers may refuse to honour;
    # a plain copy (same name: KWin's Qt platform plugin checks it) runs without.
    mkdir -p "$E2E_TMP/kwin-bin"
    cp /usr/bin/kwin_wayland "$E2E_TMP/kwin-bin/kwin_wayland"
    KWIN_WAYLAND_DISPLAY=wayland-quenlo
    build_kwin_keys
    # Test-only: lets the key presser use KWin's fake input without a permission prompt.
    (unset DISPLAY WAYLAND_DISPLAY
        KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 exec "$E2E_TMP/kwin-bin/kwin_wayland" --virtual --width 1920 --height 1080 \
            --socket "$KWIN_WAYLAND_DISPLAY" --no-lockscreen >"$E2E_TMP/kwin.log" 2>&1) &
    E2E_PIDS+=($!)
    E2E_WAIT=20 wait_until test -S "$XDG_RUNTIME_DIR/$KWIN_WAYLAND_DISPLAY" ||
        fail "KWin did not start: $(tail -n 20 "$E2E_TMP/kwin.log")"
    E2E_WAIT=20 wait_bus_name org.kde.kglobalaccel || fail "KWin has no global shortcuts: $(tail -n 20 "$E2E_TMP/kwin.log")"
    export KWIN_WAYLAND_DISPLAY
    # The backend shows no dialog for shortcuts, so it needs no display of its own (its
    # Wayland platform would be Qt 5's, which is not otherwise needed).
    (unset DISPLAY
        WAYLAND_DISPLAY=$KWIN_WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
            exec /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$E2E_TMP/xdp-kde.log" 2>&1) &
    E2E_PIDS+=($!)
    E2E_WAIT=20 wait_bus_name org.freedesktop.impl.portal.desktop.kde ||
        fail "xdg-desktop-portal-kde did not start: $(tail -n 20 "$E2E_TMP/xdp-kde.log")"
    # The frontend offers the interfaces of the backends present when it starts.
    WAYLAND_DISPLAY=$KWIN_WAYLAND_DISPLAY /usr/libexec/xdg-desktop-portal >"$E2E_TMP/xdp.log" 2>&1 &
    E2E_PIDS+=($!)
    E2E_WAIT=20 wait_bus_name org.freedesktop.portal.Desktop ||
        fail "xdg-desktop-portal did not start: $(tail -n 20 "$E2E_TMP/xdp.log")"
}

# Builds the key presser (kwin_keys.c) into $E2E_TMP; the protocol code comes from the
# protocol's description, as the Plasma packages ship it.
build_kwin_keys() {
    local xml=/usr/share/plasma-wayland-protocols/fake-input.xml dir=$E2E_TMP/kwin-keys
    mkdir -p "$dir"
    wayland-scanner client-header "$xml" "$dir/fake-input-client-protocol.h" &&
        wayland-scanner private-code "$xml" "$dir/fake-input-protocol.c" &&
        cc -Wall -Wextra -Werror -O1 -I"$dir" -o "$dir/kwin_keys" "$(dirname "${BASH_SOURCE[0]}")/kwin_keys.c" \
            "$dir/fake-input-protocol.c" $(pkg-config --cflags --libs wayland-client) ||
        fail "cannot build the key presser"
}

# Presses and releases keys $@ (F2, F3, F4; F4:1500 holds F4 for 1.5 s) on KWin's keyboard.
press() {
    local codes=() k
    for k in "$@"; do
        case ${k%%:*} in
            F2) codes+=(60) ;;
            F3) codes+=(61) ;;
            F4) codes+=(62) ;;
            *) fail "press: unknown key $k" ;;
        esac
        [[ $k == *:* ]] && codes[-1]+=:${k#*:}
    done
    WAYLAND_DISPLAY=$KWIN_WAYLAND_DISPLAY "$E2E_TMP/kwin-keys/kwin_keys" "${codes[@]}" || fail "cannot press $*"
}

# The keys now bound to shortcut $2 of component $1, as Qt key codes ("0" for none).
shortcut_keys() {
    gdbus call --session -d org.kde.kglobalaccel -o "/component/$1" \
        -m org.kde.kglobalaccel.Component.allShortcutInfos 2>/dev/null |
        grep -o "('$2', [^]]*\]" | sed 's/.*\[\([^]]*\)\]$/\1/'
}
