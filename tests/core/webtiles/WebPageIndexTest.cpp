/*
 * Pins down which index texts WebPageTiles takes and what it says about the ones it refuses.
 * Nearly every case starts from one valid two-tile text and changes a single piece through
 * `replaced`, so a refusal can be traced to that piece. The same rules are reached in two styles:
 * `decodeIndex` and `loadIndex` answer with an optional, while `validatedIndex` and the
 * constructor throw a WebPageIndexError whose sentence is checked. The last test repeats this with
 * real files in a temporary folder.
 */
#include "tests/core/webtiles/WebPageFixtures.h"

#include <QFile>

namespace glyphory::test {
namespace {

// Two tiles, 0–100 and 100–200; each case below changes one piece of text.
const std::string validIndex
    = R"({"pageWidth":100,"pageHeight":200,"scale":2,"tiles":[)"
      R"({"file":"a.png","y":0,"height":100},{"file":"b.png","y":100,"height":100,"scale":3}]})";

// Changes only the first occurrence of `from`, so a piece must be long enough to hit the intended
// spot: `"height":100}` with its brace fits tile 0 only, because a comma follows tile 1's height.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    // A piece that is no longer in the text fails the test here; otherwise a case would quietly
    // run on the unchanged valid index. It is EXPECT because gtest's ASSERT macros need a function
    // returning void.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(WebPageIndex, ReadsEveryFieldAndWritesItBack)
{
    // The unknown key "extra" must not stop the decoding.
    const auto index = WebPageTiles::decodeIndex(
        replaced(validIndex, R"("scale":2,)", R"("scale":2,"webURL":"https://example.org/a","extra":[1],)"));
    ASSERT_TRUE(index);
    // The first tile's scale stays empty even though the page has scale 2: decoding does not copy
    // the page's value into the tiles.
    const WebPageIndex expected { 100, 200, 2,
        { { "a.png", 0, 100, std::nullopt }, { "b.png", 100, 100, 3.0 } }, "https://example.org/a" };
    EXPECT_EQ(*index, expected);
    EXPECT_EQ(json::decode<WebPageIndex>(json::encodeCompact(expected)), expected);

    // Absent optionals stay out of the text; null ones read as absent.
    const auto text
        = json::encodeCompact(WebPageIndex { 1, 1, 1, { { "a.png", 0, 1, std::nullopt } }, std::nullopt });
    EXPECT_EQ(text.find("webURL"), std::string::npos);
    // The search starts at "tiles" to pass over the page's own scale, which is written in any
    // case.
    EXPECT_EQ(text.find("\"scale\"", text.find("tiles")), std::string::npos);
    const auto nulls
        = WebPageTiles::decodeIndex(replaced(replaced(validIndex, R"("scale":3)", R"("scale":null)"),
            R"("scale":2,)", R"("scale":2,"webURL":null,)"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->tiles[1].scale);
    EXPECT_FALSE(nulls->webURL);
}

TEST(WebPageIndex, RejectsUnusableIndexesWithTheReason)
{
    std::string manyTiles = R"({"pageWidth":100,"pageHeight":200,"scale":1,"tiles":[)";
    // The `<=` makes one tile more than the limit. Each tile is valid by itself, so only their
    // number can be the reason for refusal.
    for (std::size_t i = 0; i <= WebPageTiles::maxTileCount; ++i)
        manyTiles += std::string(i ? "," : "") + R"({"file":"t.png","y":0,"height":1})";
    manyTiles += "]}";

    struct Case {
        std::string text;
        std::string reason; // part of the error's sentence
    };
    const Case cases[] = {
        // Decoding.
        { "", "cannot be read" },
        { replaced(validIndex, R"("pageWidth":100,)", ""), R"(Missing required key "pageWidth")" },
        { replaced(validIndex, R"("y":0)", R"("y":"0")"), "tiles[0].y" },
        { replaced(validIndex, R"("file":"a.png")", R"("file":null)"), "tiles[0].file" },
        { R"({"pageWidth":100,"pageHeight":200,"scale":2,"tiles":null})", "tiles" },
        // Page sizes and density.
        { replaced(validIndex, R"("pageWidth":100)", R"("pageWidth":0)"), "(at pageWidth)" },
        { replaced(validIndex, R"("pageHeight":200)", R"("pageHeight":-1)"), "(at pageHeight)" },
        { replaced(validIndex, R"("scale":2)", R"("scale":0)"), "(at scale)" },
        { R"({"pageWidth":100,"pageHeight":200,"scale":2,"tiles":[]})", "no tiles" },
        // Tiles, checked in list order.
        { replaced(validIndex, R"("height":100})", R"("height":0})"), "(at tiles[0].height)" },
        { replaced(validIndex, R"("y":0)", R"("y":-1)"), "(at tiles[0].y)" },
        { replaced(validIndex, R"("scale":3)", R"("scale":0)"), "(at tiles[1].scale)" },
        { replaced(validIndex, R"("b.png")", R"("sub/b.png")"), "(at tiles[1].file)" },
        { replaced(validIndex, R"("b.png")", R"("~b.png")"), "(at tiles[1].file)" },
        { replaced(validIndex, R"("b.png")", R"("/b.png")"), "(at tiles[1].file)" },
        { replaced(validIndex, R"("b.png")", R"("..")"), "(at tiles[1].file)" },
        { replaced(validIndex, R"("b.png")", R"(".")"), "(at tiles[1].file)" },
        { replaced(validIndex, R"("b.png")", R"("")"), "(at tiles[1].file)" },
        { replaced(validIndex, R"("b.png")", R"("b.PNG")"), "must end in \".png\"" },
        { replaced(validIndex, R"("b.png")", R"("b.jpg")"), "must end in \".png\"" },
        { replaced(validIndex, R"("b.png")", "\"b\\u0000.png\""), "(at tiles[1].file)" },
        // Limits on what sizes work later.
        { replaced(validIndex, R"("pageHeight":200)", R"("pageHeight":1e8)"),
            "larger than 10000000 (at pageHeight)" },
        { replaced(validIndex, R"("pageWidth":100)", R"("pageWidth":1e300)"), "(at pageWidth)" },
        { replaced(validIndex, R"("scale":2)", R"("scale":17)"), "larger than 16 (at scale)" },
        { replaced(validIndex, R"("scale":3)", R"("scale":1e9)"), "(at tiles[1].scale)" },
        { replaced(validIndex, R"("y":100)", R"("y":2e7)"), "(at tiles[1].y)" },
        { replaced(validIndex, R"("height":100})", R"("height":1e8})"), "(at tiles[0].height)" },
        { replaced(validIndex, R"("b.png")", "\"" + std::string(300, 'b') + ".png\""),
            "longer than 255 bytes" },
        { manyTiles, "more than 10000" },
        { validIndex + std::string(WebPageTiles::maxIndexBytes, ' '), "larger than 16 MiB" },
    };
    for (const auto& c : cases) {
        // Cut to 200 characters because one text is over 16 MiB long.
        SCOPED_TRACE(c.text.substr(0, 200));
        EXPECT_FALSE(WebPageTiles::decodeIndex(c.text));
        try {
            WebPageTiles::validatedIndex(c.text);
            // Reached only if nothing was thrown; being non-fatal, it lets the remaining cases
            // run.
            ADD_FAILURE() << "accepted";
        } catch (const WebPageIndexError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(WebPageIndex, AcceptsOddButHarmlessTiles)
{
    // With y 50 the second tile covers 50–150 and overlaps the first; with 500 it lies beyond the
    // page height of 200. Moving the first tile to 150 puts the list out of order. The width 1e7
    // sits exactly on the limit, which is still allowed.
    const std::string cases[] = {
        replaced(validIndex, R"("b.png")", R"("page.v2.png")"),
        replaced(validIndex, R"("b.png")", R"("b..png")"),
        // Overlaps, gaps, any order, tiles past the page's end.
        replaced(validIndex, R"("y":100,)", R"("y":50,)"),
        replaced(validIndex, R"("y":100,)", R"("y":500,)"),
        replaced(validIndex, R"("y":0,)", R"("y":150,)"),
        replaced(validIndex, R"("pageWidth":100,)", R"("pageWidth":1e7,)"),
    };
    for (const auto& text : cases)
        EXPECT_TRUE(WebPageTiles::decodeIndex(text)) << text;
}

TEST(WebPageIndex, LoadsOnlyJsonFilesThatHoldAValidIndex)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string content;
        bool loads;
    };
    // The ending counts in any letter case but must come last. The first 20 characters of the
    // valid text stop inside the second key, and "one-tile.json" leaves rows 0–100 uncovered,
    // which is no reason to refuse it.
    const Case cases[] = {
        { "index.json", validIndex, true },
        { "INDEX.JSON", validIndex, true },
        { "index.Json", validIndex, true },
        { "index.txt", validIndex, false },
        { "index", validIndex, false },
        { "index.json.bak", validIndex, false },
        { "broken.json", validIndex.substr(0, 20), false },
        { "one-tile.json", replaced(validIndex, R"({"file":"a.png","y":0,"height":100},)", ""), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, c.content);
        EXPECT_EQ(WebPageTiles::loadIndex(dir / c.name).has_value(), c.loads);
        if (c.loads) {
            // Reading through a file must give the same index as decoding the text directly.
            EXPECT_EQ(WebPageTiles(dir / c.name).index(), *WebPageTiles::decodeIndex(c.content));
        } else {
            EXPECT_THROW(WebPageTiles(dir / c.name), WebPageIndexError);
        }
    }
    EXPECT_FALSE(WebPageTiles::loadIndex(dir / "missing.json"));
    // A folder with the right ending must give an empty result, not an exception.
    std::filesystem::create_directory(dir / "folder.json");
    EXPECT_FALSE(WebPageTiles::loadIndex(dir / "folder.json"));

    // A file larger than the limit is refused without being read whole.
    const auto big = dir / "big.json";
    {
        // The inner block closes the file, so everything is on disk before it is read back.
        QFile file(QString::fromStdString(big.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(validIndex.data(), qint64(validIndex.size()));
        ASSERT_TRUE(file.resize(qint64(WebPageTiles::maxIndexBytes) * 4)); // sparse
    }
    try {
        // The constructor is used because `loadIndex` would only return an empty optional, without
        // the reason.
        WebPageTiles tiles(big);
        ADD_FAILURE() << "accepted";
    } catch (const WebPageIndexError& e) {
        // The wording matters: the zero bytes after the index are not valid JSON either, so a bare
        // exception would not show that the size check came first.
        EXPECT_NE(std::string(e.what()).find("larger than 16 MiB"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace glyphory::test
