#pragma once
// glyphoryctl's subcommands. Each source file registers its own with GLYPHORY_CTL_COMMAND, so
// adding one needs no edit of a shared list.
//
// A command gets its arguments (without the program and command names) and returns the exit
// code; a thrown glyphory::Error is printed as "glyphoryctl: <sentence>" with exit code 1.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory::ctl {

using Args = std::vector<std::string>;

struct Command {
    std::string name;
    std::string usage; // arguments, e.g. "<file> [-o <out>]"
    std::string summary; // one line
    std::function<int(const Args&)> run;
};

std::vector<Command>& registry();

struct Registrar {
    explicit Registrar(Command command) { registry().push_back(std::move(command)); }
};

// An error in how the command was called; printed with the command's usage.
struct UsageError {
    std::string message;
};

// Small argument helpers: the value after `flag` (or none), and whether `flag` is present.
std::optional<std::string> option(const Args& args, std::string_view flag);
bool hasFlag(const Args& args, std::string_view flag);
// The arguments that are neither flags nor flag values (flags that take a value listed in `valued`).
Args positional(const Args& args, std::initializer_list<std::string_view> valued = {});

// A finite number given on the command line, or a UsageError naming `what`.
double number(const std::string& text, std::string_view what);

// Refuses an output path whose name does not end in `extension` (".png", ".wav"; any case):
// the command writes one format only and never puts it under another format's name. "-" is
// standard output and passes.
void requireExtension(const std::string& path, std::string_view extension, std::string_view flag);

// Whole-file helpers that fail with a readable sentence; "-" is standard input or output.
std::string readInput(const std::string& path);
void writeOutput(const std::string& path, std::string_view bytes);

} // namespace glyphory::ctl

#define GLYPHORY_CTL_CONCAT2(a, b) a##b
#define GLYPHORY_CTL_CONCAT(a, b) GLYPHORY_CTL_CONCAT2(a, b)
#define GLYPHORY_CTL_COMMAND(...)                                                                            \
    static const ::glyphory::ctl::Registrar GLYPHORY_CTL_CONCAT(glyphoryCtlRegistrar_, __LINE__)(            \
        ::glyphory::ctl::Command { __VA_ARGS__ })
