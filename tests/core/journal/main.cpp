// The journal tests' main. Besides running the tests, `--record <bundle>` makes this program the
// child of the crash test: it records numbered strokes into the bundle forever, and after every
// fifth one waits for synchronize() and then prints that stroke's number, until it is killed.

#include "core/recording/RecordingJournal.h"

#include "tests/core/journal/JournalFixtures.h"
#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    if (argc == 3 && std::strcmp(argv[1], "--record") == 0) {
        using namespace glyphory;
        auto journal = RecordingJournal::create(
            ProjectBundle(argv[2]), [](const std::string& e) { std::cerr << e << std::endl; });
        for (std::uint32_t n = 1;; ++n) {
            journal->record(StrokeChange { test::numberedStroke(n, 40) });
            if (n % 5 == 0) {
                journal->synchronize().get();
                std::cout << n << std::endl;
            }
        }
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
