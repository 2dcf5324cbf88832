// serviceLimitsTest.cpp - the configuration's "limits": defaults when absent, each key's range
// at its edges, and values that are not whole numbers.
#include "serviceLimits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nChassisRouted {
namespace {

TEST(cServiceLimits, AbsentLimitsAreTheDefaultsAndGivenOnesAreTaken)
{
    tConfiguredLimits limits;
    std::string error;
    // A configuration with other fields but no limits object is accepted, not treated as an error.
    ASSERT_TRUE(decodeLimits(R"({"chassis": []})", &limits, &error)) << error;
    EXPECT_EQ(limits.eventStreams, nLimits::eventStreams);
    EXPECT_EQ(limits.chassis, nLimits::chassis);

    // Several values sit on the edge of their range: 4096 and 1000000 are taken here, while 4097
    // and 1000001 are refused in the next test. localConnectionsPerUid may equal localConnections,
    // as 2 and 2 show.
    ASSERT_TRUE(decodeLimits(R"({"limits": {"tcpConnections": 4096, "waitingTcpConnections": 1,
                                            "localConnections": 2, "localConnectionsPerUid": 2,
                                            "eventStreams": 1, "changeHistory": 1000000,
                                            "chassis": 1, "failedChassis": 4096}})",
                             &limits, &error))
        << error;
    EXPECT_EQ(limits.tcpConnections, 4096u);
    EXPECT_EQ(limits.waitingTcpConnections, 1u);
    EXPECT_EQ(limits.localConnections, 2u);
    EXPECT_EQ(limits.localConnectionsPerUid, 2u);
    EXPECT_EQ(limits.eventStreams, 1u);
    EXPECT_EQ(limits.changeHistory, 1000000u);
    EXPECT_EQ(limits.chassis, 1u);
    EXPECT_EQ(limits.failedChassis, 4096u);

    // A second text starts from the defaults again.
    ASSERT_TRUE(decodeLimits(R"({"limits": {}})", &limits, &error)) << error;
    // The decode before this one left 4096 in the same object, so a key that is left out must not
    // keep its earlier value.
    EXPECT_EQ(limits.tcpConnections, nLimits::tcpConnections);
}

TEST(cServiceLimits, AValueOutsideItsRangeOrNotAWholeNumberIsRefusedWithItsKey)
{
    // Each pair is a limits object and a part of the error it must give. 18446744073709551615 is
    // the largest unsigned 64-bit number and would turn into -1 if read as signed. 2.0 is refused
    // for how it is written, although its value is whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"tcpConnections": 4097})", "\"tcpConnections\" must be a whole number from 1 to 4096"},
        {R"({"changeHistory": 1000001})", "\"changeHistory\""},
        {R"({"chassis": 0})", "\"chassis\" must be a whole number from 1 to 65536"},
        {R"({"failedChassis": -1})", "\"failedChassis\""},
        {R"({"eventStreams": 18446744073709551615})", "\"eventStreams\""},
        {R"({"eventStreams": 2.0})", "\"eventStreams\""},
        {R"({"eventStreams": true})", "\"eventStreams\""},
        {R"({"eventStreams": "2"})", "\"eventStreams\""},
        {R"({"localConnections": 4, "localConnectionsPerUid": 5})",
         "\"localConnectionsPerUid\" must not exceed \"localConnections\""},
        {R"({"heartbeat": 5})", "unknown field \"heartbeat\" in \"limits\""},
    };
    for (const auto& [limits, reason] : cases) {
        tConfiguredLimits decoded;
        std::string error;
        EXPECT_FALSE(decodeLimits("{\"limits\": " + limits + "}", &decoded, &error)) << limits;
        // The reason is searched for inside the error, so the text around it can change without
        // failing the test.
        EXPECT_NE(error.find(reason), std::string::npos) << limits << ": " << error;
    }
}

} // namespace
} // namespace nChassisRouted
