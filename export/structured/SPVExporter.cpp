/*
 * Turns a lesson bundle into an export folder. It reads the project and strokes, measures photos
 * and narration, and hands all of it to SPVMapper; then it carries out the result by copying
 * sources, writing two JSON documents and joining the narration. Reading and mapping come before
 * the output folder is made, so a lesson refused there leaves no folder behind. A later failure
 * leaves the files already written where they are. Most stages run through Steps, which puts the
 * name of the stage in front of the error.
 */
#include "export/structured/SPVExporter.h"

#include "core/lesson/LessonFiles.h"
#include "core/lesson/SafePath.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"
#include "export/structured/ImagePixelSize.h"
#include "export/structured/NarrationJoiner.h"
#include "export/structured/SPVMapper.h"
#include "export/structured/SourceCopy.h"

#include <system_error>

#include <sys/stat.h>

namespace glyphory {

SPVExportError SPVExportError::missingProject(const std::filesystem::path& projectFile)
{
    return SPVExportError(Kind::missingProject, "Missing project file: " + projectFile.string());
}

SPVExportError SPVExportError::unreadable(const std::string& text, int errnoValue)
{
    return SPVExportError(Kind::unreadable, text, errnoValue);
}

namespace SPVExporter {
namespace {

namespace fs = std::filesystem;

bool itemExists(const fs::path& file)
{
    // stat follows links, so a dangling link counts as missing, as does a path that cannot be
    // looked up. Whatever else is found counts as existing, even a directory.
    struct stat st { };
    return ::stat(file.c_str(), &st) == 0;
}

// The reason part of a wrapped error: our own errors are sentences already; the standard
// library's file errors carry their reason in the error code.
std::string reason(const std::exception& e)
{
    // what() of a filesystem_error would repeat the paths the step text already names. The full
    // stop makes it a sentence like our own errors.
    if (const auto* fsError = dynamic_cast<const fs::filesystem_error*>(&e))
        return fsError->code().message() + ".";
    return e.what();
}

// The errno behind a wrapped file error, or 0.
int errnoOf(const std::exception& e)
{
    if (const auto* fileError = dynamic_cast<const FileError*>(&e))
        return fileError->errnoValue();
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&e)) {
        const auto& category = systemError->code().category();
        // Only these two categories hold errno values on POSIX; a number from another one would be
        // mistaken for an unrelated errno.
        if (category == std::generic_category() || category == std::system_category())
            return systemError->code().value();
    }
    return 0;
}

// Every step below sets `step`; a failure reads "<step>: <reason>".
class Steps {
public:
    // Returns whatever the body returns, including nothing, so a step can be used as an
    // initialiser or as a plain statement.
    template<class F> auto run(std::string step, F&& body)
    {
        m_step = std::move(step);
        try {
            return body();
        } catch (const SPVExportError&) {
            // Has to come before the general handler, which would wrap the error a second time and
            // turn its kind into unreadable.
            throw;
        } catch (const std::exception& e) {
            throw SPVExportError::unreadable(m_step + ": " + reason(e), errnoOf(e));
        }
    }

private:
    std::string m_step;
};

// Tries each source, whatever its kind. One that yields no size gets no entry instead of an error,
// so a missing id means that the size is unknown.
std::unordered_map<Uuid, SizeF> photoPixelSizes(const Project& project, const fs::path& bundle)
{
    std::unordered_map<Uuid, SizeF> sizes;
    for (const MediaSource& source : project.sources) {
        // The same containment as the copies: a link out of the bundle is not followed.
        const auto file = resolveInside(bundle, source.path);
        if (!file)
            continue;
        if (const auto size = imagePixelSize(*file))
            sizes[source.id] = *size;
    }
    return sizes;
}

} // namespace

SPVExportReport exportBundle(const fs::path& bundle, const fs::path& outDir)
{
    Steps steps;
    const fs::path projectFile = bundle / "project.json";
    if (!itemExists(projectFile))
        throw SPVExportError::missingProject(projectFile);

    SPVMapInput input;
    // Reading and decoding share one step, so a malformed project is reported under the same
    // "Reading …" text as a failed read.
    input.project = steps.run(
        "Reading " + projectFile.string(), [&] { return decodeProject(readWholeFile(projectFile)); });
    const fs::path strokesFile = bundle / "strokes.json";
    input.strokes = steps.run("Reading " + strokesFile.string(), [&] {
        // A lesson without a strokes file simply has no ink; a file that is there but cannot be
        // read or decoded fails the export.
        return itemExists(strokesFile) ? decodeStrokes(readWholeFile(strokesFile)) : std::vector<Stroke> {};
    });
    input.photoPixelSizes = photoPixelSizes(input.project, bundle);
    // Zero of the export time line, or 0 without narration. With segments starting at 12.5 and 30,
    // t0 is 12.5 and the second lands 17.5 s into narration.wav. Segments whose path is refused
    // still count here, though not in the end time below.
    input.t0 = NarrationJoiner::startTime(input.project.audioSegments).value_or(0);
    // Opens each narration file that passes the path check, so a broken one stops the export
    // before anything is written.
    input.audioEnd = steps.run("Reading narration in " + bundle.string(),
        [&] { return NarrationJoiner::endTime(input.project.audioSegments, bundle); });
    input.bundleURL = bundle;
    const SPVMapResult mapped = SPVMapper::map(input);
    // Refers into `mapped`, which has to outlive every use below.
    const SPVDocument& document = mapped.document;

    steps.run("Creating export directory " + outDir.string(), [&] {
        fs::create_directories(outDir);
        fs::create_directories(outDir / "sources");
    });

    for (const SPVSourceCopy& copy : mapped.sourceCopies) {
        const fs::path from = bundle / copy.from;
        const fs::path to = outDir / copy.to;
        steps.run("Copying " + from.string() + " to " + to.string(), [&] {
            // Checked again at the moment of copying: the bundle may have changed since mapping.
            const auto resolved = resolveInside(bundle, copy.from);
            if (!resolved)
                throw Error("The file is not inside the lesson.");
            // Copies from the resolved path; `from` serves only the error text.
            copyFileReplacing(*resolved, to);
        });
    }

    SPVExportReport report;
    const auto writeDocument = [&](const SPVDocument& doc, const fs::path& file) {
        return steps.run("Writing " + file.string(), [&] {
            // Encoding comes before the file is touched, so a number that cannot be written leaves
            // an earlier export's document as it was.
            const std::string bytes = SPVMapper::encode(doc);
            writeFileAtomically(file, bytes);
            return std::int64_t(bytes.size());
        });
    };
    report.jsonBytes = writeDocument(SPVMapper::legacyDocument(document), outDir / "glyphory.spv.json");
    report.jsonV11Bytes = writeDocument(document, outDir / "glyphory.spv.v1_1.json");

    const fs::path narration = outDir / "narration.wav";
    steps.run("Writing " + narration.string(), [&] {
        // Takes the same t0 and duration as the document, which keeps sound and ink on one clock.
        NarrationJoiner::join(input.project.audioSegments, bundle, narration, input.t0, document.duration_s);
    });

    report.outDir = outDir;
    // The counts describe the full document, not the reduced one.
    report.strokes = std::int64_t(document.strokes.size());
    report.noteStrokes = mapped.noteStrokes;
    report.skippedStrokes = mapped.skippedStrokes;
    report.timelineEvents = std::int64_t(document.timeline.size());
    report.pointsIn = mapped.pointsIn;
    report.pointsOut = mapped.pointsOut;
    report.durationS = document.duration_s;
    report.t0 = input.t0;
    return report;
}

} // namespace SPVExporter

} // namespace glyphory
