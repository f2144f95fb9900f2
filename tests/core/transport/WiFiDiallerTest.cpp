// The client's dialling plan without sockets: which browsed service it dials, and the pause
// after a host refuses its pairing.

#include "core/link/transport/WiFiDialler.h"

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

TEST(WiFiDialler, dialsTheFirstServiceThatIsNoDecoy)
{
    const ServiceEndpoint decoy { "Glyphory E2E decoy", "10.0.0.9", 1 };
    const ServiceEndpoint desk { "Desk", "10.0.0.2", 47821 };
    EXPECT_EQ(WiFiDialler::pick({}), std::nullopt);
    EXPECT_EQ(WiFiDialler::pick({ decoy }), std::nullopt);
    EXPECT_EQ(WiFiDialler::pick({ decoy, desk }), desk);
    EXPECT_EQ(WiFiDialler::manualHost(std::string("10.0.0.7")), "10.0.0.7");
}

TEST(WiFiDialler, aRefusalPausesDiallingUntilTheHostAnswersAgain)
{
    WiFiDialler dialler(1.0);
    EXPECT_TRUE(dialler.mayDial(0));
    dialler.refused(100);
    EXPECT_EQ(dialler.delay(), WiFiDialler::refusedPause);
    EXPECT_FALSE(dialler.mayDial(109.9));
    EXPECT_TRUE(dialler.mayDial(110));
    dialler.refused(200);
    dialler.heardHello();
    EXPECT_EQ(dialler.delay(), 1.0);
    EXPECT_TRUE(dialler.mayDial(200));
}

} // namespace
} // namespace glyphory::test
