// Open at login as an XDG autostart entry: the entry's text and quoting, what turns it off, the
// first-launch rule, and a read-only autostart folder (a read-only mount in a private mount
// namespace, since the tests run as root and permissions alone would not stop a write).

#include "studio/app/LoginItemSettings.h"
#include "studio/app/AutostartEntry.h"

#include "core/support/Defaults.h"
#include "core/support/Error.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// Checks Open at login at three levels: the entry text AutostartEntry produces and reads,
// LoginItemSettings working on a real file in a temporary folder, and the same class when that
// folder cannot be written. Objects built one after another on the same Defaults and entry path
// stand for successive launches. The last level is split in two: the scenario function reports
// values under keys with say(), and the read-only test looks up the same keys with said(), so both
// sides must change together.
bool validDesktopFile(const fs::path& file)
{
    const ProcessResult r = runProcess("desktop-file-validate", { file.string() });
    // Any output fails the test, even a warning that leaves the exit code at 0; the return value
    // covers the exit code alone.
    EXPECT_EQ(r.out + r.err, "") << file;
    return r.exitCode == 0;
}

TEST(AutostartEntryTest, ExecQuotesThePathAsTheDesktopFileFormatSays)
{
    // Raw strings show the exact characters in the file. A quote in the path becomes \" and then
    // \\" once backslashes are doubled; a lone backslash becomes two, then four.
    const std::pair<std::string, std::string> cases[] = {
        { "/usr/bin/glyphory-studio", R"("/usr/bin/glyphory-studio")" },
        { "/opt/My Apps/glyphory-studio", R"("/opt/My Apps/glyphory-studio")" },
        // ", `, $ and \ escaped inside the quotes, % doubled, then every backslash doubled again.
        { R"(/x/a"b$c`d\e%f)", R"("/x/a\\"b\\$c\\`d\\\\e%%f")" },
    };
    for (const auto& [path, exec] : cases)
        EXPECT_EQ(AutostartEntry::execValue(path), exec) << path;
    EXPECT_EQ(AutostartEntry::text("/usr/bin/glyphory-studio"),
        "[Desktop Entry]\nType=Application\nName=Quillivant!\nExec=\"/usr/bin/glyphory-studio\"\n");
    // A line break would end the Exec line early, so the path is refused instead of escaped.
    EXPECT_THROW(AutostartEntry::execValue("/x/two\nlines"), Error);

    const TempDir dir;
    writeFile(dir / "a.desktop", AutostartEntry::text(R"(/opt/My Apps/a"b$c`d\e%f/glyphory-studio)"));
    EXPECT_TRUE(validDesktopFile(dir / "a.desktop"));
}

TEST(AutostartEntryTest, HiddenOrGnomeDisabledEntriesDoNotStart)
{
    // An entry starts unless a key in the [Desktop Entry] group says otherwise, so empty text
    // counts as starting. Spaces around the equals sign and a trailing carriage return are
    // tolerated; a commented key or one in another group is ignored.
    const std::pair<std::string, bool> cases[] = {
        { "[Desktop Entry]\nType=Application\nExec=x\n", true },
        { "[Desktop Entry]\nHidden=true\n", false },
        { "[Desktop Entry]\nHidden = true\r\n", false },
        { "[Desktop Entry]\nHidden=false\n", true },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true },
        { "# Hidden=true\n[Desktop Entry]\nExec=x\n[Desktop Action Hide]\nHidden=true\n", true },
        { "", true },
    };
    for (const auto& [content, starts] : cases)
        EXPECT_EQ(AutostartEntry::startsAtLogin(content), starts) << content;
}

// Members initialize in declaration order, so dir must stay first: the settings file and the entry
// path are both built from it.
struct LoginItemFixture : ::testing::Test {
    TempDir dir;
    Defaults defaults { dir / "settings.ini" };
    fs::path entry = dir / "config" / "autostart" / AutostartEntry::fileName;
    LoginItemSettings::Options options() const { return { entry, "/usr/bin/glyphory-studio" }; }
};

TEST_F(LoginItemFixture, FirstLaunchMakesTheEntryOnceAndNeverAgain)
{
    {
        LoginItemSettings login(defaults, options());
        EXPECT_TRUE(login.isEnabled());
        EXPECT_FALSE(login.needsApproval());
        EXPECT_FALSE(login.errorMessage());
        EXPECT_TRUE(defaults.loginItemDefaultsInitialized());
        EXPECT_TRUE(validDesktopFile(entry));
        EXPECT_EQ(readFile(entry), AutostartEntry::text("/usr/bin/glyphory-studio"));
    }
    // Removes the entry but keeps the stored flag, which is what stops the next constructor from
    // making it again.
    fs::remove(entry);
    LoginItemSettings later(defaults, options());
    EXPECT_FALSE(later.isEnabled());
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(LoginItemFixture, FirstLaunchLeavesAnEnabledEntryAlone)
{
    fs::create_directories(entry.parent_path());
    // Name and Exec differ from the generated text, so an overwrite would show.
    writeFile(entry, "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true\n");
    LoginItemSettings login(defaults, options());
    EXPECT_TRUE(login.isEnabled());
    EXPECT_TRUE(defaults.loginItemDefaultsInitialized());
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true\n");
}

TEST_F(LoginItemFixture, SwitchingAndRefreshNotifyOnlyRealChanges)
{
    // With the flag already set, the constructor makes no entry and the test starts from off.
    defaults.setLoginItemDefaultsInitialized(true);
    LoginItemSettings login(defaults, options());
    EXPECT_FALSE(login.isEnabled());
    int changes = 0;
    QObject::connect(&login, &LoginItemSettings::isEnabledChanged, [&] { ++changes; });
    login.setEnabled(true);
    login.setEnabled(true);
    EXPECT_TRUE(login.isEnabled());
    EXPECT_EQ(changes, 1);

    // Turned off in the desktop's own settings, seen when the app becomes active again.
    writeFile(entry, readFile(entry) + "X-GNOME-Autostart-enabled=false\n");
    login.refresh();
    EXPECT_FALSE(login.isEnabled());
    EXPECT_EQ(changes, 2);

    // Already off through the appended key, so no signal is due, yet the file must still go. The
    // second call finds no file and must not report an error.
    login.setEnabled(false);
    login.setEnabled(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(login.errorMessage());
    EXPECT_EQ(changes, 2);
}

TEST(LoginItemReadOnlyTest, ReadOnlyAutostartFolderGivesTheTextAndIsNotRetried)
{
    const TempDir dir;
    const auto run = runInPrivateMountNamespace({ "--read-only-autostart-scenario", dir.path().string() });
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    // rfind with position 0 yields 0 only when the text starts with the prefix; the next check
    // requires a reason after it.
    EXPECT_EQ(run.said("first-error").rfind("Could not change Open at login: ", 0), 0u) << run.out << run.err;
    EXPECT_NE(run.said("first-error"), "Could not change Open at login: ");
    EXPECT_EQ(run.said("first-enabled"), "no");
    EXPECT_EQ(run.said("initialized"), "yes");
    // The failed first launch still set the flag, so the second object attempts nothing and has no
    // error. An explicit switch does try, and reports its failure.
    EXPECT_EQ(run.said("second-error"), "");
    EXPECT_EQ(run.said("switch-error").rfind("Could not change Open at login: ", 0), 0u);
    EXPECT_EQ(run.said("switch-enabled"), "no");
}

} // namespace

// Inside the namespace: the autostart folder is a read-only tmpfs.
int runReadOnlyAutostartScenario(const char* folder)
{
    const fs::path root(folder);
    const fs::path autostart = root / "config" / "autostart";
    fs::create_directories(autostart);
    if (::mount("tmpfs", autostart.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        say("mount-failed", autostart.string() + ": " + std::strerror(errno));
        return 0;
    }
    say("namespace", "ok");
    // The settings file lies outside the mounted folder, so the flag can be stored while the entry
    // cannot.
    Defaults defaults(root / "settings.ini");
    const LoginItemSettings::Options options { autostart / AutostartEntry::fileName,
        "/usr/bin/glyphory-studio" };
    {
        LoginItemSettings first(defaults, options);
        say("first-error", first.errorMessage().value_or(""));
        say("first-enabled", first.isEnabled());
    }
    say("initialized", defaults.loginItemDefaultsInitialized());
    LoginItemSettings second(defaults, options);
    say("second-error", second.errorMessage().value_or(""));
    second.setEnabled(true);
    say("switch-error", second.errorMessage().value_or(""));
    say("switch-enabled", second.isEnabled());
    return 0;
}

} // namespace glyphory::test
