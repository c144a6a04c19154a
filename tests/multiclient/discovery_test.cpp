#include "platform/AvahiDnsSd.h"

#include <gtest/gtest.h>

TEST(Discovery, OneEntryPerServiceInstance) {
    const QList<DnsSdService> sightings{
        {"render-01", "_vellumtide._tcp", "local", 2, 0},
        {"render-01", "_vellumtide._tcp", "local", 2, 1},  // the same over IPv6
        {"render-02", "_vellumtide._tcp", "local", 2, 0},
        {"render-01", "_vellumtide._tcp", "local", 3, 0},  // the same on another interface
        {"render-01", "_vellumtide._tcp", "example.org", 2, 0},
    };
    const auto unique = uniqueServices(sightings);
    ASSERT_EQ(unique.size(), 3);
    EXPECT_EQ(unique[0].name, "render-01");
    EXPECT_EQ(unique[0].interfaceIndex, 2);
    EXPECT_EQ(unique[1].name, "render-02");
    EXPECT_EQ(unique[2].domain, "example.org");
    EXPECT_TRUE(uniqueServices({}).isEmpty());
}
