// Lesson bundles from the command line: make one, load one and count what it holds, and set a
// lesson's title through the locked update.

#include "tools/glyphoryctl/Command.h"

#include "core/lesson/ProjectBundle.h"

#include <iostream>

namespace glyphory::ctl {
namespace {

int bundleCreate(const Args& args)
{
    const auto rest = positional(args);
    if (rest.size() != 2)
        throw UsageError { "expected a parent folder and a lesson name" };
    // The folder made can differ from the name asked for when that one is taken, so the path
    // printed is the bundle's own and not one joined from the arguments.
    const ProjectBundle bundle = ProjectBundle::create(rest[0], rest[1]);
    std::cout << bundle.url().string() << "\n";
    return 0;
}

int bundleLoad(const Args& args)
{
    const auto rest = positional(args);
    if (rest.size() != 1)
        throw UsageError { "expected one lesson bundle folder" };
    const ProjectBundle bundle(rest[0]);
    const LessonContents c = bundle.loadContents();
    // Points are stored per stroke, so the total is a sum over the strokes: strokes of 3 and 5
    // points print as 2 strokes and 8 points.
    std::size_t points = 0;
    for (const auto& s : c.strokes)
        points += s.points.size();
    std::cout << "id: " << c.project.id.toString() << "\n"
              << "name: " << c.project.name << "\n"
              << "title: " << c.project.title.value_or("") << "\n"
              << "duration: " << c.project.duration << "\n"
              << "sources: " << c.project.sources.size() << "\n"
              << "chapters: " << c.project.chapters.size() << "\n"
              << "strokes: " << c.strokes.size() << "\n"
              << "points: " << points << "\n"
              << "events: " << c.events.size() << "\n"
              << "unfinished recording: " << (bundle.hasUnfinishedRecording() ? "yes" : "no") << "\n";
    return 0;
}

int bundleSetTitle(const Args& args)
{
    const auto rest = positional(args);
    // A lone bundle folder is accepted only with --clear, so leaving out the title by mistake is a
    // usage error and does not wipe the title.
    if (rest.size() != 2 && !(rest.size() == 1 && hasFlag(args, "--clear")))
        throw UsageError { "expected a lesson bundle folder and a title (or --clear)" };
    // Stays empty for --clear, and assigning the empty optional is what removes the title. A title
    // given as "" is a present but empty string, which bundle-load prints the same way as a
    // missing one.
    std::optional<std::string> title;
    if (rest.size() == 2)
        title = rest[1];
    // The callback changes the title alone and leaves the project's other fields as updateProject
    // hands them over.
    ProjectBundle(rest[0]).updateProject([&](Project& p) { p.title = title; });
    return 0;
}

// The macro defines a static Registrar whose constructor adds the command to registry() during
// static initialisation. Its name is built from the line number, so two registrations cannot share
// a line.
GLYPHORY_CTL_COMMAND("bundle-create", "<parent-folder> <name>",
    "Make a new lesson bundle \"<name>.glyphory\" (or \"<name> (2)\" … when taken) and print its path.",
    bundleCreate);
GLYPHORY_CTL_COMMAND("bundle-load", "<bundle>",
    "Load a lesson bundle (replaying an unfinished recording) and print what it holds.", bundleLoad);
GLYPHORY_CTL_COMMAND("bundle-set-title", "<bundle> <title> | <bundle> --clear",
    "Set or clear a lesson's title through the locked update.", bundleSetTitle);

} // namespace
} // namespace glyphory::ctl
