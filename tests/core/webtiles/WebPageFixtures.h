#pragma once
// Pages of tiles made on the spot: PNG pictures written into a temporary folder with an index.

#include "core/webpage/WebPageTiles.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glyphory::test {

// A picture whose every pixel says where it sits on the page: red and green carry the page row
// (low and high byte), blue the column. `firstRow` is the page row of the picture's top row.
inline QImage rowCoded(int width, int rows, int firstRow)
{
    QImage image(width, rows, QImage::Format_RGB32);
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, r, qRgb((firstRow + r) & 0xff, ((firstRow + r) >> 8) & 0xff, x & 0xff));
    return image;
}

inline QRgb rowCodedPixel(int x, int pageRow)
{
    return qRgb(pageRow & 0xff, (pageRow >> 8) & 0xff, x & 0xff);
}

inline QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

inline void savePng(const QImage& image, const std::filesystem::path& path)
{
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
}

// Writes `index` as "index.json" into `folder` and returns its path.
inline std::filesystem::path writeIndex(const TempDir& folder, const WebPageIndex& index)
{
    auto path = folder / "index.json";
    writeFile(path, json::encodeCompact(index));
    return path;
}

} // namespace glyphory::test
