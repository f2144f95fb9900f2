// The bundle tests' main. Besides running the tests, `--save-loop <bundle>` makes this program
// the child of the crash test: it saves two different lessons into the bundle by turns, forever,
// writing one line to standard output after each save, until it is killed (`--save-loop <bundle>
// small`: two small lessons, for many saves a second). `--update-loop
// <bundle>` does the same with title updates.

#include "tests/core/bundle/BundleFixtures.h"
#include "tests/support/UserFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

namespace glyphory::test {

LessonContents crashLesson(bool second)
{
    // Big enough that a save takes a while, so that kills land in every phase of it.
    LessonContents c = lessonNamed(second ? "Second" : "First", second ? 40 : 30, 400);
    c.project.title = second ? "two" : "one";
    if (second)
        c.events.push_back(eventAt(7));
    return c;
}

} // namespace glyphory::test

int main(int argc, char** argv)
{
    const glyphory::test::IsolatedUserFolders folders;
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--save-loop") == 0) {
        const glyphory::ProjectBundle bundle(argv[2]);
        const bool small = argc == 4 && std::strcmp(argv[3], "small") == 0;
        const glyphory::LessonContents lessons[] = {
            small ? glyphory::test::lessonNamed("one", 1) : glyphory::test::crashLesson(false),
            small ? glyphory::test::lessonNamed("two", 2) : glyphory::test::crashLesson(true),
        };
        for (unsigned n = 0;; ++n) {
            const auto& l = lessons[n % 2];
            bundle.save(l.project, l.strokes, l.events);
            std::cout << n << std::endl;
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "--update-loop") == 0) {
        const glyphory::ProjectBundle bundle(argv[2]);
        for (unsigned n = 0;; ++n) {
            bundle.updateProject([&](glyphory::Project& p) { p.title = "title " + std::to_string(n); });
            std::cout << n << std::endl;
        }
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
