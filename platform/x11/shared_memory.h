// Whether the X server provably shares memory with us, and segments it can write
// snapshots into. Decided once per connection (and again when the screen's size
// changes), never on every snapshot.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <memory>

#include "platform/x11/root_screen.h"
#include "platform/x11/segment_ring.h"

namespace quenlo::x11 {

enum class SharedMemory {
    None,       // plain GetImage: a remote server, or one we cannot prove shares our memory
    FdPassing,  // MIT-SHM 1.2: the server maps a file we pass; it cannot name other memory
    SysV,       // a SysV id, after the server has shown it sees our segment under that id
};

// `allowFdPassing` false tries only the SysV attach (for tests of that path).
SharedMemory chooseSharedMemory(xcb_connection_t* c, const RootScreen& screen,
                                bool allowFdPassing = true);

// True when the server offers MIT-SHM 1.2 on a local socket but an attach by file descriptor
// fails: a relay between us (socat, ssh Unix-socket forwarding) drops the descriptors.
// Qt's own painting then waits for ever on a descriptor in a reply, so it must not use it.
bool fdPassingRefused(xcb_connection_t* c);

// A new segment of `bytes`, attached on the server; nothing when that fails.
std::unique_ptr<Segment> attachSegment(xcb_connection_t* c, SharedMemory kind, std::size_t bytes);

}  // namespace quenlo::x11
