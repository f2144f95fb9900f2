/*
 * Builds lessons with generated contents and reduces folders to values that can be compared, so a
 * test can record a tree before a move and check it afterwards. treeDigest looks only at file
 * contents and relative paths, while rsyncDifferences also notices modes, dates and surplus files.
 * Both give an empty result in a special case: a missing tree for the first, two equal trees for
 * the second.
 */
#include "MigrationFixture.h"

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/MigrationCopy.h"
#include "tests/support/TestSupport.h"

#include <random>
#include <sstream>

namespace glyphory::test {

namespace fs = std::filesystem;

Uuid makeMoveLesson(const fs::path& parent, const std::string& name, std::int64_t bigBytes)
{
    const ProjectBundle bundle = ProjectBundle::createExactly(parent, name);
    Project project;
    project.id = Uuid::random();
    bundle.save(project, {}, {});
    fs::create_directories(bundle.mediaFolder());
    // Seeding from the name gives equal names equal bytes within one run of the program, and lets
    // lessons with different names differ in content.
    std::mt19937_64 random(std::hash<std::string>()(name));
    std::string bytes(static_cast<std::size_t>(bigBytes), '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    // substr stops at the end of the string, so a lesson asked for with 1000 bytes gets an a.bin
    // of 1000 bytes, not 4096.
    writeFile(bundle.url() / "a.bin", bytes.substr(0, 4096));
    writeFile(bundle.mediaFolder() / "z.bin", bytes);
    return project.id;
}

std::map<std::string, std::string> treeDigest(const fs::path& root)
{
    std::map<std::string, std::string> out;
    if (fs::is_regular_file(root)) {
        std::int64_t size = 0;
        const std::string hash = sha256OfFileFromDrive(root, &size);
        out[""] = std::to_string(size) + ":" + hash;
        return out;
    }
    // A path that doesn't exist ends here with an empty map, which can't equal the digest of a
    // lesson that has files.
    if (!fs::is_directory(root))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            std::int64_t size = 0;
            const std::string hash = sha256OfFileFromDrive(entry.path(), &size);
            // Keys are relative to the root, so the same lesson in the old and the new folder
            // gives equal maps.
            out[fs::relative(entry.path(), root).string()] = std::to_string(size) + ":" + hash;
        }
    return out;
}

std::string rsyncDifferences(const fs::path& from, const fs::path& to)
{
    // The closing slashes make rsync compare what is inside the two folders; without the first one
    // it would look for FROM as a subfolder of TO.
    const auto r = runProcess("rsync",
        { "-a", "--checksum", "--delete", "--dry-run", "--itemize-changes", "--exclude=.migration-*",
            from.string() + "/", to.string() + "/" });
    // The two roots and the exports folder are not moved themselves (items are moved into
    // them), so only their dates may differ.
    std::string out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line != ".d..t...... ./" && line != ".d..t...... Exports/")
            out += line + "\n";
    // Errors and a failing exit code join the output, so an empty string means that rsync ran to
    // its end and found nothing to change.
    return out + r.err + (r.exitCode == 0 ? "" : "exit " + std::to_string(r.exitCode));
}

} // namespace glyphory::test
