/*
 * Gives tests temporary folders, whole-file access and child processes whose exit code and output
 * come back as one value. File helpers throw on failure, while a child that cannot be started or
 * dies from a signal is reported through the result. runProcess has two bodies: a QProcess one,
 * and a fork with file-backed streams for ThreadSanitizer builds.
 */
#include "tests/support/TestSupport.h"

#include "core/support/AtomicFile.h"
#include "core/support/Sanitizers.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glyphory::test {

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
    // holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "glyphory-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // A test may have taken away the folder's write permission, which would block deleting its
    // contents, so the owner's rights are added back first. Errors are dropped because a
    // destructor must not throw.
    std::error_code ec;
    std::filesystem::permissions(
        m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> atomicWriteTemporaries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error midway ends the loop with
    // the names found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (const auto name = it->path().filename().string(); atomicWriteTarget(name))
            names.push_back(name);
    return names;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // Inserting an empty buffer sets the fail bit on `s`, which is not checked, so an empty file
    // gives an empty string.
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

#if defined(GLYPHORY_THREAD_SANITIZER)
namespace {

// QProcess starts a child that shares this thread's memory until it runs its program; under
// ThreadSanitizer the child's calls then change this thread's sanitizer state, which stops
// seeing its locks, and every later test reports races that are not there. A plain fork keeps
// the two apart; the streams go through files, so no pipe can fill up.
ProcessResult runForked(
    const std::string& program, const std::vector<std::string>& args, const std::string& input)
{
    const TempDir dir;
    const auto in = dir / "in", out = dir / "out", err = dir / "err";
    writeFile(in, input);
    std::vector<std::string> words { program };
    words.insert(words.end(), args.begin(), args.end());
    // Filled only once `words` is complete: these pointers reach into its strings, and a growing
    // vector could move them.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child opens the files in descriptor order, so streams[0], [1] and [2] become its
    // standard input, output and error. If the program cannot be run, _exit ends the copy with 127
    // without running the parent's exit handlers.
    if (pid == 0) {
        const int streams[]
            = { ::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) };
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(streams[fd], fd);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ProcessResult result;
    if (pid < 0)
        return result;
    int status = 0;
    // A signal can interrupt the wait; only then is it tried again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.out = readFile(out);
    result.err = readFile(err);
    // After death by a signal the exit code stays -1, though the output is still returned.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace
#endif

ProcessResult runProcess(
    const std::string& program, const std::vector<std::string>& args, const std::string& input)
{
#if defined(GLYPHORY_THREAD_SANITIZER)
    return runForked(program, args, input);
#endif
    QProcess process;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    process.start(QString::fromStdString(program), list);
    ProcessResult result;
    // A program that cannot be started gives -1 and empty output.
    if (!process.waitForStarted(30000))
        return result;
    if (!input.empty())
        process.write(input.data(), static_cast<qint64>(input.size()));
    // Signals end of input; a child that reads to the end would otherwise never finish.
    process.closeWriteChannel();
    // Waits without a limit, so a caller that fears a hang must bring its own, such as the
    // `timeout` program.
    process.waitForFinished(-1);
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

ProcessResult runCtl(const std::vector<std::string>& args, const std::string& input)
{
    return runProcess(GLYPHORY_CTL_PATH, args, input);
}

std::filesystem::path sourcePath(const std::string& relative)
{
    return std::filesystem::path(GLYPHORY_SOURCE_DIR) / relative;
}

} // namespace glyphory::test
