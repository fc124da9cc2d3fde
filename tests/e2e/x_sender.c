/* Test-only: another X client on the recorder's display, doing what any client may do to a
 * window it does not own.
 *   x_sender destroy WINDOW         one synthetic DestroyNotify naming WINDOW (XSendEvent)
 *   x_sender unmap WINDOW           one synthetic UnmapNotify naming WINDOW
 *   x_sender reparent WINDOW        two synthetic ReparentNotify naming WINDOW, in one burst
 *   x_sender flood KIND WINDOW SEC [RATE]  for SEC seconds, RATE a second (0 or none: as fast
 *                                   as the server takes them):
 *     wmstate    WM_STATE property changes on WINDOW (Normal, as a window manager writes it)
 *     synthetic  synthetic Map/Unmap/Reparent/Destroy/PropertyNotify events sent to WINDOW
 *     message    ClientMessages of an unknown type sent to WINDOW
 * Prints the number of requests sent. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>

static xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* A structure event of type `type` naming `window`, sent to it with the synthetic bit. */
static void sendStructure(xcb_connection_t *c, xcb_window_t window, uint8_t type, xcb_atom_t wmState) {
    char event[32];
    memset(event, 0, sizeof event);
    event[0] = (char)type;
    if (type == XCB_PROPERTY_NOTIFY) {
        xcb_property_notify_event_t *e = (xcb_property_notify_event_t *)event;
        e->window = window;
        e->atom = wmState;
    } else {
        /* Destroy, Unmap, Map and Reparent all have event, window at the same place. */
        xcb_destroy_notify_event_t *e = (xcb_destroy_notify_event_t *)event;
        e->event = window;
        e->window = window;
    }
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE,
                   event);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: x_sender destroy|unmap|reparent WINDOW | flood KIND WINDOW SECONDS\n");
        return 2;
    }
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "x_sender: cannot open the display\n");
        return 1;
    }
    const int flood = strcmp(argv[1], "flood") == 0;
    if (flood && argc < 5) {
        return 2;
    }
    const xcb_window_t window = (xcb_window_t)strtoul(argv[flood ? 3 : 2], NULL, 0);
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    long sent = 0;
    if (strcmp(argv[1], "destroy") == 0) {
        sendStructure(c, window, XCB_DESTROY_NOTIFY, wmState);
        sent = 1;
    } else if (strcmp(argv[1], "unmap") == 0) {
        sendStructure(c, window, XCB_UNMAP_NOTIFY, wmState);
        sent = 1;
    } else if (strcmp(argv[1], "reparent") == 0) {
        /* Every client that watches WINDOW's structure hears them: its window manager too. */
        sendStructure(c, window, XCB_REPARENT_NOTIFY, wmState);
        sendStructure(c, window, XCB_REPARENT_NOTIFY, wmState);
        sent = 2;
    } else if (flood) {
        const char *kind = argv[2];
        const double start = now();
        const double until = start + atof(argv[4]);
        const double rate = argc > 5 ? atof(argv[5]) : 0;
        const xcb_atom_t noise = atom(c, "X_SENDER_NOISE");
        const uint8_t structures[] = {XCB_MAP_NOTIFY, XCB_UNMAP_NOTIFY, XCB_REPARENT_NOTIFY,
                                      XCB_DESTROY_NOTIFY, XCB_PROPERTY_NOTIFY};
        while (now() < until) {
            for (int i = 0; i < 1000; ++i, ++sent) {
                if (strcmp(kind, "wmstate") == 0) {
                    const uint32_t value[2] = {1, 0};
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2,
                                        value);
                } else if (strcmp(kind, "synthetic") == 0) {
                    sendStructure(c, window, structures[sent % 5], wmState);
                } else {
                    xcb_client_message_event_t e;
                    memset(&e, 0, sizeof e);
                    e.response_type = XCB_CLIENT_MESSAGE;
                    e.format = 32;
                    e.window = window;
                    e.type = noise;
                    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, (const char *)&e);
                }
            }
            /* Paced by the server: never more than a batch ahead of it. */
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
            if (rate > 0) {
                const double due = start + (double)sent / rate;
                const double wait = due - now();
                if (wait > 0) {
                    struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
                    nanosleep(&t, NULL);
                }
            }
        }
    } else {
        return 2;
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    printf("%ld\n", sent);
    xcb_disconnect(c);
    return 0;
}
