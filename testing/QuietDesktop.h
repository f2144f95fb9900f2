#pragma once
// The desktop and the library as the export tests need them: an activity list whose launcher
// entry, notifications and file manager show nothing (the files it was asked to reveal are
// remembered), and a library lesson saved plainly.

#include "core/activity/ExportActivityCenter.h"
#include "core/lesson/Project.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glyphory::test {

class QuietDesktop final : public LauncherEntry, public NotificationSink, public FileRevealer {
public:
    void show(int, double) override { }
    void clear() override { }
    void show(const DesktopNotification&) override { }
    void reveal(const std::string& path) override { revealed.push_back(path); }

    std::vector<std::string> revealed;
};

// Options of an activity list on `desktop`.
ExportActivityCenter::Options quietActivityOptions(QuietDesktop& desktop);

// A lesson bundle `name` in `parent`, saved without strokes: id, duration and a fixed creation
// date, then whatever `edit` changes. Returns the bundle's URL.
std::filesystem::path writeLibraryLesson(const std::filesystem::path& parent, const std::string& name,
    const Uuid& id, double duration, const std::function<void(Project&)>& edit = {});

} // namespace glyphory::test
