// Ctrl+Q is a quit request; closing the main window is one too unless a tray icon keeps the
// application reachable.

#include "studio/app/WindowQuitRoutes.h"
#include "studio/app/QuitCoordinator.h"

#include <QCoreApplication>
#include <QKeyEvent>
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

TEST(WindowQuitRoutesTest, CtrlQQuitsAndOtherKeysPass)
{
    int terminations = 0;
    QuitCoordinator quit({ [&] { ++terminations; }, never });
    QWindow window;
    new WindowQuitRoutes(window, quit, [] { return true; });
    QKeyEvent q(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    QCoreApplication::sendEvent(&window, &q);
    QKeyEvent shiftCtrlQ(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(&window, &shiftCtrlQ);
    EXPECT_EQ(terminations, 0);
    QKeyEvent ctrlQ(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::sendEvent(&window, &ctrlQ);
    EXPECT_EQ(terminations, 1);
}

} // namespace
} // namespace glyphory::test
