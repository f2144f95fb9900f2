// Sources over the real link on 127.0.0.1: `glyphoryctl session --import` as the desktop and
// glyphory-pad as the tablet. The desktop imports a turned JPEG and sends its picture; the pad
// uploads a 12 MP HEIC photo and a page captured as tiles. The lesson is then read with jq and
// the pictures the pad kept with identify.

#include "tests/studio/session/SessionFixture.h"

#include <QImage>
#include <QPainter>
#include <QProcess>

#include <fstream>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// The pad program is expected in the same folder as glyphoryctl, whose path is set at build time.
std::string padPath()
{
    return (fs::path(GLYPHORY_CTL_PATH).parent_path() / "glyphory-pad").string();
}

// A child whose output lines are collected as they come.
struct Child {
    QProcess process;
    std::vector<std::string> lines;
    // The end of the output that has no line feed yet; it waits here for the next read.
    std::string partial;

    void start(const std::string& program, const std::vector<std::string>& args)
    {
        QStringList list;
        for (const auto& a : args)
            list << QString::fromStdString(a);
        process.start(QString::fromStdString(program), list);
        // The answer is not used: a program that could not start counts as not running, so the
        // first wait for a line gives up at once.
        process.waitForStarted();
    }
    void collect()
    {
        // A read can stop anywhere in a line. After "ab\ncd" the line "ab" is stored and "cd"
        // stays until the rest arrives.
        partial += process.readAllStandardOutput().toStdString();
        for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
            lines.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
    }
    std::optional<std::string> line(const std::string& prefix, double seconds = 60)
    {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            // Output is gathered before the child's state is looked at, so the last lines of a
            // child that has ended are still found. The search covers every line so far, which
            // lets callers ask in any order and ask again; the first match wins.
            collect();
            for (const auto& l : lines)
                if (l.starts_with(prefix))
                    return l;
            if (timer.elapsed() > seconds * 1000 || process.state() == QProcess::NotRunning)
                return std::nullopt;
            process.waitForReadyRead(50);
        }
    }
    int finish(double seconds)
    {
        process.waitForFinished(static_cast<int>(seconds * 1000));
        // Picks up what was printed just before the exit, so that lines can be asked for after the
        // child has gone.
        collect();
        // A child ended by a signal has no exit code of its own and gives -1, which no test takes
        // for success.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    std::string err() { return process.readAllStandardError().toStdString(); }
};

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

bool run(const std::string& program, const std::vector<std::string>& args)
{
    // The failure is reported here with the program's error output, and the returned value lets
    // the caller end its test.
    const auto r = runProcess(program, args);
    EXPECT_EQ(r.exitCode, 0) << program << ": " << r.err;
    return r.exitCode == 0;
}

struct LinkDesk : ::testing::Test {
    TempDir work;
    fs::path lessons = work / "Lessons";

    void SetUp() override
    {
        if (runProcess("exiftool", { "-ver" }).exitCode != 0)
            GTEST_SKIP() << "exiftool missing";
    }

    // The desktop and a pad command against it; both must end well.
    std::string session(const std::vector<std::string>& desk, std::vector<std::string> pad, Child& padChild)
    {
        // Port 0 lets the system choose a free port, so the desktop has to start first and the pad
        // learns the port from its output. The code given here and the pad's pairing token must be
        // the same.
        std::vector<std::string> args { "session", "--lessons", lessons.string(), "--port", "0", "--listen",
            "127.0.0.1", "--code", "246810", "--key-store", (work / "desk-keys").string(), "--timeout",
            "120" };
        args.insert(args.end(), desk.begin(), desk.end());
        Child host;
        host.start(GLYPHORY_CTL_PATH, args);
        const auto listening = host.line("listening port=");
        EXPECT_TRUE(listening) << host.err();
        if (!listening)
            return {};
        // The port is what follows "listening port=", which is 15 characters long. These options
        // go after the caller's own, since the subcommand has to come first.
        pad.insert(pad.end(),
            { "--host", "127.0.0.1", "--port", listening->substr(15), "--key-store",
                (work / "pad-keys").string(), "--pairing-token", "246810", "--timeout", "120" });
        padChild.start(padPath(), pad);
        // The pad is waited for before the desktop, and it belongs to the caller, who can still
        // read its lines after this returns.
        EXPECT_EQ(padChild.finish(180), 0) << padChild.err();
        EXPECT_EQ(host.finish(60), 0) << host.err();
        const auto bundle = host.line("bundle ");
        EXPECT_TRUE(bundle);
        return bundle ? bundle->substr(7) : std::string();
    }
};

} // namespace

TEST_F(LinkDesk, PhotosBothWays)
{
    // A 12 MP HEIC held upright (orientation 6) with its camera data, for the pad to send.
    const fs::path heic = work / "IMG_0001.HEIC";
    ASSERT_TRUE(run("convert", { "-size", "4000x3000", "gradient:red-blue", heic.string() }));
    ASSERT_TRUE(run("exiftool",
        { "-q", "-overwrite_original", "-Orientation#=6", "-FNumber=1.8", "-ExposureTime=0.01", "-ISO=64",
            "-FocalLength=5.1", "-LensModel=Back Camera 5.1mm f/1.8", "-Model=Tablet Pro", heic.string() }));
    // A 12 MP JPEG the desktop imports, also turned.
    const fs::path jpeg = work / "desk.jpg";
    ASSERT_TRUE(
        run("convert", { "-size", "4000x3000", "gradient:green-black", "-quality", "92", jpeg.string() }));
    ASSERT_TRUE(run("exiftool", { "-q", "-overwrite_original", "-Orientation#=6", jpeg.string() }));

    const std::string id = "6F1C2E4A-1B2C-4D3E-8F90-0A1B2C3D4E5F";
    Child pad;
    const fs::path bundle = session({ "--import", jpeg.string() },
        { "source", heic.string(), "--id", id, "--save-images", (work / "seen").string(), "--await-images",
            "1" },
        pad);
    ASSERT_FALSE(bundle.empty());

    const fs::path project = bundle / "project.json";
    const std::string photo = ".sources[] | select(.id == \"" + id + "\")";
    // The stored file is named after the source's id and keeps the original's extension, capitals
    // included.
    EXPECT_EQ(jq(photo + " | .path", project), "media/" + id + ".HEIC");
    // The upload must arrive byte for byte; a picture turned or encoded again on the way would
    // fail here.
    EXPECT_EQ(readFile(bundle / "media" / (id + ".HEIC")), readFile(heic));
    // The camera data as exiftool reads it.
    const fs::path told = work / "exiftool.json";
    // With -n exiftool gives plain numbers instead of formatted text. Its JSON is an array with
    // one object per file, hence the .[0] below.
    writeFile(told, runProcess("exiftool", { "-j", "-n", heic.string() }).out);
    const std::vector<std::pair<std::string, std::string>> fields { { "aperture", "FNumber" },
        { "shutterSeconds", "ExposureTime" }, { "iso", "ISO" }, { "focalLengthMM", "FocalLength" },
        { "lens", "LensModel" }, { "camera", "Model" } };
    // Both sides go through jq, so numbers are printed the same way and can be compared as text.
    for (const auto& [ours, theirs] : fields)
        EXPECT_EQ(jq(photo + " | .exif." + ours, project), jq(".[0]." + theirs, told)) << ours;

    // The desktop's photo reached the pad upright, as a JPEG of quality 80 within 2048 pixels.
    const auto image = pad.line("image ");
    ASSERT_TRUE(image);
    // Takes everything to the end of the line, so a path with spaces stays whole.
    const std::string file = image->substr(image->find("file=") + 5);
    // Orientation 6 means a quarter turn, so 4000x3000 becomes 3000x4000. Fitting the long side to
    // 2048 scales by 0.512, and 3000 * 0.512 = 1536.
    EXPECT_EQ(trimmed(runProcess("identify", { "-format", "%m %w %h %Q", file }).out), "JPEG 1536 2048 80");
    EXPECT_EQ(jq(".sources | map(select(.path == \"media/desk.jpg\")) | length", project), "1");
}

TEST_F(LinkDesk, TiledWebPage)
{
    const std::string id = "0D9E8F7A-6B5C-4D3E-9F10-A1B2C3D4E5F6";
    const fs::path page = work / "page";
    fs::create_directories(page);
    std::string tiles;
    // Three tiles 200 high start at 0, 200 and 400 and together fill the page height of 600 given
    // in the index.
    for (int i = 0; i < 3; ++i) {
        const std::string name = id + "-page-" + std::to_string(i) + ".png";
        QImage tile(100, 200, QImage::Format_RGB32);
        // The hues 0, 100 and 200 make each tile's file different, so tiles stored under each
        // other's names would be noticed.
        tile.fill(QColor::fromHsv(i * 100, 200, 200));
        ASSERT_TRUE(tile.save(QString::fromStdString((page / name).string())));
        tiles += std::string(i ? "," : "") + R"({"file":")" + name + R"(","y":)" + std::to_string(i * 200)
            + R"(,"height":200})";
    }
    writeFile(page / "index.json",
        R"({"pageWidth":100,"pageHeight":600,"scale":1,"webURL":"https://page.example/a","tiles":[)" + tiles
            + "]}");
    const fs::path photo = work / "p.png";
    // The pad waits for one image before it ends, so the desktop needs a picture to send; what it
    // shows is not checked.
    QImage(64, 48, QImage::Format_RGB32).save(QString::fromStdString(photo.string()));

    Child pad;
    const fs::path bundle = session(
        { "--import", photo.string() }, { "webpage", page.string(), "--id", id, "--await-images", "1" }, pad);
    ASSERT_FALSE(bundle.empty());
    const fs::path project = bundle / "project.json";
    const std::string web = ".sources[] | select(.kind == \"web\")";
    // The page must come in as one web source, not as one for each tile.
    EXPECT_EQ(jq("[.sources[] | select(.kind == \"web\")] | length", project), "1");
    EXPECT_EQ(jq(web + " | .path", project), "media/" + id + "-page.json");
    EXPECT_EQ(jq(web + " | .webURL", project), "https://page.example/a");
    EXPECT_EQ(jq(web + " | .pageHeight", project), "600");
    for (int i = 0; i < 3; ++i) {
        const std::string name = id + "-page-" + std::to_string(i) + ".png";
        EXPECT_EQ(readFile(bundle / "media" / name), readFile(page / name));
    }
}

TEST_F(LinkDesk, KilledMidUploadLeavesNoFileUnderAFinalName)
{
    const fs::path big = work / "clip.mp4";
    // 48 << 20 is 50331648 bytes, enough for the upload to be still under way when the loop below
    // sees its spool.
    writeFile(big, std::string(48 << 20, 'v'));
    const fs::path photo = work / "p.png";
    QImage(64, 48, QImage::Format_RGB32).save(QString::fromStdString(photo.string()));
    const std::string id = "1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D";

    // The two programs are started by hand because the shared helper waits for both to end well,
    // and here the desktop is to be killed.
    Child host, pad;
    host.start(GLYPHORY_CTL_PATH,
        { "session", "--lessons", lessons.string(), "--port", "0", "--listen", "127.0.0.1", "--code",
            "246810", "--key-store", (work / "desk-keys").string(), "--import", photo.string() });
    const auto listening = host.line("listening port=");
    ASSERT_TRUE(listening) << host.err();
    pad.start(padPath(),
        { "source", big.string(), "--id", id, "--await-images", "1", "--host", "127.0.0.1", "--port",
            listening->substr(15), "--key-store", (work / "pad-keys").string(), "--pairing-token", "246810",
            "--timeout", "120" });
    const auto bundle = host.line("bundle ");
    ASSERT_TRUE(bundle);
    const fs::path media = fs::path(bundle->substr(7)) / "media";
    const fs::path spool = media / (".upload-" + id);
    // Killed once the upload has begun.
    QElapsedTimer timer;
    timer.start();
    // Looks for the spool about every 5 ms, with the wait for output serving as the pause, and
    // gives up early if the desktop ends by itself.
    while (!fs::exists(spool) && timer.elapsed() < 60000 && host.process.state() == QProcess::Running)
        host.process.waitForReadyRead(5);
    ASSERT_TRUE(fs::exists(spool));
    // This is SIGKILL on Linux, so the desktop gets no chance to tidy up or to rename the spool.
    host.process.kill();
    host.finish(30);
    pad.process.kill();
    pad.finish(30);
    // The file's bytes exist only in the spool, never under the source's own name.
    for (const auto& entry : fs::directory_iterator(media)) {
        const std::string name = entry.path().filename().string();
        // The imported photo may rightly be in this folder too, so only names that hold the
        // upload's id are checked.
        if (name.find(id) != std::string::npos) {
            EXPECT_EQ(name, ".upload-" + id);
        }
    }
    EXPECT_FALSE(fs::exists(media / (id + ".mp4")));
}

} // namespace glyphory::test
