/*
 * Connects as a short-lived client, has the compositor announce its globals in one roundtrip and
 * looks for a decoration manager by name, binding nothing.
 */
#include "platform/wayland/decorations.h"

#include <wayland-client.h>

#include <cstring>
#include <memory>

namespace quenlo::wayland {

namespace {

struct DisplayClose {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
};
struct RegistryDestroy {
    void operator()(wl_registry* r) const { wl_registry_destroy(r); }
};

void onGlobal(void* data, wl_registry* /*registry*/, std::uint32_t /*name*/, const char* interface,
              std::uint32_t /*version*/) {
    // Either name is enough; other globals leave the flag alone, so their order does not matter.
    if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0 ||
        std::strcmp(interface, "org_kde_kwin_server_decoration_manager") == 0) {
        *static_cast<bool*>(data) = true;
    }
}

// libwayland aborts on an event with a null handler, so this one must exist.
void onGlobalRemove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener LISTENER{onGlobal, onGlobalRemove};

}  // namespace

bool compositorDecoratesWindows(const std::string& socketPath) {
    const std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(socketPath.c_str()));
    if (!display) {
        return false;
    }
    // Declared after the display so that it is destroyed before the disconnect.
    const std::unique_ptr<wl_registry, RegistryDestroy> registry(
        wl_display_get_registry(display.get()));
    // Set by onGlobal() during the roundtrip, which returns only after the globals already
    // announced were handled.
    bool offered = false;
    if (!registry || wl_registry_add_listener(registry.get(), &LISTENER, &offered) != 0 ||
        wl_display_roundtrip(display.get()) < 0) {
        return false;
    }
    return offered;
}

}  // namespace quenlo::wayland
