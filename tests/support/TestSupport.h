#pragma once
// Small helpers shared by the tests: temporary folders, whole-file reads and writes,
// and running the command-line tool as a child process.

#include <filesystem>
#include <string>
#include <vector>

namespace glyphory::test {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The temporary files of atomic writes in `folder` (not below it), by name.
std::vector<std::string> atomicWriteTemporaries(const std::filesystem::path& folder);

struct ProcessResult {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), feeding `input` on its standard input.
ProcessResult runProcess(
    const std::string& program, const std::vector<std::string>& args, const std::string& input = {});

// Runs the glyphoryctl built with the tests.
ProcessResult runCtl(const std::vector<std::string>& args, const std::string& input = {});

// Path of a file in the source tree, for checked-in fixtures.
std::filesystem::path sourcePath(const std::string& relative);

} // namespace glyphory::test
