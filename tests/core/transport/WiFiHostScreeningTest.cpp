// The host's screening rules without sockets: who makes way in the waiting room, what a first or
// later hello earns, what admission and refusal move, and who runs out of time.

#include "core/link/transport/WiFiHostScreening.h"

#include <gtest/gtest.h>

#include <vector>

namespace glyphory::test {
namespace {

using namespace wifi;

TEST(WiFiHostScreening, theWaitingRoomMakesWayByAddressFirstThenOldest)
{
    const std::vector<WaitingConnection> room { { 1, "10.0.0.1", 0 }, { 2, "10.0.0.2", 1 },
        { 3, "10.0.0.2", 2 }, { 4, "10.0.0.3", 3 } };
    struct Case {
        std::vector<WaitingConnection> waiting;
        std::string address;
        std::optional<std::uint64_t> loser;
    };
    const std::vector<Case> cases {
        { {}, "10.0.0.1", std::nullopt }, { { room[0] }, "10.0.0.1", std::nullopt }, // one of two per address
        { { room[0], room[1], room[2] }, "10.0.0.2", 2 }, // the address's own oldest, not the oldest of all
        { { room[0], room[1], room[2] }, "10.0.0.9", std::nullopt },
        { room, "10.0.0.9", 1 }, // full: the oldest of all
        { room, "10.0.0.2", 2 }, // full and the address has its share: still its own oldest
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeWay(c.waiting, c.address, 4, 2), c.loser) << c.address << " with " << c.waiting.size();
}

TEST(WiFiHostScreening, aFirstFrameMustBeAnAcceptedVersionOneHello)
{
    LinkMessage helloFrame;
    helloFrame.type = MessageType::hello;
    LinkMessage otherFrame;
    otherFrame.type = MessageType::heartbeat;
    HelloPayload v1;
    HelloPayload v2;
    v2.protocolVersion = 2;
    const HelloAcceptance refuseAll = [](const HelloPayload&) { return false; };
    const HelloAcceptance acceptAll = [](const HelloPayload&) { return true; };

    struct Case {
        const char* what;
        const LinkMessage& frame;
        std::optional<HelloPayload> hello;
        HelloAcceptance acceptance;
        bool live;
        FirstHelloVerdict verdict;
    };
    const std::vector<Case> cases {
        { "not a hello", otherFrame, v1, {}, false, FirstHelloVerdict::close },
        { "unreadable hello", helloFrame, std::nullopt, acceptAll, false, FirstHelloVerdict::close },
        { "version 2", helloFrame, v2, acceptAll, false, FirstHelloVerdict::close },
        { "refused", helloFrame, v1, refuseAll, false, FirstHelloVerdict::refuse },
        { "refused while live", helloFrame, v1, refuseAll, true, FirstHelloVerdict::refuse },
        { "no test, nothing live", helloFrame, v1, {}, false, FirstHelloVerdict::goLive },
        { "accepted, nothing live", helloFrame, v1, acceptAll, false, FirstHelloVerdict::goLive },
        { "accepted while live", helloFrame, v1, acceptAll, true, FirstHelloVerdict::holdAsCandidate },
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenFirstHello(c.frame, c.hello, c.acceptance, c.live), c.verdict) << c.what;

    EXPECT_TRUE(acceptsLaterHello(v2, {})); // the version is checked on the first hello only
    EXPECT_FALSE(acceptsLaterHello(std::nullopt, {}));
    EXPECT_FALSE(acceptsLaterHello(v1, refuseAll));
}

TEST(WiFiHostScreening, admissionReachesOnlyTheLiveConnectionWhoseHelloTheSessionSaw)
{
    const Uuid tablet = Uuid::random(), newcomer = Uuid::random();
    struct Case {
        const char* what;
        Uuid admitted;
        AdmissionFacts facts;
        AdmissionVerdict verdict;
    };
    const std::vector<Case> cases {
        { "live tablet", tablet, { true, tablet }, AdmissionVerdict::admitLive },
        { "live but not connected", tablet, { false, tablet }, AdmissionVerdict::none },
        // A candidate is admitted by its connection, never by its hello's instance.
        { "stranger or candidate", newcomer, { true, tablet }, AdmissionVerdict::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ(admission(c.admitted, c.facts), c.verdict) << c.what;
}

TEST(WiFiHostScreening, onlyUnprovenConnectionsRunOutOfTime)
{
    ExpiryFacts facts;
    facts.liveConnectedAt = 0;
    facts.waiting = { { 1, "a", 0 }, { 2, "a", 5 } };
    facts.candidate = WaitingConnection { 3, "b", 1 };

    EXPECT_EQ(expired(facts, 9.9, 10), Expired {});
    EXPECT_EQ(expired(facts, 10, 10), (Expired { true, { 1 } }));
    EXPECT_EQ(expired(facts, 15, 10), (Expired { true, { 1, 2, 3 } }));
    facts.liveAdmitted = true;
    EXPECT_EQ(expired(facts, 15, 10), (Expired { false, { 1, 2, 3 } }));
    facts.liveConnectedAt.reset();
    facts.liveAdmitted = false;
    EXPECT_EQ(expired(facts, 11, 10), (Expired { false, { 1, 3 } }));
}

} // namespace
} // namespace glyphory::test
