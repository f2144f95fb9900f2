// The tablet's source uploads: chunks that must be refused, files streamed to a spool and renamed
// into place, photos under their ids, tiled web pages and their replacement, canvases and their
// backgrounds, and nothing read or written outside the lesson.

#include "tests/studio/session_sources/SourcesFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <regex>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

std::string idText(const Uuid& id)
{
    return uploadIDText(id);
}

std::string tileName(const Uuid& id, int n)
{
    return idText(id) + "-page-" + std::to_string(n) + ".png";
}

// A page index naming tiles `numbers`, 100 points each.
std::string pageIndex(const Uuid& id, const std::vector<int>& numbers, const std::string& url)
{
    QJsonArray tiles;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        tiles.append(QJsonObject {
            { QStringLiteral("file"), QString::fromStdString(tileName(id, numbers[i])) },
            { QStringLiteral("y"), 100.0 * static_cast<double>(i) }, { QStringLiteral("height"), 100.0 } });
    const QJsonObject index { { QStringLiteral("pageWidth"), 50.0 },
        { QStringLiteral("pageHeight"), 100.0 * static_cast<double>(numbers.size()) },
        { QStringLiteral("scale"), 1.0 }, { QStringLiteral("tiles"), tiles },
        { QStringLiteral("webURL"), QString::fromStdString(url) } };
    return QJsonDocument(index).toJson(QJsonDocument::Compact).toStdString();
}

std::string pngBytes(const TempDir& dir, QColor colour)
{
    const fs::path file = dir / "tile.png";
    bandedPicture(file, 50, 100, { colour });
    return readFile(file);
}

} // namespace

TEST(SourceUpload, RefusedChunksChangeNothing)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    fs::create_directories(desk.dir / "outside");
    const Uuid id = numberedID(1);
    const std::string mib(PhotoUploadPayload::maxChunkBytes, 'x');
    const std::vector<std::pair<std::string, PhotoUploadPayload>> refused {
        { "no size", chunk(id, "a.jpg", 0, 0, "x") },
        { "2^62 bytes", chunk(id, "a.jpg", 0, std::int64_t(1) << 62, "x") },
        { "over 8 GiB", chunk(id, "a.jpg", 0, (std::int64_t(8) << 30) + 1, "x") },
        { "no bytes", chunk(id, "a.jpg", 0, 4, "") },
        { "over 1 MiB", chunk(id, "a.jpg", 0, 2 << 20, mib + "x") },
        { "negative offset", chunk(id, "a.jpg", -1, 4, "x") },
        { "past the end", chunk(id, "a.jpg", 3, 4, "xy") },
        { "lower-case background id",
            chunk(id, QString::fromStdString(idText(id)).toLower().toStdString() + "-bgcanvas.png", 0, 1,
                "x") },
        { "background of another id", chunk(id, idText(numberedID(2)) + "-bgcanvas.png", 0, 1, "x") },
        { "upper-case background extension", chunk(id, idText(id) + "-bgcanvas.PNG", 0, 1, "x") },
        { "long background extension", chunk(id, idText(id) + "-bgcanvas.abcdef", 0, 1, "x") },
        { "background leaving the folder", chunk(id, "../" + idText(id) + "-bgcanvas.png", 0, 1, "x") },
    };
    for (const auto& [why, c] : refused) {
        SCOPED_TRACE(why);
        s.handlePhotoUpload(c);
        EXPECT_FALSE(s.isAssemblingUpload());
    }
    // Gaps, repeats and another file's chunks leave an upload unfinished until it starts again.
    s.handlePhotoUpload(chunk(id, "a.jpg", 0, 6, "ab"));
    s.handlePhotoUpload(chunk(id, "a.jpg", 4, 6, "ef")); // gap
    s.handlePhotoUpload(chunk(id, "a.jpg", 0 + 2, 6, "cd"));
    s.handlePhotoUpload(chunk(id, "a.jpg", 2, 6, "cd")); // repeat
    s.handlePhotoUpload(chunk(numberedID(3), "b.jpg", 4, 6, "ef"));
    s.handlePhotoUpload(chunk(id, "a.jpg", 4, 7, "ef")); // another size
    EXPECT_TRUE(s.isAssemblingUpload());
    EXPECT_TRUE(s.project()->sources.empty());
    // Only the spool is on disk, holding what arrived in order.
    EXPECT_EQ(namesIn(desk.media()), std::vector<std::string> { ".upload-" + idText(id) });
    EXPECT_EQ(readFile(desk.media() / (".upload-" + idText(id))), "abcd");
    EXPECT_EQ(namesIn(desk.dir / "outside"), std::vector<std::string> {});
    EXPECT_FALSE(s.lastError());
}

TEST(SourceUpload, PhotosLandUnderTheirIds)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    const Uuid photo = numberedID(1), bare = numberedID(2);
    bandedPicture(desk.dir / "p.jpg", 40, 30, { Qt::red });
    // A spool a killed upload left behind goes with the next upload.
    writeFile(desk.media() / ".upload-LEFTOVER", "old");

    const std::string big = readFile(desk.dir / "p.jpg") + std::string(3 << 20, '\0');
    upload(s, photo, "IMG_7.HEIC", big);
    upload(s, bare, "noext", "plain");
    const auto* a = sourceOf(s, photo);
    const auto* b = sourceOf(s, bare);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->path, "media/" + idText(photo) + ".HEIC");
    EXPECT_FALSE(a->kind);
    EXPECT_EQ(b->path, "media/" + idText(bare) + ".");
    EXPECT_EQ(readFile(desk.bundle() / a->path), big);
    EXPECT_EQ(
        namesIn(desk.media()), (std::vector<std::string> { idText(photo) + ".HEIC", idText(bare) + "." }));
    EXPECT_EQ(s.currentSourceID(), bare);

    // A file for an id the lesson already has is ignored from its first chunk on.
    s.handlePhotoUpload(chunk(photo, "again.jpg", 0, 10, "x"));
    EXPECT_FALSE(s.isAssemblingUpload());
}

TEST(SourceUpload, TiledPagesWaitForTheirIndexAndReplaceCleanly)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    const Uuid id = numberedID(5);
    const std::string red = pngBytes(desk.dir, Qt::red), blue = pngBytes(desk.dir, Qt::blue);

    upload(s, id, tileName(id, 0), red);
    // An index before all its tiles: no source.
    upload(s, id, idText(id) + "-page.json", pageIndex(id, { 0, 1 }, "https://one.example"));
    EXPECT_EQ(s.lastError(), std::string(SessionController::webStillLoadingText));
    EXPECT_FALSE(sourceOf(s, id));
    // Tiles wait under dot names.
    EXPECT_EQ(namesIn(desk.media()), std::vector<std::string> { "." + tileName(id, 0) });

    upload(s, id, tileName(id, 1), red);
    upload(s, id, tileName(id, 2), red);
    upload(s, id, idText(id) + "-page.json", pageIndex(id, { 0, 1, 2 }, "https://one.example"));
    const auto* web = sourceOf(s, id);
    ASSERT_TRUE(web);
    EXPECT_EQ(web->kind, SourceKind::web);
    EXPECT_EQ(web->path, "media/" + idText(id) + "-page.json");
    EXPECT_EQ(web->webURL, "https://one.example");
    EXPECT_EQ(web->pageWidth, 50);
    EXPECT_EQ(web->pageHeight, 300);
    EXPECT_EQ(namesIn(desk.media()),
        (std::vector<std::string> {
            tileName(id, 0), tileName(id, 1), tileName(id, 2), idText(id) + "-page.json" }));

    // A capture abandoned half-way leaves the page as it was.
    upload(s, id, tileName(id, 0), blue);
    EXPECT_EQ(readFile(desk.media() / tileName(id, 0)), red);

    // A newer index: its tiles take their places, the one it drops goes after the save.
    upload(s, id, tileName(id, 3), blue);
    upload(s, id, idText(id) + "-page.json", pageIndex(id, { 0, 1, 3 }, "https://two.example"));
    desk.settle();
    EXPECT_EQ(readFile(desk.media() / tileName(id, 0)), blue);
    EXPECT_EQ(namesIn(desk.media()),
        (std::vector<std::string> {
            tileName(id, 0), tileName(id, 1), tileName(id, 3), idText(id) + "-page.json" }));
    EXPECT_EQ(sourceOf(s, id)->webURL, "https://two.example");
    EXPECT_EQ(s.webSnapshotVersions().at(id), 1);

    // A single picture replaces the index; while the save fails, the old files stay.
    fs::remove(desk.bundle() / "project.json");
    upload(s, id, idText(id) + "-page.png", red);
    desk.settle();
    EXPECT_EQ(sourceOf(s, id)->path, "media/" + idText(id) + "-page.png");
    EXPECT_TRUE(fs::exists(desk.media() / tileName(id, 3)));
    EXPECT_TRUE(fs::exists(desk.media() / (idText(id) + "-page.json")));
}

TEST(SourceUpload, SinglePictureWebPagesTakeTheirDescription)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    const Uuid id = numberedID(6);
    upload(s, id, idText(id) + "-page.json", R"({"webURL":"https://x.example","pageHeight":900,"other":1})");
    EXPECT_EQ(s.pendingWebMeta().at(id).pageHeight, 900);
    upload(s, id, idText(id) + "-page.png", pngBytes(desk.dir, Qt::red));
    ASSERT_TRUE(sourceOf(s, id));
    EXPECT_EQ(sourceOf(s, id)->webURL, "https://x.example");
    EXPECT_EQ(sourceOf(s, id)->pageHeight, 900);
    EXPECT_FALSE(sourceOf(s, id)->pageWidth);
    EXPECT_TRUE(s.pendingWebMeta().empty());

    // The same picture again overwrites it in place and counts.
    upload(s, id, idText(id) + "-page.png", pngBytes(desk.dir, Qt::blue));
    EXPECT_EQ(s.webSnapshotVersions().at(id), 1);
    EXPECT_EQ(readFile(desk.media() / (idText(id) + "-page.png")), pngBytes(desk.dir, Qt::blue));

    upload(s, numberedID(7), idText(numberedID(7)) + "-page.json", "{not json");
    EXPECT_EQ(s.lastError(), "Ignored an unreadable web page description from the iPad.");
}

TEST(SourceUpload, CanvasesWaitForAnImageBackgroundInsideTheLesson)
{
    SourcesDesk desk;
    SessionController& s = *desk.session;
    const Uuid id = numberedID(8), escaping = numberedID(9), plain = numberedID(10);
    const std::string background = idText(id) + "-bgcanvas.png";
    const std::string description
        = R"({"background":{"image":{"path":"media/)" + background + R"("}},"pageAspect":1.5})";
    upload(s, id, idText(id) + "-canvas.json", description);
    EXPECT_FALSE(sourceOf(s, id));
    upload(s, id, background, pngBytes(desk.dir, Qt::red));
    const auto* canvas = sourceOf(s, id);
    ASSERT_TRUE(canvas) << s.lastError().value_or("");
    EXPECT_EQ(canvas->kind, SourceKind::canvas);
    EXPECT_EQ(canvas->path, "media/" + idText(id) + "-canvas.json");
    EXPECT_EQ(canvas->pageAspect, 1.5);
    EXPECT_EQ(readFile(desk.bundle() / canvas->path), description);

    // A background linked out of the lesson keeps its canvas waiting; nothing outside is written.
    fs::create_directories(desk.dir / "outside");
    writeFile(desk.dir / "outside" / "secret.png", "secret");
    fs::create_symlink(
        desk.dir / "outside" / "secret.png", desk.media() / (idText(escaping) + "-bgcanvas.png"));
    upload(s, escaping, idText(escaping) + "-canvas.json",
        R"({"background":{"image":{"path":"media/)" + idText(escaping) + R"(-bgcanvas.png"}}})");
    EXPECT_FALSE(sourceOf(s, escaping));
    upload(s, escaping, idText(escaping) + "-bgcanvas.png", "overwrite");
    EXPECT_FALSE(sourceOf(s, escaping));
    EXPECT_EQ(readFile(desk.dir / "outside" / "secret.png"), "secret");
    upload(s, escaping, idText(escaping) + "-canvas.json",
        R"({"background":{"image":{"path":"../outside/secret.png"}}})");
    EXPECT_FALSE(sourceOf(s, escaping));

    // Without an image background the canvas comes at once; the tablet's files for a source the
    // lesson has are refused, descriptions among them.
    upload(s, plain, idText(plain) + "-canvas.json", R"({"pageAspect":0.75})");
    ASSERT_TRUE(sourceOf(s, plain));
    upload(s, plain, idText(plain) + "-canvas.json", R"({"background":{"color":{"hex":"#FFFFFF"}}})");
    EXPECT_EQ(sourceOf(s, plain)->pageAspect, 0.75);
    EXPECT_FALSE(sourceOf(s, plain)->background);
    upload(s, numberedID(12), idText(numberedID(12)) + "-canvas.json", "[]");
    EXPECT_EQ(s.lastError(), "Ignored an unreadable canvas tab description from the iPad.");
}

TEST(SourceUpload, WithoutALessonTheFileWaitsInTheLessonsFolder)
{
    SessionDesk desk;
    SessionController& s = *desk.session;
    const Uuid id = numberedID(11);
    s.handlePhotoUpload(chunk(id, "p.jpg", 0, 4, "ab"));
    EXPECT_EQ(namesIn(desk.lessons), std::vector<std::string> { ".upload-" + idText(id) });
    s.handlePhotoUpload(chunk(id, "p.jpg", 2, 4, "cd"));
    ASSERT_TRUE(s.bundle());
    ASSERT_TRUE(sourceOf(s, id));
    EXPECT_EQ(readFile(s.bundle()->url() / sourceOf(s, id)->path), "abcd");
    EXPECT_EQ(namesIn(desk.lessons).size(), 1u); // the new lesson alone
}

} // namespace glyphory::test
