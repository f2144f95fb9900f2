/*
 * Builds what export tests need around the activity list: options with one quiet desktop in all
 * three roles, and saved lesson bundles.
 */
#include "testing/QuietDesktop.h"

#include "core/lesson/ProjectBundle.h"

namespace glyphory::test {

ExportActivityCenter::Options quietActivityOptions(QuietDesktop& desktop)
{
    ExportActivityCenter::Options options;
    // Only the address is handed over, so the desktop must outlive the options' use.
    options.launcher = &desktop;
    options.notificationSink = &desktop;
    options.revealer = &desktop;
    return options;
}

std::filesystem::path writeLibraryLesson(const std::filesystem::path& parent, const std::string& name,
    const Uuid& id, double duration, const std::function<void(Project&)>& edit)
{
    Project p;
    p.id = id;
    p.createdAt = Date { 1 };
    p.duration = duration;
    // The default is an empty function, and calling that would throw.
    if (edit)
        edit(p);
    const auto bundle = ProjectBundle::createExactly(parent, name);
    bundle.save(p, {}, {});
    return bundle.url();
}

} // namespace glyphory::test
