# Shared pieces of the headless Wayland session scripts: a private folder the session's user
# owns, the session's user (nobody when run as root: compositors refuse root), and ending
# every process the session started by its PID. Sourced by sway-session and gnome-session.
set -euo pipefail

WL_TMP=$(mktemp -d /tmp/quenlo-wayland.XXXXXX)
chmod 755 "$WL_TMP"
WL_PIDS=()

# as_user COMMAND...: runs COMMAND as the session's user. In the background run
# "${AS_USER[@]}" COMMAND & instead: $! is then COMMAND's own PID (a function would put a
# subshell between), so that wl_cleanup ends COMMAND itself.
AS_USER=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$WL_TMP"
    AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
as_user() { "${AS_USER[@]}" "$@"; }

wl_cleanup() {
    local pid
    for pid in "${WL_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${WL_PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    # The document portal leaves its FUSE folder mounted in the runtime folder.
    local m
    for m in $(awk -v t="$WL_TMP" 'index($2, t) == 1 {print $2}' /proc/self/mounts); do
        fusermount -uz "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
    # A service that was still ending may have written one more file meanwhile.
    rm -rf "$WL_TMP" 2>/dev/null || { sleep 0.5; rm -rf "$WL_TMP"; }
}
trap wl_cleanup EXIT
