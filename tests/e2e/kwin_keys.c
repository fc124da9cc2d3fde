/* Presses keys on a KWin session as its keyboard would, through KWin's fake-input
 * protocol (KWin must run with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Test-only.
 * Usage: kwin_keys KEY...   KEY: a Linux input key code (F2 = 60, F3 = 61, F4 = 62),
 * pressed and released; KEYCODE:MS holds it for MS milliseconds first. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

/* Filled in by global() while main waits in its first roundtrip; still NULL afterwards if no
   suitable global was announced. */
static struct org_kde_kwin_fake_input *fake;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
    (void)data;
    /* Key requests exist in this protocol only from version 4, so an older global is passed over.
       Binding at exactly 4 also works when the compositor announces a higher version. */
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

/* Has nothing to do, but libwayland aborts on an event whose listener entry is NULL. */
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

int main(int argc, char **argv) {
    struct wl_display *display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "kwin_keys: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    /* Blocks until the server has announced its current globals, so a NULL check is meaningful
       only after this. */
    wl_display_roundtrip(display);
    if (fake == NULL) {
        fprintf(stderr, "kwin_keys: the compositor offers no fake input (version 4)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "quenlo tests", "press keys");
    for (int i = 1; i < argc; ++i) {
        char *rest = NULL;
        /* Parsing stops at the first non-digit: "60:500" gives key 60 with rest at ":500", hence a
           500 ms hold; plain "60" leaves rest at the terminator and holds for 0. */
        const uint32_t key = (uint32_t)strtoul(argv[i], &rest, 10);
        const long hold_ms = *rest == ':' ? strtol(rest + 1, NULL, 10) : 0;
        org_kde_kwin_fake_input_keyboard_key(fake, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        /* Requests are buffered; this sends the press and waits until the server has handled it,
           so the hold starts afterwards. */
        wl_display_roundtrip(display);
        /* Holds in 10 ms steps, rounded up: 25 takes three. The roundtrips add to that. */
        for (long waited = 0; waited < hold_ms; waited += 10) {
            const struct timespec tick = {0, 10 * 1000 * 1000};
            nanosleep(&tick, NULL);
            wl_display_roundtrip(display);
        }
        org_kde_kwin_fake_input_keyboard_key(fake, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(display);
    }
    org_kde_kwin_fake_input_destroy(fake);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
