// The triggers the portal is asked for: the key and modifier flags that registerKey
// takes, in the portal's spelling. A wrong one binds another key than the user expects.
#include <gtest/gtest.h>

#include <string>

#include "platform/portal/global_shortcuts.h"

namespace quenlo::portal {
namespace {

TEST(GlobalShortcutsTrigger, SpellsKeysAndModifiersAsThePortalDoes) {
    struct Case {
        std::uint32_t modifiers;
        std::uint32_t key;
        std::string trigger;
    };
    const Case cases[] = {
        {0, 113, "F2"},
        {0, 114, "F3"},
        {0, 115, "F4"},
        {0, 112, "F1"},
        {0, 135, "F24"},
        {0x2, 113, "CTRL+F2"},
        {0x1 | 0x4, 114, "ALT+SHIFT+F3"},
        {0x1 | 0x2 | 0x4 | 0x8, 115, "CTRL+ALT+SHIFT+LOGO+F4"},
        // Not function keys, or unknown flags: nothing to ask for.
        {0, 111, ""},
        {0, 136, ""},
        {0, 0x41, ""},
        {0x10, 113, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(triggerFor(c.modifiers, c.key), c.trigger)
            << "modifiers " << c.modifiers << ", key " << c.key;
    }
}

}  // namespace
}  // namespace quenlo::portal
