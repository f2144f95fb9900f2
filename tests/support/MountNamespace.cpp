/*
 * Starts the running test binary a second time under unshare and turns what that run prints into a
 * map the test can query. The two processes share no memory: the child reports through say() on
 * standard output, and the parent splits the captured text after the child has ended. The mount
 * helpers report their failures the same way, so a refused mount reaches the test as one more key.
 */
#include "tests/support/MountNamespace.h"

#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include <sys/mount.h>
#include <unistd.h>

namespace glyphory::test {

namespace fs = std::filesystem;

std::string NamespaceRun::said(const std::string& key) const
{
    const auto it = lines.find(key);
    return it == lines.end() ? std::string() : it->second;
}

NamespaceRun runInPrivateMountNamespace(const std::vector<std::string>& args)
{
    NamespaceRun run;
    // readlink adds no terminating zero, so the path is built from the returned length.
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        run.err = std::string("cannot find this test program: ") + std::strerror(errno);
        return run;
    }
    std::vector<std::string> command { "-m", "--propagation", "private", std::string(self, std::size_t(n)) };
    command.insert(command.end(), args.begin(), args.end());
    const ProcessResult r = runProcess("unshare", command);
    run.exitCode = r.exitCode;
    run.out = r.out;
    run.err = r.err;
    // Splits at the first '=': "a=b=c" gives key "a" and value "b=c". Lines without '=' are
    // skipped, and a repeated key keeps its last value.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            run.lines[line.substr(0, eq)] = line.substr(eq + 1);
    return run;
}

void say(const std::string& key, const std::string& value)
{
    std::cout << key << "=" << value << std::endl;
}

// Without this overload a string literal would convert to bool before std::string, and every text
// would print as "yes".
void say(const std::string& key, const char* value)
{
    say(key, std::string(value));
}

void say(const std::string& key, bool value)
{
    say(key, std::string(value ? "yes" : "no"));
}

namespace {

bool mountAt(
    const char* source, const fs::path& at, const char* type, unsigned long flags, const char* options)
{
    fs::create_directories(at);
    if (::mount(source, at.c_str(), type, flags, options) != 0) {
        say("mount-failed", at.string() + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool mountTmpfs(const fs::path& at, const char* size)
{
    const std::string options = std::string("size=") + size;
    return mountAt("tmpfs", at, "tmpfs", 0, options.c_str());
}

// A bind mount takes no file system type or options, hence the nulls.
bool bindMount(const fs::path& from, const fs::path& at)
{
    return mountAt(from.c_str(), at, nullptr, MS_BIND, nullptr);
}

} // namespace glyphory::test
