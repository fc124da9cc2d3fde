// Where the desktop actions are published: launchers and gapplication derive the object
// path from the app id, so any id the build may be given must map as they map it.
#include <gtest/gtest.h>

#include "app/desktop_actions.h"

namespace quenlo::app {
namespace {

TEST(DesktopActions, ObjectPathFollowsTheAppIdAsLaunchersDeriveIt) {
    EXPECT_EQ(objectPathFor(QStringLiteral("org.quenlo.Quenlo")),
              QStringLiteral("/org/quenlo/Quenlo"));
    // A dash is valid in a bus name but not in an object path.
    EXPECT_EQ(objectPathFor(QStringLiteral("org.example.my-quenlo")),
              QStringLiteral("/org/example/my_quenlo"));
}

}  // namespace
}  // namespace quenlo::app
