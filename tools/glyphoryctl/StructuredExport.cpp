// structured-export: write a lesson as a structured export folder for an outside video editor.

#include "tools/glyphoryctl/Command.h"

#include "export/structured/SPVExporter.h"

#include <cstdio>

namespace glyphory::ctl {
namespace {

// Runs the export, then prints the report it returns. If the export throws, the prints are passed
// over, so no "Exported to" line appears and main writes the error instead.
int structuredExport(const Args& args)
{
    const auto paths = positional(args);
    if (paths.size() != 2)
        throw UsageError { "expected a lesson bundle and an output folder" };
    const SPVExportReport r = SPVExporter::exportBundle(paths[0], paths[1]);
    std::printf("Exported to %s\n", r.outDir.c_str());
    // The casts make the counts match %lld whatever integer type the report uses, since printf
    // does not convert its arguments to the format.
    std::printf("strokes %lld (on note pages %lld, skipped %lld), timeline events %lld\n",
        static_cast<long long>(r.strokes), static_cast<long long>(r.noteStrokes),
        static_cast<long long>(r.skippedStrokes), static_cast<long long>(r.timelineEvents));
    std::printf("points %lld of %lld kept\n", static_cast<long long>(r.pointsOut),
        static_cast<long long>(r.pointsIn));
    std::printf("glyphory.spv.json %lld bytes, glyphory.spv.v1_1.json %lld bytes\n",
        static_cast<long long>(r.jsonBytes), static_cast<long long>(r.jsonV11Bytes));
    std::printf("duration %.3f s from lesson time %.3f s\n", r.durationS, r.t0);
    return 0;
}

// The usage names no option, so main refuses words like "-o" before structuredExport runs.
GLYPHORY_CTL_COMMAND("structured-export", "<bundle> <outdir>",
    "Write the lesson as a structured export folder (JSON documents, source copies, narration.wav) "
    "for an outside video editor.",
    structuredExport);

} // namespace
} // namespace glyphory::ctl
