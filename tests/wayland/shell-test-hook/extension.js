// Test-only: unsafe mode, so that org.gnome.Shell.Eval answers the test bed's scripts, which
// use it to press what only a pointer can press (the top bar's stop-sharing indicator).
class Extension {
    enable() {
        global.context.unsafe_mode = true;
    }

    disable() {
        global.context.unsafe_mode = false;
    }
}

function init() {
    return new Extension();
}
