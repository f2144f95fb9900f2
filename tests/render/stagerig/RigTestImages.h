#pragma once
// Small pictures and helpers shared by the stage rig tests.

#include "tests/support/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <string>

namespace glyphory::test {

// A card whose halves tell its orientation: red top, blue bottom, a green stripe on the left.
inline QImage orientationCard(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(220, 30, 30));
    QPainter p(&image);
    p.fillRect(0, h / 2, w, h - h / 2, QColor(30, 30, 220));
    p.fillRect(0, 0, w / 6, h, QColor(30, 200, 30));
    return image;
}

// A photo-like opaque picture: smooth gradients, soft discs and a few hard edges.
inline QImage texturedPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const int r = int(127 + 100 * std::sin(6.0 * u + 2.0 * v));
            const int g = int(127 + 100 * std::cos(4.0 * v - 3.0 * u));
            const int b = int(60 + 150 * u * v);
            row[x] = qRgb(r, g, b);
        }
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 240, 200));
    p.drawEllipse(QPointF(w * 0.3, h * 0.4), w * 0.12, h * 0.18);
    p.setBrush(QColor(20, 20, 40));
    p.drawRect(QRectF(w * 0.6, h * 0.55, w * 0.25, h * 0.2));
    return image;
}

// Runs the OpenCV reference script; its standard output, or the failure in words.
inline std::string cvCheck(const std::vector<std::string>& args)
{
    std::vector<std::string> all { sourcePath("tests/render/stagerig/cv_check.py").string() };
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = runProcess("/usr/bin/python3", all);
    return r.exitCode == 0 ? r.out : "failed: " + r.err;
}

} // namespace glyphory::test
