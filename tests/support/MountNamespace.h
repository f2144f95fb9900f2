#pragma once
// Tests on real mounts: the test program runs itself again under `unshare -m --propagation
// private`, so what that second run mounts is seen by no other process, and the scenario it runs
// there prints what it found, one "key=value" line each, for the test to check.
//
// The test's side:
//   const auto run = runInPrivateMountNamespace({ "--my-scenario", dir.path().string() });
//   GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
//   EXPECT_EQ(run.said("paused"), "…");
// The scenario's side: mountTmpfs/bindMount, then say("namespace", "ok") once the mounts are in
// place, then a say() per finding.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace glyphory::test {

struct NamespaceRun {
    int exitCode = -1; // -1 when the run did not exit normally (or unshare could not start)
    std::string out;
    std::string err;
    std::map<std::string, std::string> lines; // the "key=value" lines of `out`

    // What the scenario said for `key`; empty when it said nothing.
    std::string said(const std::string& key) const;
    // Whether the scenario got its private mounts in place (it said "namespace=ok").
    bool namespaceMade() const { return said("namespace") == "ok"; }
    // Why not: unshare's complaint and the mount that failed.
    std::string whyNoNamespace() const { return err + said("mount-failed"); }
};

// Runs this test program with `args` in a private mount namespace and waits for it.
NamespaceRun runInPrivateMountNamespace(const std::vector<std::string>& args);

// Skips the test when the machine cannot give it a private mount namespace (no unshare, or no
// right to mount: not root).
#define GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run)                                                           \
    if (!(run).namespaceMade())                                                                              \
    GTEST_SKIP() << "no private mount namespace can be made here (needs unshare and the right to mount): "   \
                 << (run).whyNoNamespace()

// --- inside the namespace ---------------------------------------------------------------

// Prints "key=value" (bool: "yes"/"no") and flushes, so a crash later loses nothing said.
void say(const std::string& key, const std::string& value);
void say(const std::string& key, const char* value);
void say(const std::string& key, bool value);

// Mounts a tmpfs of `size` ("8m") at `at`, making the folder first. On failure says
// "mount-failed=<at>: <reason>" and answers false.
bool mountTmpfs(const std::filesystem::path& at, const char* size);
// Binds the folder `from` at `at` (made first); on failure the same as mountTmpfs.
bool bindMount(const std::filesystem::path& from, const std::filesystem::path& at);

} // namespace glyphory::test
