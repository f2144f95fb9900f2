// Closing the main window is a quit request unless a tray icon keeps the application reachable.

#include "studio/app/WindowQuitRoutes.h"
#include "studio/app/QuitCoordinator.h"

#include <QWindow>
#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

QCoro::Task<void> never(double)
{
    co_return;
}

TEST(WindowQuitRoutesTest, CloseQuitsWithoutTrayAndOnlyHidesWithOne)
{
    for (const bool tray : { false, true }) {
        int terminations = 0;
        QuitCoordinator quit({ [&] { ++terminations; }, never });
        QWindow window;
        window.show();
        new WindowQuitRoutes(window, quit, [tray] { return tray; });
        window.close();
        EXPECT_EQ(terminations, tray ? 0 : 1) << "tray " << tray;
        // Without a tray the window stays while the quit is decided.
        EXPECT_EQ(window.isVisible(), !tray) << "tray " << tray;
    }
}

} // namespace
} // namespace glyphory::test
