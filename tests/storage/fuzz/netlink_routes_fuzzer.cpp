// Datagrams of the kernel's answer to a route request (netlink RTM_GETROUTE).
#include "fuzz/Fuzzing.h"
#include "storage/NetlinkRoutes.h"

#include <linux/rtnetlink.h>

#include <cstring>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // recv() fills a buffer aligned for the message header; so does this copy.
    std::vector<nlmsghdr> buffer(size / sizeof(nlmsghdr) + 1);
    if (size) std::memcpy(buffer.data(), data, size);
    for (const unsigned sequence : {1u, 2u}) {
        const NetlinkRoutes::AnswerPart part = NetlinkRoutes::readAnswer(buffer.data(), size, sequence);
        // Every route came from a whole message of its own.
        FUZZ_CHECK(part.routes.size() <= size / NLMSG_LENGTH(sizeof(rtmsg)));
    }
    return 0;
}
