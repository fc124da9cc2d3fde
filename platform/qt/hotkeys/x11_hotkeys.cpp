/*
 * Turns function keys into passive X key grabs and hands each matching press to a callback through
 * the event loop. Registering a key reads the server's keyboard maps, translates the home
 * platform's modifiers and key into X terms, expands them over root windows and lock states, and
 * keeps the registration only once the server has accepted the grabs. The event filter matches key
 * events against those registrations, and a keyboard map change makes it recompute them and move
 * the grabs. Both sides depend on lockMask_: grabs are multiplied by it and presses are stripped
 * of it, so it has to be set before grabs are built.
 */
#include "platform/qt/hotkeys/x11_hotkeys.h"

#include "platform/complain.h"
#include "platform/x11/xcb_reply.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>

// xcb/xkb.h names a struct member `explicit`, which C++ reserves.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
// Holds for the one include below; without the #undef after it, the constructors declared explicit
// further down would break.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace quenlo::qt {
namespace {

template <class T>
using XcbPtr = x11::Reply<T>;

constexpr std::uint32_t KEY_F1 = 112;  // the home platform's code of F1; F24 is 135
constexpr std::uint32_t KEY_F24 = 135;
// These are the home platform's flags, not X modifier bits; Keyboard::xModifiers translates them.
constexpr std::uint32_t MOD_ALT = 0x1;
constexpr std::uint32_t MOD_CONTROL = 0x2;
constexpr std::uint32_t MOD_SHIFT = 0x4;
constexpr std::uint32_t MOD_WIN = 0x8;
constexpr std::uint32_t KNOWN_MODS = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
// The core protocol's BadAccess, the answer to a key grab when another client already holds that
// combination.
constexpr std::uint8_t X_BAD_ACCESS = 10;

// Asked for at each use instead of stored, so callers get null once the application is gone, and
// also when Qt runs on something other than X11. The connection belongs to Qt and must not be
// closed here.
xcb_connection_t* xcbConnection() {
    if (qGuiApp == nullptr) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

using quenlo::platform::complain;

// The keyboard and modifier maps as the server has them now.
class Keyboard {
  public:
    // Both requests go out before either reply is awaited, which saves a round trip. A failed
    // request leaves its pointer empty, which valid() reports.
    explicit Keyboard(xcb_connection_t* conn) {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        min_ = setup->min_keycode;
        // With the usual keycodes 8 to 255 this is 248, which still fits in eight bits.
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        const auto keys = xcb_get_keyboard_mapping(conn, min_, count);
        const auto mods = xcb_get_modifier_mapping(conn);
        keys_.reset(xcb_get_keyboard_mapping_reply(conn, keys, nullptr));
        mods_.reset(xcb_get_modifier_mapping_reply(conn, mods, nullptr));
    }

    // Must hold before the lookups below are called, since they dereference the replies unchecked.
    [[nodiscard]] bool valid() const { return keys_ && mods_; }

    // Keycodes giving `keysym` with no modifier (first column): those are what a grab with
    // no Shift must name.
    [[nodiscard]] std::vector<std::uint8_t> keycodesOf(xcb_keysym_t keysym) const {
        std::vector<std::uint8_t> found;
        const int perKey = keys_->keysyms_per_keycode;
        const int total = xcb_get_keyboard_mapping_keysyms_length(keys_.get());
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys_.get());
        // The table is flat, with perKey keysyms for each keycode starting at min_. With min_ 8
        // and perKey 7, index 14 belongs to keycode 8 + 14 / 7 = 10. A perKey of 0 would never
        // advance i, hence the test for it.
        for (int i = 0; perKey > 0 && i + perKey <= total; i += perKey) {
            if (syms[i] == keysym) {
                found.push_back(static_cast<std::uint8_t>(min_ + i / perKey));
            }
        }
        return found;
    }

    // The modifier bits any of `keysyms` is bound to (e.g. NumLock: Mod2 on most set-ups).
    [[nodiscard]] std::uint16_t maskOf(std::initializer_list<xcb_keysym_t> keysyms) const {
        const int perMod = mods_->keycodes_per_modifier;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods_.get());
        const int perKey = keys_->keysyms_per_keycode;
        const int total = xcb_get_keyboard_mapping_keysyms_length(keys_.get());
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keys_.get());
        std::uint16_t mask = 0;
        // The map has eight rows of perMod keycodes, in the order Shift, Lock, Control, Mod1 to
        // Mod5, so the row number is the bit number. A NumLock key listed in row 4 gives 1 << 4 =
        // 0x10, which is Mod2.
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < perMod; ++k) {
                const int code = codes[mod * perMod + k];
                const int first = (code - min_) * perKey;
                // Code 0 marks an unused slot in a row; the range tests keep the index inside the
                // keysym table.
                if (code == 0 || first < 0 || first + perKey > total) {
                    continue;
                }
                // Looks at every column, unlike keycodesOf, because a modifier keysym may sit in a
                // shifted position of its key.
                for (int c = 0; c < perKey; ++c) {
                    if (std::find(keysyms.begin(), keysyms.end(), syms[first + c]) !=
                        keysyms.end()) {
                        mask = static_cast<std::uint16_t>(mask | (1U << mod));
                    }
                }
            }
        }
        return mask;
    }

    // Bits that are latched states rather than held keys: presses must fire whatever they are.
    [[nodiscard]] std::uint16_t lockMask() const {
        // CapsLock has a fixed bit in the core protocol, while NumLock and ScrollLock are bound to
        // whichever bit the map says, or to none, which adds 0.
        return static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | maskOf({XK_Num_Lock}) |
                                          maskOf({XK_Scroll_Lock}));
    }

    // Shift and Control have fixed X bits; Alt and Win depend on the map. Home flags 0x3 (Alt and
    // Control) become 0x8 | 0x4 = 0xC when Alt is on Mod1.
    [[nodiscard]] std::uint16_t xModifiers(std::uint32_t home) const {
        std::uint16_t mask = 0;
        if ((home & MOD_SHIFT) != 0) {
            mask |= XCB_MOD_MASK_SHIFT;
        }
        if ((home & MOD_CONTROL) != 0) {
            mask |= XCB_MOD_MASK_CONTROL;
        }
        if ((home & MOD_ALT) != 0) {
            // Falls back to the conventional Mod1 when no Alt key is bound. Adding 0 instead would
            // grab the key without Alt, a different hotkey from the one asked for.
            const std::uint16_t alt = maskOf({XK_Alt_L, XK_Alt_R});
            mask =
                static_cast<std::uint16_t>(mask | (alt != 0 ? alt : std::uint16_t{XCB_MOD_MASK_1}));
        }
        if ((home & MOD_WIN) != 0) {
            // The same fallback for Win, with Mod4 as the conventional bit.
            const std::uint16_t super = maskOf({XK_Super_L, XK_Super_R});
            mask = static_cast<std::uint16_t>(mask |
                                              (super != 0 ? super : std::uint16_t{XCB_MOD_MASK_4}));
        }
        return mask;
    }

  private:
    xcb_keycode_t min_ = 0;
    XcbPtr<xcb_get_keyboard_mapping_reply_t> keys_;
    XcbPtr<xcb_get_modifier_mapping_reply_t> mods_;
};

// Every combination of the bits of `mask`, 0 included.
std::vector<std::uint16_t> subsetsOf(std::uint16_t mask) {
    std::vector<std::uint16_t> subsets;
    std::uint16_t sub = mask;
    // Subtracting 1 and masking steps down through the subsets: 0x12 gives 0x12, 0x10, 0x02, 0.
    // The exit comes before the subtraction because 0 - 1 would wrap round to the full mask and
    // start again.
    while (true) {
        subsets.push_back(sub);
        if (sub == 0) {
            break;
        }
        sub = static_cast<std::uint16_t>((sub - 1) & mask);
    }
    return subsets;
}

}  // namespace

X11Hotkeys::X11Hotkeys(platform::HotkeyDelivery deliver, OffReport reportOff)
    : deliver_(std::move(deliver)), reportOff_(std::move(reportOff)) {
    xcb_connection_t* conn = xcbConnection();
    // With no X11 connection no filter is installed and roots_ stays empty; registerKey then
    // reports each key as off.
    if (conn == nullptr) {
        return;
    }
    // One root window per X screen; a grab on one root does not cover the others.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem > 0;
         xcb_screen_next(&it)) {
        roots_.push_back(it.data->root);
    }
    // This reply is cached by the connection and must not be freed, so it is not put in an XcbPtr.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(conn, &xcb_xkb_id);
    if (xkb != nullptr && xkb->present != 0) {
        // The XKB version has to be negotiated before other XKB requests, so this precedes the
        // per-client flags.
        XcbPtr<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
            nullptr));
        haveXkb_ = use && use->supported != 0;
        // XKB events share this one event code; their second byte tells them apart.
        xkbFirstEvent_ = xkb->first_event;
    }
    bool detectable = false;
    if (haveXkb_) {
        // Without this a held key arrives as release/press pairs that look like new presses.
        const auto flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
            conn, xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
            nullptr));
        detectable = flags && (flags->value & flag) != 0;
    }
    // Also reached without XKB. The release half of each repeat then clears Registration::down, so
    // that flag cannot filter repeats out.
    if (!detectable) {
        complain("the X server reports held keys as new presses; a held hotkey may repeat");
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11Hotkeys::~X11Hotkeys() {
    // After the application is gone its connection is closed, and with it every grab.
    if (xcbConnection() != nullptr) {
        for (const Registration& r : registrations_) {
            ungrabAll(r.held);
        }
        // Ungrab requests are only buffered until a flush. Qt's connection may outlive this
        // object, so the server would not drop the grabs by itself at this point.
        xcb_flush(xcbConnection());
    }
    // ~QAbstractNativeEventFilter removes the filter from the application.
}

// Returns the new id, or 0 on failure. Nothing is added to registrations_ and no id is used up
// until the grabs are held.
std::int32_t X11Hotkeys::registerKey(std::uint64_t /*window*/, std::uint64_t label,
                                     std::uint32_t modifiers, std::uint32_t key) {
    // Grabs on the root window deliver whichever window has the focus, ours hidden or not,
    // so the window handle is not needed.
    if (key < KEY_F1 || key > KEY_F24) {
        complain("key code " + std::to_string(key) + " cannot be a hotkey; it is off");
        return 0;
    }
    // Appended, not "F" + ...: GCC 12 warns falsely (-Wrestrict) on that form.
    std::string name = "F";
    // Code 113 gives 113 - 112 + 1 = 2, so "F2".
    name += std::to_string(key - KEY_F1 + 1);
    // xModifiers ignores flags it does not know, so letting them through would grab a different
    // combination from the one requested.
    if ((modifiers & ~KNOWN_MODS) != 0) {
        tellOff(name, Off::Other, name + " has unknown modifier flags; that hotkey is off");
        return 0;
    }
    xcb_connection_t* conn = xcbConnection();
    if (conn == nullptr) {
        tellOff(name, Off::Other, "global hotkeys need an X11 session; " + name + " is off");
        return 0;
    }
    // X numbers the function keysyms consecutively, so code 121 gives XK_F1 + 9, which is XK_F10.
    const auto keysym = static_cast<std::uint32_t>(XK_F1 + (key - KEY_F1));
    // The server would not report this case: a client may grab its own combination again without
    // an error. The event filter stops at the first match, so a second registration would stay
    // silent.
    for (const Registration& r : registrations_) {
        if (r.keysym == keysym && r.modifiers == modifiers) {
            tellOff(name, Off::Other,
                    name + " is already a hotkey of this program; the second one is off");
            return 0;
        }
    }
    Registration r;
    r.id = nextId_;
    r.label = label;
    r.name = name;
    r.keysym = keysym;
    r.modifiers = modifiers;
    const Keyboard keyboard(conn);
    if (!keyboard.valid()) {
        tellOff(name, Off::Other, "cannot read the keyboard map; " + name + " is off");
        return 0;
    }
    // Set before grabsFor, which reads it to build the lock variants.
    lockMask_ = keyboard.lockMask();
    r.xModifiers = keyboard.xModifiers(modifiers);
    r.keycodes = keyboard.keycodesOf(keysym);
    if (r.keycodes.empty()) {
        tellOff(name, Off::Other, name + " is not on the keyboard; that hotkey is off");
        return 0;
    }
    const std::vector<Grab> wanted = grabsFor(r.keycodes, r.xModifiers);
    if (const std::uint8_t error = grabAll(wanted); error != 0) {
        // A half-held key would fire only with some lock states; give up all of it.
        ungrabAll(wanted);
        tellGrabFailed(name, error);
        return 0;
    }
    // Kept in grabsFor's sorted order, which the set differences in refreshAfterMappingChange rely
    // on.
    r.held = wanted;
    ++nextId_;
    registrations_.push_back(std::move(r));
    return registrations_.back().id;
}

void X11Hotkeys::tellOff(const std::string& name, Off why, const std::string& line) {
    complain(line);
    if (reportOff_) {
        reportOff_(name, why);
    }
}

void X11Hotkeys::tellGrabFailed(const std::string& name, std::uint8_t error) {
    // BadAccess alone is ambiguous between another client's grab and a server that refuses them
    // all, so the probe runs just for that code.
    if (error != X_BAD_ACCESS) {
        tellOff(name, Off::Other,
                name + " could not be grabbed (X error " + std::to_string(error) +
                    "); that hotkey is off");
    } else if (serverRefusesGrabs()) {
        // BadAccess then says nothing about other programs.
        tellOff(name, Off::Refused,
                name +
                    " cannot be grabbed: the X server refuses key grabs to this program (an "
                    "untrusted connection, as plain ssh -X makes); that hotkey is off");
    } else {
        tellOff(name, Off::Taken,
                name + " is already taken by another program; that hotkey is off");
    }
}

bool X11Hotkeys::serverRefusesGrabs() {
    xcb_connection_t* conn = xcbConnection();
    // Without a connection or a root nothing is cached, so a later call can still probe; the
    // answer meanwhile is false.
    if (!refusesGrabs_ && conn != nullptr && !roots_.empty()) {
        // The highest keycode with every modifier but the locks: no program holds that.
        const xcb_keycode_t code = xcb_get_setup(conn)->max_keycode;
        const auto mods =
            static_cast<std::uint16_t>(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                       XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5);
        const XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            conn, xcb_grab_key_checked(conn, 0, roots_.front(), mods, code, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC)));
        // The probe succeeded and now holds the key, so it is given back at once.
        if (!error) {
            xcb_ungrab_key(conn, code, roots_.front(), mods);
        }
        refusesGrabs_ = error && error->error_code == X_BAD_ACCESS;
    }
    return refusesGrabs_.value_or(false);
}

std::vector<X11Hotkeys::Grab> X11Hotkeys::grabsFor(const std::vector<std::uint8_t>& keycodes,
                                                   std::uint16_t modifiers) const {
    std::vector<Grab> grabs;
    for (const std::uint32_t root : roots_) {
        for (const std::uint8_t code : keycodes) {
            // A grab matches one exact modifier state, so without these variants the hotkey would
            // be dead while CapsLock is on. A lock mask of 0x12 makes four grabs per keycode and
            // root. Bits already in the modifiers are left out, as they would produce duplicates.
            for (const std::uint16_t lock :
                 subsetsOf(static_cast<std::uint16_t>(lockMask_ & ~modifiers))) {
                grabs.push_back({root, code, static_cast<std::uint16_t>(modifiers | lock)});
            }
        }
    }
    std::sort(grabs.begin(), grabs.end());
    return grabs;
}

// Sends all the requests first and collects the answers afterwards, instead of waiting for each in
// turn. An empty list returns 0.
std::uint8_t X11Hotkeys::grabAll(const std::vector<Grab>& grabs) {
    xcb_connection_t* conn = xcbConnection();
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(grabs.size());
    for (const Grab& g : grabs) {
        // Checked: Qt's Xlib error handler would swallow an unchecked BadAccess.
        cookies.push_back(xcb_grab_key_checked(conn, 0, g.root, g.modifiers, g.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::uint8_t failure = 0;
    // Goes on after the first failure so that each cookie's error is collected; the first code is
    // the one returned.
    for (const xcb_void_cookie_t cookie : cookies) {
        const XcbPtr<xcb_generic_error_t> error(xcb_request_check(conn, cookie));
        if (error && failure == 0) {
            failure = error->error_code;
        }
    }
    return failure;
}

// Only queues the requests, and needs a live connection; a caller that wants them to take effect
// promptly must flush.
void X11Hotkeys::ungrabAll(const std::vector<Grab>& grabs) {
    // Ungrabbing a combination another client holds is a no-op, so this is safe after a
    // partial failure.
    xcb_connection_t* conn = xcbConnection();
    for (const Grab& g : grabs) {
        xcb_ungrab_key(conn, g.keycode, g.root, g.modifiers);
    }
}

void X11Hotkeys::refreshAfterMappingChange() {
    xcb_connection_t* conn = xcbConnection();
    if (conn == nullptr || registrations_.empty()) {
        return;
    }
    const Keyboard keyboard(conn);
    if (!keyboard.valid()) {
        return;  // keep the grabs as they are; the next notification tries again
    }
    lockMask_ = keyboard.lockMask();
    // Only grabs that change are touched, so keys that did not move never stop firing.
    // All releases go first: two keys may swap keycodes.
    std::vector<std::vector<Grab>> wanted;
    for (Registration& r : registrations_) {
        r.xModifiers = keyboard.xModifiers(r.modifiers);
        std::vector<std::uint8_t> codes = keyboard.keycodesOf(r.keysym);
        // The release of a key held during the change may no longer match the new keycodes. Left
        // set, down would swallow the next real press as a repeat.
        if (codes != r.keycodes) {
            r.down = false;
        }
        r.keycodes = std::move(codes);
        wanted.push_back(grabsFor(r.keycodes, r.xModifiers));
        // If grabs on keycodes 67 and 68 are held and 68 and 69 are wanted, this pass releases 67
        // and the second pass grabs 69. A keysym that has left the keyboard wants nothing, so all
        // its grabs go.
        std::vector<Grab> release;
        std::set_difference(r.held.begin(), r.held.end(), wanted.back().begin(),
                            wanted.back().end(), std::back_inserter(release));
        ungrabAll(release);
    }
    for (std::size_t i = 0; i < registrations_.size(); ++i) {
        Registration& r = registrations_[i];
        std::vector<Grab> acquire;
        std::set_difference(wanted[i].begin(), wanted[i].end(), r.held.begin(), r.held.end(),
                            std::back_inserter(acquire));
        // The registration stays, but without keycodes no press matches it. As held is empty, the
        // next map change tries its whole set again.
        if (const std::uint8_t error = grabAll(acquire); error != 0) {
            ungrabAll(wanted[i]);
            r.held.clear();
            r.keycodes.clear();
            tellGrabFailed(r.name, error);
        } else {
            r.held = std::move(wanted[i]);
        }
    }
    xcb_flush(conn);
}

// Returning true makes Qt drop the event; false lets it go on to normal handling.
bool X11Hotkeys::nativeEventFilter(const QByteArray& eventType, void* message,
                                   qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before comparing
    // types.
    const auto type = static_cast<std::uint8_t>(event->response_type & 0x7f);
    if (type == XCB_KEY_PRESS) {
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        // Keeps the eight modifier bits, dropping pointer buttons and the keyboard group, then
        // removes the locks. Control with NumLock on Mod2 arrives as 0x14 and becomes 0x04 when
        // lockMask_ is 0x12.
        const auto held = static_cast<std::uint16_t>(press->state & 0xff & ~lockMask_);
        // Grabbed presses are reported on a root window; others are ordinary typing and belong to
        // Qt.
        if (std::find(roots_.begin(), roots_.end(), press->event) == roots_.end()) {
            return false;
        }
        for (Registration& r : registrations_) {
            if (r.xModifiers != held || std::find(r.keycodes.begin(), r.keycodes.end(),
                                                  press->detail) == r.keycodes.end()) {
                continue;
            }
            if (r.down) {
                return true;  // auto-repeat of a held key: one command per physical press
            }
            // The queued call below copies label and id instead of referring to r, which moves if
            // registrations_ grows before the call runs.
            r.down = true;
            // Queued to the event loop: a command then runs on its own, never inside Qt's
            // event filtering.
            QMetaObject::invokeMethod(
                &queue_, [this, label = r.label, id = r.id] { deliver_(label, id); },
                Qt::QueuedConnection);
            return true;
        }
        return false;
    }
    if (type == XCB_KEY_RELEASE) {
        // Matched by key alone: the modifiers may have changed while the key was held.
        const auto* release = static_cast<const xcb_key_release_event_t*>(message);
        // Takes only the release that ends a press delivered here; other releases pass on to Qt.
        for (Registration& r : registrations_) {
            if (r.down && std::find(r.keycodes.begin(), r.keycodes.end(), release->detail) !=
                              r.keycodes.end()) {
                r.down = false;
                return true;
            }
        }
        return false;
    }
    // Keyboard map changes move keysyms between keycodes; Qt needs these events too.
    if (type == XCB_MAPPING_NOTIFY) {
        const auto* mapping = static_cast<const xcb_mapping_notify_event_t*>(message);
        // Remapped pointer buttons do not affect keycodes or modifiers.
        if (mapping->request != XCB_MAPPING_POINTER) {
            refreshAfterMappingChange();
        }
    } else if (haveXkb_ && type == xkbFirstEvent_) {
        // Byte 1 of an XKB event holds its subtype. A new keyboard can bring other keycodes, so it
        // is treated like a changed map.
        const std::uint8_t xkbType = static_cast<const std::uint8_t*>(message)[1];
        if (xkbType == XCB_XKB_MAP_NOTIFY || xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY) {
            refreshAfterMappingChange();
        }
    }
    return false;
}

}  // namespace quenlo::qt
