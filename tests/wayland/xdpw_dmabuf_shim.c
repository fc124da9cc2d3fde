/* Test-only, never installed or shipped. Loaded with LD_PRELOAD into Debian 12's
 * xdg-desktop-portal-wlr 0.7.0 alone: that version refuses to start a cast unless the
 * compositor's screencopy offers a DMA-BUF format, which a compositor without a GPU never
 * does. After each screencopy "buffer" event this delivers a made-up "linux_dmabuf" event;
 * the compositor has no dmabuf global, so the portal still negotiates shared memory and the
 * pictures are the compositor's real ones. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

/* zwlr_screencopy_frame_v1's events, in protocol order (version 3). */
struct frame_listener {
    void (*buffer)(void *data, void *frame, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t stride);
    void (*flags)(void *data, void *frame, uint32_t flags);
    void (*ready)(void *data, void *frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
    void (*failed)(void *data, void *frame);
    void (*damage)(void *data, void *frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    void (*linux_dmabuf)(void *data, void *frame, uint32_t format, uint32_t width,
                         uint32_t height);
    void (*buffer_done)(void *data, void *frame);
};

static const struct frame_listener *original;
static struct frame_listener wrapped;

/* wl_shm's two special codes; the others equal the DRM fourcc already. */
static uint32_t drm_format(uint32_t shm_format) {
    if (shm_format == 0) return 0x34325241; /* AR24 */
    if (shm_format == 1) return 0x34325258; /* XR24 */
    return shm_format;
}

static void on_buffer(void *data, void *frame, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t stride) {
    original->buffer(data, frame, format, width, height, stride);
    if (original->linux_dmabuf != NULL) {
        original->linux_dmabuf(data, frame, drm_format(format), width, height);
    }
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
    static int (*real)(struct wl_proxy *, void (**)(void), void *);
    if (real == NULL) {
        real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(
            RTLD_NEXT, "wl_proxy_add_listener");
    }
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        original = (const struct frame_listener *)(const void *)implementation;
        wrapped = *original;
        wrapped.buffer = on_buffer;
        return real(proxy, (void (**)(void))(void *)&wrapped, data);
    }
    return real(proxy, implementation, data);
}
