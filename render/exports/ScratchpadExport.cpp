/*
 * Copies a lesson's scratchpad picture into the folder of an exported video, under a name built
 * from the project's title, name and id.
 */
#include "render/exports/ScratchpadExport.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/AtomicFile.h"
#include "core/support/FileNames.h"
#include "core/support/SafeRead.h"
#include "render/thumbs/ScratchpadSnapshot.h"

namespace glyphory {

void scratchpadPNGExport(const std::filesystem::path& bundle, const std::filesystem::path& video)
{
    const auto picture = ScratchpadSnapshot::url(bundle);
    // Returns before the project is loaded, so a lesson without a scratchpad needs no readable
    // project here.
    if (!picture)
        return;
    const Project project = ProjectBundle(bundle).loadProject();
    const std::string base = lessonFileBase(project.title, project.name, project.id.toString());
    writeFileAtomically(video.parent_path() / (base + " Scratchpad.png"), readWholeFile(*picture));
}

} // namespace glyphory
