#pragma once
// Strokes and image measures shared by the ink tests.

#include "core/lesson/Ink.h"

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace glyphory::test {

// A wavy stroke across the unit square: `count` points from t0 to t1, pressure swelling in the
// middle; `phase` shifts the wave so several strokes do not lie on each other.
std::vector<StrokePoint> wave(int count, double t0, double t1, double phase = 0, double top = 0.5);

// A stroke with pen data (any bytes: the tablet's format is never decoded) unless `penData` is false.
Stroke inkStroke(const std::string& penID, std::vector<StrokePoint> points, double width = 0.04,
    double opacity = 1, std::optional<std::string> colorHex = std::nullopt, bool penData = true,
    ColourRole role = ColourRole::emphasis);

// Peak signal-to-noise ratio of two same-size images over red, green and blue (after both are
// laid on white), in dB; infinity when they are equal, 0 when the sizes differ.
double psnr(const QImage& a, const QImage& b);
// The same over the pixels where either image differs from `ground` by more than 8 levels in
// any channel (the ink and its surroundings), so that a thin stroke drawn wrong on a large
// plain canvas still counts; infinity when no pixel does.
double inkPsnr(const QImage& a, const QImage& b, const QImage& ground);
// The largest difference of any channel of the premultiplied pixels; 256 when the sizes differ.
int maxChannelDifference(const QImage& a, const QImage& b);
// Pixels whose alpha is not zero.
long inkedPixels(const QImage& image);

} // namespace glyphory::test
