# Helpers for test steps that run inside a headless Wayland session (sway-session,
# gnome-session): the recorder, its windows, keys typed as a user would, and the GIF's pixels.
set -euo pipefail
WL_OUT=$WL_TMP/out
mkdir -p "$WL_OUT"
QUENLO_PIDS=()
trap 'for p in "${QUENLO_PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done' EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${E2E_KEEP:-}" ] && command -v grim >/dev/null && [ -n "${SWAYSOCK:-}" ]; then
        grim "$WL_TMP/failure.png" 2>/dev/null && cp "$WL_TMP/failure.png" "$E2E_KEEP/" 2>/dev/null || true
    fi
    for f in "$WL_TMP"/quenlo*.err; do [ -f "$f" ] && sed 's/^/    quenlo: /' "$f" >&2; done
    exit 1
}
pass() { echo "ok: $*"; }

wait_until() {  # wait_until SECONDS COMMAND...
    local limit=$1
    shift
    for _ in $(seq $((limit * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# Starts the recorder as a native Wayland client; its pid in QUENLO_PID, stderr in
# $WL_TMP/quenlo.err (or $1.err).
start_quenlo() {
    local name=${1:-quenlo}
    # shellcheck disable=SC2086 # QUENLO_ARGS: options, word-split
    "$WL_BIN/quenlo" ${QUENLO_ARGS:-} >"$WL_TMP/$name.out" 2>"$WL_TMP/$name.err" &
    QUENLO_PID=$!
    QUENLO_PIDS+=("$QUENLO_PID")
}

# Starts the recorder (start_quenlo) and waits until its window shows, with the cast granted.
start_quenlo_granted() {
    start_quenlo
    wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
    sleep 0.5
    ! grep -q 'cannot record\|monitors:' "$WL_TMP/quenlo.err" || fail "capture: $(cat "$WL_TMP/quenlo.err")"
}

# On GNOME: out of the overview, a full-screen window of two colours, E01070 and 20C040, and
# the test hook (gnome_test_hook).
gnome_colours() {
    /usr/bin/python3 "$WL_BIN/mutter_keys.py" key Escape  # GNOME starts in the overview
    "$WL_BIN/colour_window" --fullscreen E01070 20C040 >"$WL_TMP/colours.log" 2>&1 &
    QUENLO_PIDS+=($!)
    sleep 1.5
    gnome_test_hook
}
# On GNOME: answers the save dialog about to have the focus with path $1, then closes the
# message that follows.
gnome_save_as() {
    wait_dialog_focus "$QUENLO_PID" 10 || fail "no save dialog has the focus: $(focused)"
    sleep 0.3
    /usr/bin/python3 "$WL_BIN/mutter_keys.py" type "$1"
    /usr/bin/python3 "$WL_BIN/mutter_keys.py" key Return
    wait_until 10 test -s "$1" || fail "$1 was not written: $(cat "$WL_TMP/quenlo.err")"
    sleep 1
    /usr/bin/python3 "$WL_BIN/mutter_keys.py" key Return
}

# On GNOME: records about 1.6 s by the desktop actions (running $2..., such as gnome_share,
# after the start), saves it as $1 and checks its frames show the colours of gnome_colours.
# Sets FRAMES.
gnome_record_by_actions() {
    local gif=$1 t0 t1
    shift
    gapplication action org.quenlo.Quenlo start
    [ $# -eq 0 ] || "$@"
    wait_until 10 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "the start did not record"
    t0=$(date +%s.%N)
    sleep 1.6
    gapplication action org.quenlo.Quenlo stop
    t1=$(date +%s.%N)
    gnome_save_as "$gif"
    expect_frames "$gif" "$t0" "$t1"
    every_frame_shows "$gif" "E01070 20C040" 100,600 1800,600
}

# Prints the titles of the windows of process $1, one a line, minimised ones too (sway's
# tree, or on GNOME the shell's own list, once gnome_test_hook has run).
window_titles() {
    if [ -n "${SWAYSOCK:-}" ]; then
        swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
pid = int(sys.argv[1])
def walk(n):
    if n.get("pid") == pid and n.get("type") in ("con", "floating_con"):
        print(n.get("name") or "")
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))' "$1"
    else
        gnome_eval "global.get_window_actors().map(a => a.meta_window)
            .filter(w => w.get_pid() === $1).map(w => w.get_title())" |
            /usr/bin/python3 -c 'import json, sys; [print(t) for t in json.loads(sys.stdin.read())]'
    fi
}

# On GNOME, once gnome_test_hook has run: prints the JSON of what JavaScript $1 gives inside
# the shell.
gnome_eval() {
    local reply
    reply=$(gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval "$1")
    [[ $reply == "(true, '"* ]] || fail "the shell did not run $1: $reply"
    reply=${reply#"(true, '"}
    printf '%s\n' "${reply%"')"}"
}
# Enables the test bed's shell extension (tests/wayland/shell-test-hook).
gnome_test_hook() {
    gnome-extensions enable test-hook@quenlo.invalid
    eval_answers() {
        [[ $(gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval 1) == "(true,"* ]]
    }
    wait_until 5 eval_answers || fail "the shell's Eval does not answer"
    GNOME_HOOKED=1
}
# On GNOME, once gnome_test_hook has run: the title of the window with the focus (JSON).
focused() { gnome_eval 'global.display.focus_window ? global.display.focus_window.get_title() : ""'; }
# Waits up to $2 seconds until a window of process $1 other than the main window (a dialog
# or a message) has the focus, as a user waits to see it before typing into it.
wait_dialog_focus() {
    dialog_focused() {
        [ "$(gnome_eval "global.display.focus_window ? global.display.focus_window.get_pid() : 0")" = "$1" ] &&
            [[ $(focused) != '"Quenlo1.1'* ]]
    }
    wait_until "$2" dialog_focused "$1"
}
# On GNOME, once gnome_test_hook has run: true when a window of process $1 that stands for
# another of its windows (a message box or dialog with a parent) has the focus.
transient_focused() {
    [ "$(gnome_eval "(() => { const w = global.display.focus_window;
        return w !== null && w.get_pid() === $1 && w.get_transient_for() !== null; })()")" = true ]
}
# (grep reads all of the list: one that stops early breaks the pipe under pipefail.)
has_title() { grep -qxF "$2" <<<"$(window_titles "$1")"; }
window_count() { window_titles "$1" | wc -l; }
windows_are() { [ "$(window_count "$1")" -eq "$2" ]; }

# Closes the recorder's window as a user would ($1: how, a command) and expects the program
# to end with status 0 and no sanitizer report.
close_and_expect_clean_exit() {
    "$@"
    for _ in $(seq 300); do kill -0 "$QUENLO_PID" 2>/dev/null || break; sleep 0.05; done
    ! kill -0 "$QUENLO_PID" 2>/dev/null || fail "the program did not end"
    local status=0
    wait "$QUENLO_PID" || status=$?
    ! grep -E 'Sanitizer|runtime error' "$WL_TMP/quenlo.err" >&2 || fail "sanitizer report"
    [ "$status" -eq 0 ] || fail "exit status $status"
}

# On GNOME: answers the desktop's screen-share dialog (centred on the 1920x1080 monitor) as
# a user would, once it is up: a click on the monitor's row, then on Share. Once gnome_test_hook
# has run, so that the clicks wait until the dialog has the focus (a loaded machine can take
# seconds to show it).
gnome_share() {
    [ -n "${GNOME_HOOKED:-}" ] || fail "gnome_share needs gnome_test_hook first"
    share_asks() { [ "$(focused)" = '"Screen Share"' ]; }
    wait_until 20 share_asks || fail "no screen-share dialog has the focus: $(focused)"
    sleep 0.5  # a user looks before clicking
    /usr/bin/python3 "$WL_BIN/mutter_keys.py" click 960 581
    sleep 0.3
    /usr/bin/python3 "$WL_BIN/mutter_keys.py" click 1171 428
}

# Types with a keyboard that joins the seat first (its first keys are otherwise lost).
type_text() { wtype -s 300 "$1"; }
press() { wtype -s 300 -k "$1"; }

# On sway: Space starts recording (the focus starts on 开始); sets T0 to when it began.
record_with_space() {
    press space
    wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "Space on 开始 did not start"
    T0=$(date +%s.%N)
}
# On sway: stops from the recorder's window, which may have lost the focus to another
# (Tab to 停止, Space); sets T1 to when.
stop_with_tab_space() {
    swaymsg -q "[pid=$QUENLO_PID] focus"
    press Tab
    press space
    T1=$(date +%s.%N)
}

# Frames of GIF $1: one line "count width height delays..." and each frame's colours at the
# points given as x,y after it, one line per frame.
gif_probe() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1])
points = [tuple(int(v) for v in p.split(",")) for p in sys.argv[2:]]
delays, rows = [], []
for i in range(im.n_frames):
    im.seek(i)
    delays.append(str(im.info.get("duration", 0) // 10))
    rgb = im.convert("RGB")
    rows.append(" ".join("%02X%02X%02X" % rgb.getpixel(p) for p in points))
print(im.n_frames, im.size[0], im.size[1], " ".join(delays))
print("\n".join(rows))
PY
}

# Checks GIF $1 recorded from $2 to $3 (date +%s.%N): 1920x1080 frames of 50 cs each (a
# late tick's picture held a multiple of 50 cs), about one period of 500 ms per 500 ms.
# Sets FRAMES.
expect_frames() {
    local w h delays expected periods
    read -r FRAMES w h delays < <(gif_probe "$1" | head -n 1)
    expected=$(awk -v a="$2" -v b="$3" 'BEGIN {printf "%d", (b - a) / 0.5}')
    [ "$w $h" = "${4:-1920 1080}" ] || fail "frames are ${w}x$h"
    periods=$(tr ' ' '\n' <<<"$delays" | awk '{s += $1} END {printf "%d", s / 50}')
    [ "$periods" -ge $((expected - 1)) ] && [ "$periods" -le $((expected + 1)) ] ||
        fail "$FRAMES frames of $periods periods for $expected periods"
    [ -z "$(tr ' ' '\n' <<<"$delays" | awk '$1 % 50 != 0 || $1 == 0')" ] || fail "delays: $delays"
}

# A window of two colours, $1 on the left and $2 on the right (RRGGBB), once it shows; its
# pid in COLOURS_PID.
show_colours() {
    "$WL_BIN/colour_window" "$1" "$2" >"$WL_TMP/colours-$1.log" 2>&1 &
    COLOURS_PID=$!
    QUENLO_PIDS+=("$COLOURS_PID")
    wait_until 10 has_title "$COLOURS_PID" "colours-$1" || fail "the window of $1 and $2 did not appear"
}

# Every frame of GIF $1 shows $2 (gif_probe's colours) at the points after it.
every_frame_shows() {
    local gif=$1 want=$2 seen i
    shift 2
    mapfile -t seen < <(gif_probe "$gif" "$@" | tail -n +2)
    for i in "${!seen[@]}"; do
        [ "${seen[$i]}" = "$want" ] || fail "frame $i shows ${seen[$i]}, not $want"
    done
}

# The program said nothing on stderr but the line about hotkeys and the lines matching the
# grep patterns given.
expect_quiet_stderr() {
    local allowed=(-e 'no global shortcuts portal') pattern
    for pattern in "$@"; do allowed+=(-e "$pattern"); done
    [ "$(grep '^quenlo:' "$WL_TMP/quenlo.err" | grep -cv "${allowed[@]}")" -eq 0 ] ||
        fail "stderr: $(cat "$WL_TMP/quenlo.err")"
}

# For each frame of GIF $1, the number of pixels of none of the colours after it (RRGGBB).
# With --except X,Y,W,H first, pixels inside that rectangle (the pointer's: see
# gnome_pointer_box) are not counted.
gif_foreign() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
from PIL import Image
args = sys.argv[1:]
box = None
if args[0] == "--except":
    box = [int(v) for v in args[1].split(",")]
    args = args[2:]
im = Image.open(args[0])
known = {tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in args[1:]}
def foreign(picture):
    return sum(n for n, c in picture.getcolors(1 << 24) if c not in known)
for i in range(im.n_frames):
    im.seek(i)
    rgb = im.convert("RGB")
    n = foreign(rgb)
    if box:
        x, y, w, h = box
        n -= foreign(rgb.crop((max(x, 0), max(y, 0), min(x + w, rgb.width), min(y + h, rgb.height))))
    print(n)
PY
}

# On GNOME, once gnome_test_hook has run: X,Y,W,H of where the pointer's sprite shows on
# the screen while the pointer stays where it is. The cast embeds the pointer, and whether
# the shell shows it at a given moment depends on which virtual input device it heard from
# last, so frames may or may not show it there.
gnome_pointer_box() {
    local box
    box=$(gnome_eval '(() => {
        const t = imports.gi.Meta.CursorTracker.get_for_display(global.display);
        const [x, y] = global.get_pointer(), [hx, hy] = t.get_hot(), s = t.get_sprite();
        return s ? [x - hx, y - hy, s.get_width(), s.get_height()].join(",") : "";
    })()')
    box=${box//\"/}
    [[ $box =~ ^-?[0-9]+,-?[0-9]+,([0-9]+),([0-9]+)$ ]] || fail "no pointer sprite: $box"
    # A pointer's sprite, not a window's worth of exemption.
    [ "${BASH_REMATCH[1]}" -le 128 ] && [ "${BASH_REMATCH[2]}" -le 128 ] ||
        fail "the pointer's sprite is ${BASH_REMATCH[1]}x${BASH_REMATCH[2]}"
    echo "$box"
}

# Waits up to $3 s until process $1 shows at least $2 windows.
wait_windows() {
    for _ in $(seq $(($3 * 20))); do
        [ "$(window_count "$1")" -ge "$2" ] && return 0
        sleep 0.05
    done
    return 1
}

# "warning" or "information", by the icon of the message box that has the focus (warning
# icons are yellow or orange, information icons blue), from a screenshot of the box.
message_kind() {
    if [ -z "${SWAYSOCK:-}" ]; then
        /usr/bin/python3 "$WL_BIN/gnome_shot.py" "$WL_TMP/message.png" || fail "no screenshot"
        icon_kind "$WL_TMP/message.png"
        return
    fi
    local rect
    rect=$(swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("focused"):
        r = n["rect"]
        print("%d,%d %dx%d" % (r["x"], r["y"], r["width"], r["height"]))
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))')
    [ -n "$rect" ] || fail "no window has the focus"
    grim -g "$rect" "$WL_TMP/message.png"
    icon_kind "$WL_TMP/message.png"
}
icon_kind() {
    /usr/bin/python3 - "$1" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
# The icon's side only: the focused button's frame is blue too.
im = im.crop((0, 0, im.size[0] // 5, im.size[1]))
colours = im.getcolors(1 << 24)
# Yellow (Qt's own icon) to orange (the icon theme's, on GNOME).
warm = sum(n for n, (r, g, b) in colours if r > 180 and b < 100 and r - b > 100)
blue = sum(n for n, (r, g, b) in colours if b > 150 and r < 120 and b - r > 80)
print("warning" if warm > 40 and warm > blue else "information" if blue > 40 else "unknown")
PY
}

# Answers the recorder's save dialog with path $1, then expects a message (on sway, of kind
# $2 when given: see message_kind) and closes it.
save_through_dialog() {
    wait_windows "$QUENLO_PID" 2 10 || fail "no save dialog appeared"
    sleep 0.5
    type_text "$1"
    press Return
    wait_until 10 test -s "$1" || fail "$1 was not written"
    sleep 0.5
    wait_windows "$QUENLO_PID" 2 10 || fail "no message after saving $1"
    sleep 0.3
    if [ -n "${2:-}" ]; then
        local kind
        kind=$(message_kind)
        [ "$kind" = "$2" ] || fail "the message after saving $1 is $kind, not $2"
    fi
    press Return
    for _ in $(seq 100); do [ "$(window_count "$QUENLO_PID")" -le 1 ] && return 0; sleep 0.05; done
    fail "the message did not close"
}
