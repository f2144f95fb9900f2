// webpage: the bitmap of one span of a captured web page, written as a PNG.

#include "tools/glyphoryctl/Command.h"

#include "core/support/AtomicFile.h"
#include "core/webpage/WebPageTiles.h"

#include <QBuffer>
#include <QImageWriter>

#include <charconv>
#include <cmath>
#include <iostream>

namespace glyphory::ctl {
namespace {

// A missing option gives the fallback, or a UsageError without one; a malformed value is an error
// even when there is a fallback.
double number(const Args& args, std::string_view flag, std::optional<double> fallback = std::nullopt)
{
    const auto text = option(args, flag);
    if (!text) {
        if (fallback)
            return *fallback;
        throw UsageError { "missing " + std::string(flag) };
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text has to be used up, so "12px" is refused at the p. from_chars also reads "inf"
    // and "nan", which the last test turns away.
    if (ec != std::errc() || end != text->data() + text->size() || !std::isfinite(value))
        throw UsageError { std::string(flag) + " needs a finite number, not \"" + *text + "\"" };
    return value;
}

int webPage(const Args& args)
{
    const auto files
        = positional(args, { "-o", "--scroll-y", "--viewport-height", "--width", "--max-pixel-size" });
    if (files.size() != 1)
        throw UsageError { "expected one index file" };
    const auto out = option(args, "-o");
    if (!out)
        throw UsageError { "missing -o <out.png>" };
    const double scrollY = number(args, "--scroll-y");
    const double viewportHeight = number(args, "--viewport-height");
    const bool fullResolution = hasFlag(args, "--full-resolution");
    // The live preview's budget unless told otherwise.
    const double budget = number(args, "--max-pixel-size", 2048);
    // Checked before the casts to int below: 2048.5 differs from its floor and is refused, and a
    // value beyond int's range could not be converted.
    if (budget != std::floor(budget) || budget < 1 || budget > WebPageTiles::maxImageSide)
        throw UsageError { "--max-pixel-size needs a whole number from 1 to "
            + std::to_string(WebPageTiles::maxImageSide) };

    const WebPageTiles tiles { std::filesystem::path(files.front()) };
    // Read only now because its default, the page's own width, needs the index loaded.
    const double width = number(args, "--width", tiles.pageWidth());
    // Asked before the bitmap is made, so that a span with nothing to show and a tile that cannot
    // be read give different messages.
    const auto size = tiles.imageSize(scrollY, viewportHeight, width, int(budget), fullResolution);
    if (!size)
        throw Error("The span shows no tile of the page, or its bitmap would be empty or too large.");
    const auto image = tiles.image(scrollY, viewportHeight, width, int(budget), fullResolution);
    if (!image)
        throw Error("A tile of the span cannot be read or decoded.");

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A writer instead of QImage::save, for the reason it gives in errorString.
    QImageWriter writer(&buffer, "png");
    if (!writer.write(*image))
        throw Error(
            "The span's bitmap cannot be encoded as PNG: " + writer.errorString().toStdString() + ".");
    const std::string_view bytes(png.constData(), std::size_t(png.size()));
    // With "-" standard output carries the PNG bytes alone; a size line would corrupt them, so it
    // is printed only for a file.
    if (*out == "-") {
        writeOutput(*out, bytes);
    } else {
        writeFileAtomically(*out, bytes);
        std::cout << size->width() << "x" << size->height() << "\n";
    }
    return 0;
}

GLYPHORY_CTL_COMMAND("webpage",
    "<index.json> --scroll-y <points> --viewport-height <points> [--width <points>] "
    "[--max-pixel-size <pixels>] [--full-resolution] -o <out.png|->",
    "Write the bitmap of a span of a captured web page as a PNG (and print its pixel size).", webPage);

} // namespace
} // namespace glyphory::ctl
