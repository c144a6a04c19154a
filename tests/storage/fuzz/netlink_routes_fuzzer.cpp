// Datagrams of the kernel's answer to a route request (netlink RTM_GETROUTE).
#include "fuzz/Fuzzing.h"
#include "storage/NetlinkRoutes.h"

#include <linux/rtnetlink.h>

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // recv() fills a buffer aligned for the message header; so does this copy (new
    // aligns for every fundamental type). It ends where its allocation ends, so a read
    // past the datagram is a sanitizer report, not a look at spare room.
    const auto datagram = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (size) std::memcpy(datagram.get(), data, size);
    for (const unsigned sequence : {1u, 2u}) {
        const NetlinkRoutes::AnswerPart part = NetlinkRoutes::readAnswer(datagram.get(), size, sequence);
        // Every route came from a whole message of its own.
        FUZZ_CHECK(part.routes.size() <= size / NLMSG_LENGTH(sizeof(rtmsg)));
    }
    return 0;
}
