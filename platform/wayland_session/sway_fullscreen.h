// sway maps a new window under a fullscreen one on the same workspace, unseen and without the
// focus, and lets no client lift it (an activation only marks it urgent). Its IPC can: the
// one way for a dialog the user must answer to be seen there.
#pragma once

#include <QByteArray>
#include <vector>

namespace quenlo::waylandsession {

// The windows other than `ownPid`'s that cover the focused workspace full-screen, by sway's
// container ids, in the tree `getTree` (GET_TREE's JSON reply).
std::vector<long long> foreignFullscreens(const QByteArray& getTree, long long ownPid);

// Under sway (SWAYSOCK set): takes the fullscreen state from any other program's window on the
// focused workspace, so that the window mapped next is seen and gets the focus. Does nothing
// elsewhere, and gives up after a short wait if sway does not answer.
void leaveForeignFullscreen();

}  // namespace quenlo::waylandsession
