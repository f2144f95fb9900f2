// The reason after "Couldn't make the Snipvale files: ", by the errno behind the failure,
// whichever error carries it.

#include "studio/session/ExportFailureMessage.h"

#include "core/support/AtomicFile.h"
#include "export/structured/SPVExporter.h"
#include "testing/QuietDesktop.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace glyphory::test {
namespace {

// Checks how exportFailureMessage turns a failure into advice for the user. The five texts here
// are the results the tests expect: four for particular errno values and a general one for the
// rest. The tests go from plain numbers, through hand-made exceptions of several types, to errors
// thrown by SPVExporter itself.
const std::string space = "there isn't enough space on the disk — free some space and try again";
const std::string readOnly = "the disk can't be written to — pick another export folder and try again";
const std::string denied
    = "GlyphoryStudio isn't allowed to write there — check the export folder and try again";
const std::string missing = "a needed file is missing — reopen the lesson and try again";
const std::string later = "try again in a moment";

TEST(ExportFailureMessageTest, ErrnoChoosesTheText)
{
    // EDQUOT shares the text of ENOSPC, and EPERM that of EACCES. EIO has no text of its own and
    // gets the general one, as does 0, which stands for no errno.
    const std::pair<int, std::string> cases[] = {
        { ENOSPC, space },
        { EDQUOT, space },
        { EROFS, readOnly },
        { EACCES, denied },
        { EPERM, denied },
        { ENOENT, missing },
        { EIO, later },
        { 0, later },
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(exportFailureMessage(code), text) << code;
}

TEST(ExportFailureMessageTest, EachErrorKindGivesItsErrno)
{
    EXPECT_EQ(exportFailureMessage(FileError("Cannot write", "/x/project.json", ENOSPC)), space);
    EXPECT_EQ(exportFailureMessage(FileNotDurableError("/x/project.json", EROFS)), readOnly);
    EXPECT_EQ(
        exportFailureMessage(SPVExportError::unreadable("Writing /x: No space left on device.", ENOSPC)),
        space);
    EXPECT_EQ(exportFailureMessage(std::filesystem::filesystem_error(
                  "create", std::make_error_code(std::errc::permission_denied))),
        denied);
    // No errno: the exporter's own failures and everything else.
    EXPECT_EQ(exportFailureMessage(SPVExportError::missingProject("/x/project.json")), later);
    EXPECT_EQ(exportFailureMessage(Error("Lesson drive not connected: /media/Stick")), later);
    // io_errc::stream has the value 1, which as an errno would be EPERM. Its category is not an
    // errno one, so the number must not be read as such: the result is the general text, not
    // denied.
    EXPECT_EQ(exportFailureMessage(std::system_error(std::make_error_code(std::io_errc::stream))), later);
}

// A real exporter failure keeps the file system's reason: sysfs refuses the new folder (EPERM).
TEST(ExportFailureMessageTest, ExporterKeepsTheWrappedErrno)
{
    const TempDir dir;
    // A complete lesson, so that the failure comes from the target folder and not from the bundle.
    const auto bundle = writeLibraryLesson(dir.path(), "Plain.glyphory", Uuid::random(), 4);
    try {
        SPVExporter::exportBundle(bundle, "/sys/glyphory-export-test");
        FAIL() << "no error";
    } catch (const SPVExportError& e) {
        EXPECT_EQ(e.errnoValue(), EPERM) << e.what();
        EXPECT_EQ(exportFailureMessage(e), denied);
    }
    try {
        // The absent bundle does not give the text for ENOENT, because the error raised for it
        // carries no errno.
        SPVExporter::exportBundle(dir / "Gone.glyphory", dir / "out");
        FAIL() << "no error";
    } catch (const SPVExportError& e) {
        EXPECT_EQ(exportFailureMessage(e), later); // the exporter's own "Missing project file"
    }
}

} // namespace
} // namespace glyphory::test
