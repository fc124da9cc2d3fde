/*
 * Finds one screen of an X connection and decides whether its pixels can be read. The checks run
 * in order: the screen must exist, its root visual must be TrueColor or DirectColor, and its depth
 * must be stored in 16 or 32 bits. The first that fails writes its reason to the caller's string
 * and yields nothing; otherwise the result carries the masks, byte order and padding that pixel
 * conversion needs.
 */
#include "platform/x11/root_screen.h"

namespace quenlo::x11 {

namespace {

const char* visualClassName(std::uint8_t cls) {
    switch (cls) {
        case XCB_VISUAL_CLASS_STATIC_GRAY:
            return "StaticGray";
        case XCB_VISUAL_CLASS_GRAY_SCALE:
            return "GrayScale";
        case XCB_VISUAL_CLASS_STATIC_COLOR:
            return "StaticColor";
        case XCB_VISUAL_CLASS_PSEUDO_COLOR:
            return "PseudoColor";
        case XCB_VISUAL_CLASS_TRUE_COLOR:
            return "TrueColor";
        case XCB_VISUAL_CLASS_DIRECT_COLOR:
            return "DirectColor";
        default:
            return "unknown";
    }
}

// The screen names its root visual only by id, so the visuals of each allowed depth are searched
// for it; null when none matches.
const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                return v.data;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::optional<RootScreen> findRootScreen(xcb_connection_t* c, int number, std::string& problem) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_t* screen = nullptr;
    int i = 0;
    // Screens are known by their place in the list, counted from 0, so a negative or too large
    // number leaves the pointer null.
    for (auto it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it), ++i) {
        if (i == number) {
            screen = it.data;
        }
    }
    if (screen == nullptr) {
        problem = "the X server has no screen " + std::to_string(number);
        return std::nullopt;
    }
    const std::string name = "the X screen " + std::to_string(number);
    const xcb_visualtype_t* visual = rootVisual(screen);
    if (visual == nullptr || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                              visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)) {
        // 0xFF matches no visual class, so a visual that was not found is reported as "unknown".
        problem = name + " is " + std::to_string(screen->root_depth) + "-bit " +
                  visualClassName(visual != nullptr ? visual->_class : 0xFF) +
                  "; only TrueColor and DirectColor screens can be recorded";
        return std::nullopt;
    }
    RootScreen out;
    out.number = number;
    out.root = screen->root;
    out.depth = screen->root_depth;
    out.directColour = visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
    out.colormap = screen->default_colormap;
    out.format.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    out.format.redMask = visual->red_mask;
    out.format.greenMask = visual->green_mask;
    out.format.blueMask = visual->blue_mask;
    // Clears the struct's default of 32, which would otherwise pass the check below when the
    // server lists no format for this depth.
    out.format.bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            // Depth and storage size differ: a 24-bit depth is commonly kept in 32 bits per pixel,
            // and the latter sets the layout.
            out.format.bitsPerPixel = f.data->bits_per_pixel;
            out.format.scanlinePad = f.data->scanline_pad;
        }
    }
    if (out.format.bitsPerPixel != 16 && out.format.bitsPerPixel != 32) {
        problem = name + " stores its " + std::to_string(screen->root_depth) + "-bit pixels in " +
                  std::to_string(out.format.bitsPerPixel) +
                  " bits; only 16 and 32 bits per pixel can be recorded";
        return std::nullopt;
    }
    return out;
}

}  // namespace quenlo::x11
