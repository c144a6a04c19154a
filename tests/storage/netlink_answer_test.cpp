#include "storage/NetlinkRoutes.h"

#include <gtest/gtest.h>

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace {

using NetlinkRoutes::AnswerPart;

// Builds datagrams as the kernel lays them out: 4-byte aligned messages and attributes.
class Datagram {
public:
    Datagram& route(unsigned seq, std::uint16_t flags, std::vector<std::pair<std::uint16_t, std::vector<char>>> attributes,
                    unsigned char dstLength = 0) {
        std::vector<char> body(sizeof(rtmsg));
        rtmsg rt{};
        rt.rtm_family = AF_INET;
        rt.rtm_dst_len = dstLength;
        rt.rtm_table = RT_TABLE_MAIN;
        rt.rtm_type = RTN_UNICAST;
        std::memcpy(body.data(), &rt, sizeof rt);
        for (auto& [type, payload] : attributes) {
            rtattr a{static_cast<unsigned short>(RTA_LENGTH(payload.size())), type};
            const std::size_t at = body.size();
            body.resize(at + RTA_SPACE(payload.size()));
            std::memcpy(body.data() + at, &a, sizeof a);
            std::memcpy(body.data() + at + RTA_LENGTH(0), payload.data(), payload.size());
        }
        return message(RTM_NEWROUTE, flags, seq, body);
    }
    Datagram& message(std::uint16_t type, std::uint16_t flags, unsigned seq, const std::vector<char>& body) {
        nlmsghdr h{static_cast<std::uint32_t>(NLMSG_LENGTH(body.size())), type, flags, seq, 0};
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + NLMSG_SPACE(body.size()));
        std::memcpy(m_bytes.data() + at, &h, sizeof h);
        std::memcpy(m_bytes.data() + at + NLMSG_HDRLEN, body.data(), body.size());
        return *this;
    }
    Datagram& truncate(std::size_t size) {
        m_bytes.resize(size);
        return *this;
    }
    AnswerPart read(unsigned seq = 1) const {
        std::vector<nlmsghdr> aligned(m_bytes.size() / sizeof(nlmsghdr) + 1);
        std::memcpy(aligned.data(), m_bytes.data(), m_bytes.size());
        return NetlinkRoutes::readAnswer(aligned.data(), m_bytes.size(), seq);
    }
    std::size_t size() const { return m_bytes.size(); }

private:
    std::vector<char> m_bytes;
};

template <typename T>
std::vector<char> value(T v) {
    std::vector<char> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

}  // namespace

TEST(NetlinkAnswer, RoutesAndEndsOfAnAnswer) {
    const std::vector<char> ok = value(0), refused = value(-101);
    struct Case {
        const char* label;
        Datagram datagram;
        std::vector<int> interfaces;
        AnswerPart::End end;
    };
    const std::vector<Case> cases = {
        {"dump part", Datagram().route(1, NLM_F_MULTI, {{RTA_OIF, value(2)}}).route(1, NLM_F_MULTI, {{RTA_OIF, value(3)}}),
         {2, 3}, AnswerPart::End::more},
        {"dump end", Datagram().route(1, NLM_F_MULTI, {{RTA_OIF, value(2)}}).message(NLMSG_DONE, NLM_F_MULTI, 1, ok),
         {2}, AnswerPart::End::complete},
        {"single route", Datagram().route(1, 0, {{RTA_OIF, value(7)}}), {7}, AnswerPart::End::complete},
        {"other request", Datagram().route(9, 0, {{RTA_OIF, value(7)}}), {}, AnswerPart::End::more},
        {"acknowledged", Datagram().message(NLMSG_ERROR, 0, 1, ok), {}, AnswerPart::End::complete},
        {"refused", Datagram().message(NLMSG_ERROR, 0, 1, refused), {}, AnswerPart::End::failed},
        {"multipath", Datagram().route(1, 0, {{RTA_MULTIPATH, value(rtnexthop{8, 0, 0, 5})}}), {5},
         AnswerPart::End::complete},
        {"attribute too short for its value", Datagram().route(1, 0, {{RTA_OIF, {'\x01'}}}), {0}, AnswerPart::End::complete},
    };
    for (const Case& c : cases) {
        const AnswerPart part = c.datagram.read();
        std::vector<int> interfaces;
        for (const auto& route : part.routes) interfaces.push_back(route.outputInterface);
        EXPECT_EQ(interfaces, c.interfaces) << c.label;
        EXPECT_EQ(part.end, c.end) << c.label;
    }
}

TEST(NetlinkAnswer, AMessageCutShortIsNotRead) {
    Datagram whole;
    whole.route(1, 0, {{RTA_OIF, value(4)}, {RTA_PRIORITY, value(100u)}});
    for (std::size_t size = 0; size < whole.size(); ++size) {
        Datagram cut = whole;
        cut.truncate(size);
        const AnswerPart part = cut.read();
        EXPECT_TRUE(part.routes.empty()) << size;
        EXPECT_EQ(part.end, AnswerPart::End::more) << size;
    }
    const AnswerPart part = whole.read();
    ASSERT_EQ(part.routes.size(), 1u);
    EXPECT_EQ(part.routes[0].outputInterface, 4);
    EXPECT_EQ(part.routes[0].priority, 100u);
    EXPECT_EQ(part.routes[0].table, static_cast<unsigned>(RT_TABLE_MAIN));
}
