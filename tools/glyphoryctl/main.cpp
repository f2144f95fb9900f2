// glyphoryctl: the command-line face of the core libraries, for people, scripts and tests.

#include "core/media/FFmpeg.h"
#include "tools/glyphoryctl/Command.h"

#include "core/support/AtomicFile.h"
#include "core/support/Error.h"
#include "core/support/StreamingAllocator.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace glyphory::ctl {

// The list is created on the first call, so code that adds commands while the program's static
// objects are set up finds it ready, whichever source file is initialised first.
std::vector<Command>& registry()
{
    static std::vector<Command> commands;
    return commands;
}

// Gives the argument after the first occurrence of flag, whatever it looks like. A flag in last
// place has no value and counts as missing.
std::optional<std::string> option(const Args& args, std::string_view flag)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag)
            return args[i + 1];
    return std::nullopt;
}

bool hasFlag(const Args& args, std::string_view flag)
{
    return std::find(args.begin(), args.end(), flag) != args.end();
}

// Drops options and, for those in valued, the argument after them: with --scroll-y in valued,
// "a.json --scroll-y -5 --full-resolution" leaves a.json. An option that takes a value but is not
// listed can leave that value behind as a positional. A lone "-" is kept.
Args positional(const Args& args, std::initializer_list<std::string_view> valued)
{
    Args out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            continue;
        out.push_back(a);
    }
    return out;
}

// stod stops at the first character it cannot use, so the count of characters read is compared
// with the length: "12px" gives 2 of 4 and is refused. Infinity and NaN parse but are refused as
// well.
double number(const std::string& text, std::string_view what)
{
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || !std::isfinite(v))
        throw UsageError { std::string(what) + " must be a number, not \"" + text + "\"" };
    return v;
}

void requireExtension(const std::string& path, std::string_view extension, std::string_view flag)
{
    if (path == "-")
        return;
    const std::string given = std::filesystem::path(path).extension().string();
    // The lengths are compared first because this form of std::equal reads as many characters from
    // extension as given has. Letter case is ignored, so ".PNG" passes for ".png".
    const bool same = given.size() == extension.size()
        && std::equal(given.begin(), given.end(), extension.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a))
                   == std::tolower(static_cast<unsigned char>(b));
           });
    if (!same)
        throw UsageError { std::string(flag) + " writes " + std::string(extension.substr(1))
            + " only: give a file ending in " + std::string(extension) + ", not \"" + path + "\"" };
}

std::string readInput(const std::string& path)
{
    if (path == "-") {
        std::ostringstream s;
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("Cannot open " + path + ": " + std::strerror(errno) + ".");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeOutput(const std::string& path, std::string_view bytes)
{
    if (path == "-") {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::cout.flush();
        return;
    }
    // Never in place: a failed write (a full disk) must leave an existing file whole. A file that
    // is replaced keeps its permissions.
    struct stat st;
    // The mask drops the file type bits: 0100640 becomes 0640. A new file gets 0644.
    const mode_t mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
    writeFileAtomically(path, bytes, mode);
}

} // namespace glyphory::ctl

namespace {

// The first argument that looks like an option (a dash then a letter) and that the command's
// usage does not name; the usage is each command's one list of what it takes. Values after an
// option are left alone when they are numbers or "-".
std::optional<std::string> unknownOption(
    const glyphory::ctl::Command& command, const glyphory::ctl::Args& args)
{
    std::set<std::string> known { "--help", "-h" };
    const std::string& usage = command.usage;
    for (std::size_t i = 0; i < usage.size(); ++i) {
        // A dash after a letter, a digit or another dash starts no option, as in "read-only".
        if (usage[i] != '-'
            || (i > 0 && (std::isalnum(static_cast<unsigned char>(usage[i - 1])) || usage[i - 1] == '-')))
            continue;
        std::size_t end = i + 1;
        if (end < usage.size() && usage[end] == '-')
            ++end;
        // Passes over a dash that stands for standard output, as in "<out.png|->".
        if (end >= usage.size() || !std::isalpha(static_cast<unsigned char>(usage[end])))
            continue;
        while (end < usage.size()
            && (std::isalnum(static_cast<unsigned char>(usage[end])) || usage[end] == '-'
                || usage[end] == '_'))
            ++end;
        known.insert(usage.substr(i, end - i));
        i = end;
    }
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        const bool looksLikeOption = arg.size() > 1 && arg[0] == '-'
            && (std::isalpha(static_cast<unsigned char>(arg[1])) || (arg[1] == '-' && arg.size() > 2));
        // "-" and "-5" pass as values. The match is exact, so "--to=DIR" is reported as unknown.
        if (looksLikeOption && !known.contains(arg))
            return arg;
    }
    return std::nullopt;
}

void printHelp(std::ostream& out)
{
    using glyphory::ctl::registry;
    // A copy, so that sorting for display leaves the registry's own order alone.
    auto commands = registry();
    std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    out << "usage: glyphoryctl <command> [arguments]\n\ncommands:\n";
    for (const auto& c : commands)
        out << "  " << c.name << " " << c.usage << "\n      " << c.summary << "\n";
}

} // namespace

// Looks up the command, checks its options against its usage and runs it with the arguments after
// its name. The exit code is 2 for wrong usage, 1 for other failures that throw a standard
// exception, and otherwise what the command returns.
int main(int argc, char** argv)
{
    glyphory::useHeapForChunkBuffers();
    QCoreApplication app(argc, argv);
    glyphory::ffmpeg::routeLogToProject();
    using namespace glyphory::ctl;
    // Help that was asked for goes to standard output with 0; a bare call gets the same text on
    // standard error with 2, so a script does not take it for output.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printHelp(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    const std::string name = argv[1];
    const auto& commands = registry();
    const auto it
        = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    if (it == commands.end()) {
        std::cerr << "glyphoryctl: unknown command \"" << name << "\"\n";
        printHelp(std::cerr);
        return 2;
    }
    Args args(argv + 2, argv + argc);
    if (const auto unknown = unknownOption(*it, args)) {
        std::cerr << "glyphoryctl " << it->name << ": unknown option " << *unknown << "\nusage: glyphoryctl "
                  << it->name << " " << it->usage << "\n";
        return 2;
    }
    try {
        return it->run(args);
    } catch (const UsageError& e) {
        std::cerr << "glyphoryctl " << it->name << ": " << e.message << "\nusage: glyphoryctl " << it->name
                  << " " << it->usage << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "glyphoryctl: " << e.what() << "\n";
        return 1;
    }
}
