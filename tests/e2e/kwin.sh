# A headless KWin session beside the test's X display: kwin_wayland on a virtual output,
# its global shortcuts (kglobalaccel lives in KWin), and the portal with KDE's backend,
# all on the test's session bus. Source it after lib.sh and start_x.
# Monitor casts on KWin's virtual output deliver no frames: use it for shortcuts only.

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
    (unset DISPLAY WAYLAND_DISPLAY
        exec "$E2E_TMP/kwin-bin/kwin_wayland" --virtual --width 1920 --height 1080 \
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

# Presses the global shortcut $2 of kglobalaccel component $1 as its key would.
invoke_shortcut() {
    # dbus-send: gdbus would pick the overload with a context argument, which does nothing.
    dbus-send --session --type=method_call --dest=org.kde.kglobalaccel "/component/$1" \
        org.kde.kglobalaccel.Component.invokeShortcut "string:$2"
}

# The keys now bound to shortcut $2 of component $1, as Qt key codes ("0" for none).
shortcut_keys() {
    gdbus call --session -d org.kde.kglobalaccel -o "/component/$1" \
        -m org.kde.kglobalaccel.Component.allShortcutInfos 2>/dev/null |
        grep -o "('$2', [^]]*\]" | sed 's/.*\[\([^]]*\)\]$/\1/'
}
