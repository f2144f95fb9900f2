// The lessons in the library as the application lists them: list, rename, move to the Trash.

#include "tools/glyphoryctl/Command.h"

#include "core/lesson/ProjectBundle.h"
#include "core/library/LessonScan.h"
#include "core/library/MacLesson.h"
#include "core/storage/MacStoragePaths.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace glyphory::ctl {
namespace {
namespace fs = std::filesystem;

LibraryPlaces userPlaces()
{
    return LibraryPlaces { MacStoragePaths::lessonRoots(), MacStoragePaths::exportsFolder(),
        [](const fs::path& folder) { return MacStoragePaths::isDriveConnected(folder); } };
}

MacLesson findLesson(const std::string& idText)
{
    const auto id = Uuid::parse(idText);
    if (!id)
        throw UsageError { "\"" + idText + "\" is not a lesson id" };
    for (auto& lesson : scanLessons(userPlaces())) {
        if (lesson.id == *id)
            return lesson;
    }
    throw Error("No lesson with id " + id->toString() + " in the library.");
}

std::string durationText(double seconds)
{
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

int list(const Args& args)
{
    const auto lessons = scanLessons(userPlaces());
    if (hasFlag(args, "--json")) {
        auto out = nlohmann::json::array();
        for (const auto& l : lessons) {
            nlohmann::json row;
            row["id"] = l.id.toString();
            row["url"] = l.url.string();
            row["createdAt"] = l.createdAt.secondsSinceReferenceDate;
            row["duration"] = l.duration;
            row["photos"] = l.photos;
            if (l.customTitle)
                row["title"] = *l.customTitle;
            row["exported"] = l.exported;
            out.push_back(row);
        }
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return 0;
    }
    for (const auto& l : lessons) {
        std::cout << l.id.toString() << "  " << lessonDateText(l.createdAt) << "  "
                  << durationText(l.duration) << "  " << (l.exported ? "exported" : "-") << "  "
                  << l.customTitle.value_or(l.url.filename().string()) << "\n";
    }
    return 0;
}

int rename(const Args& rest)
{
    if (rest.size() != 3)
        throw UsageError { "expected \"rename <id> <title>\"" };
    const auto lesson = findLesson(rest[1]);
    std::string title = rest[2];
    const auto first = title.find_first_not_of(" \t\r\n");
    title = first == std::string::npos ? std::string()
                                       : title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
    ProjectBundle(lesson.url).updateProject([&](Project& p) {
        p.title = title.empty() ? std::nullopt : std::optional(title);
    });
    std::cout << (title.empty() ? "title cleared" : "renamed to \"" + title + "\"") << "\n";
    return 0;
}

int trash(const Args& rest)
{
    if (rest.size() != 2)
        throw UsageError { "expected \"trash <id>\"" };
    const auto lesson = findLesson(rest[1]);
    QFile file(QString::fromStdString(lesson.url.string()));
    if (!file.moveToTrash())
        throw Error("Couldn't move \"" + lesson.url.filename().string()
            + "\" to the Trash: " + file.errorString().toStdString() + ".");
    std::cout << "moved to the Trash: " << lesson.url.string() << "\n";
    return 0;
}

int library(const Args& args)
{
    const auto rest = positional(args, { "--height", "--pause-at", "--resume-after" });
    if (rest.empty())
        throw UsageError { "expected \"list\", \"rename\", \"trash\" or \"export\"" };
    if (rest[0] == "list")
        return list(args);
    if (rest[0] == "rename")
        return rename(rest);
    if (rest[0] == "trash")
        return trash(rest);
    throw UsageError { "unknown library command \"" + rest[0] + "\"" };
}

GLYPHORY_CTL_COMMAND("library", "list [--json] | rename <id> <title> | trash <id>",
    "List the library's lessons (newest first, with duration and whether exported), rename one or move it to "
    "the Trash.",
    library);

} // namespace
} // namespace glyphory::ctl
