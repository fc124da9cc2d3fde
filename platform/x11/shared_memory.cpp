/*
 * Finds out whether snapshots can travel through memory shared with the X server, and creates the
 * segments for it. chooseSharedMemory first asks what the server offers on this connection, then
 * tries the real thing: a throwaway attach by file descriptor or, failing that, a SysV segment
 * whose contents the server must echo back. Its answer is the kind that attachSegment takes.
 * Attaches are sent checked and waited for, so these calls block on round trips.
 */
#include "platform/x11/shared_memory.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/x11/xcb_reply.h"

namespace quenlo::x11 {

namespace {

// Shared memory needs a server on this machine: a Unix-domain socket.
bool connectedLocally(xcb_connection_t* c) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    return addr.ss_family == AF_UNIX;
}

// Blocks until the server has dealt with the request. Takes only cookies of _checked requests: for
// others the error goes to the event queue instead.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    const Reply<xcb_generic_error_t> err(xcb_request_check(c, cookie));
    return !err;
}

std::unique_ptr<Segment> attachFd(xcb_connection_t* c, std::size_t bytes) {
    const int fd = memfd_create("quenlo-snapshot", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    void* address = MAP_FAILED;
    // A fresh memfd is empty; without a size, touching the mapping would raise SIGBUS.
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (address == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    // From here the Segment owns the mapping, so the failure return below unmaps it.
    auto segment =
        std::make_unique<Segment>(Segment::Kind::Mapped, xcb_generate_id(c), address, bytes);
    // xcb closes the descriptor once it is sent; our mapping stays.
    if (!succeeded(c, xcb_shm_attach_fd_checked(c, segment->id, fd, 0))) {
        return nullptr;
    }
    return segment;
}

// Read-only attaches let the server read the segment, never write it.
std::unique_ptr<Segment> attachSysV(xcb_connection_t* c, std::size_t bytes, bool readOnly) {
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) {
        return nullptr;
    }
    void* address = shmat(shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        shmctl(shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    auto segment =
        std::make_unique<Segment>(Segment::Kind::SysV, xcb_generate_id(c), address, bytes);
    // The check waits for the server's answer, so its attach is over before the id is marked for
    // removal.
    const bool attached =
        succeeded(c, xcb_shm_attach_checked(c, segment->id, static_cast<std::uint32_t>(shmid),
                                            readOnly ? 1 : 0));
    // Marked for removal at once: it goes with the last detach, even after a crash.
    shmctl(shmid, IPC_RMID, nullptr);
    if (!attached) {
        return nullptr;
    }
    return segment;
}

// A server in another IPC namespace (trusted ssh forwarding) accepts a SysV id and
// attaches whatever segment that id names on its side. Prove that it sees ours: it
// reads a random pattern from our segment (attached read-only, so a foreign segment is
// never written) into a pixmap, and we read the pixmap back by plain GetImage.
bool serverSeesOurSysVMemory(xcb_connection_t* c, const RootScreen& screen) {
    constexpr std::uint16_t kWidth = 64;
    const PixelFormat& f = screen.format;
    const std::size_t bytes = f.strideBytes(kWidth);
    std::unique_ptr<Segment> segment = attachSysV(c, bytes, true);
    if (!segment) {
        return false;
    }
    // Bits outside the channel masks are padding that need not survive the trip through the
    // pixmap, so the comparison leaves them out: with masks covering 0x00FFFFFF, the top byte may
    // differ.
    const std::uint32_t used = f.redMask | f.greenMask | f.blueMask;
    std::random_device random;
    auto* pattern = static_cast<std::uint8_t*>(segment->address);
    for (std::size_t i = 0; i < bytes; ++i) {
        pattern[i] = static_cast<std::uint8_t>(random());
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_pixmap(c, screen.depth, pixmap, screen.root, kWidth, 1);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const bool put = succeeded(
        c, xcb_shm_put_image_checked(c, pixmap, gc, kWidth, 1, 0, 0, kWidth, 1, 0, 0, screen.depth,
                                     XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment->id, 0));
    bool same = false;
    if (put) {
        const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, kWidth, 1, ~0U), nullptr));
        // A shorter reply would be read past its end below, so it counts as no proof.
        if (image && static_cast<std::size_t>(xcb_get_image_data_length(image.get())) >= bytes) {
            const std::uint8_t* back = xcb_get_image_data(image.get());
            same = true;
            const int step = f.bitsPerPixel / 8;
            for (int x = 0; x < kWidth && same; ++x) {
                std::uint32_t a = 0;
                std::uint32_t b = 0;
                for (int k = 0; k < step; ++k) {
                    // Gathers from the most significant byte down. With four bytes 11 22 33 44,
                    // least significant first, k = 0 picks byte 3 and the word becomes 0x44332211.
                    const int byte = f.msbFirst ? k : step - 1 - k;
                    a = (a << 8U) | pattern[x * step + byte];
                    b = (b << 8U) | back[x * step + byte];
                }
                same = ((a ^ b) & used) == 0;
            }
        }
    }
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    // This segment never enters a ring, so its server side has to be let go here; no reply is
    // awaited, hence the flush.
    xcb_shm_detach(c, segment->id);
    xcb_flush(c);
    return same;
}

enum class Offer { None, SysVOnly, FdPassing };

Offer sharedMemoryOffered(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    // The order counts: asking the version of an absent extension would make xcb shut the
    // connection down.
    if (ext == nullptr || ext->present == 0 || !connectedLocally(c)) {
        return Offer::None;
    }
    const Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version) {
        return Offer::None;
    }
    // 1.1 gives SysVOnly; 1.2 and 2.0 give FdPassing.
    const bool fdPassing =
        version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2);
    return fdPassing ? Offer::FdPassing : Offer::SysVOnly;
}

bool fdAttachWorks(xcb_connection_t* c) {
    std::unique_ptr<Segment> probe = attachFd(c, 4096);
    if (!probe) {
        return false;
    }
    xcb_shm_detach(c, probe->id);
    xcb_flush(c);
    return true;
}

}  // namespace

bool fdPassingRefused(xcb_connection_t* c) {
    return sharedMemoryOffered(c) == Offer::FdPassing && !fdAttachWorks(c);
}

SharedMemory chooseSharedMemory(xcb_connection_t* c, const RootScreen& screen,
                                bool allowFdPassing) {
    const Offer offer = sharedMemoryOffered(c);
    if (offer == Offer::None) {
        return SharedMemory::None;
    }
    // When the probe fails, control falls through to the SysV proof, so a server offering 1.2 can
    // still end up as SysV or None.
    if (offer == Offer::FdPassing && allowFdPassing && fdAttachWorks(c)) {
        return SharedMemory::FdPassing;
    }
    return serverSeesOurSysVMemory(c, screen) ? SharedMemory::SysV : SharedMemory::None;
}

// SysV segments are attached writable here, unlike in the proof, since the server writes snapshots
// into them. Destroying the Segment unmaps only our side; the caller still has to detach its id on
// the server.
std::unique_ptr<Segment> attachSegment(xcb_connection_t* c, SharedMemory kind, std::size_t bytes) {
    switch (kind) {
        case SharedMemory::FdPassing:
            return attachFd(c, bytes);
        case SharedMemory::SysV:
            return attachSysV(c, bytes, false);
        case SharedMemory::None:
            break;
    }
    return nullptr;
}

}  // namespace quenlo::x11
