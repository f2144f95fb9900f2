/*
 * Builds synthetic strokes for the ink tests and measures the images drawn from them. wave makes
 * the points that inkStroke wraps into a stroke; the other functions take finished images. The two
 * PSNR measures flatten both images onto white first, so they judge what a reader would see on
 * paper, while maxChannelDifference and inkedPixels also look at alpha. Images of different sizes
 * get a failing score instead of a pixel comparison. Nothing is kept between calls.
 */
#include "tests/render/ink/InkFixtures.h"

#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace glyphory::test {

// Samples 1.3 turns of a sine from left to right, with times evenly spaced from t0 to t1, both
// included. phase counts in whole turns, and top is the middle line of the wave, not its upper
// edge: 0.3 keeps y within 0.05 to 0.55. Pressure rises from 0.2 at the ends to about 1 in the
// middle.
std::vector<StrokePoint> wave(int count, double t0, double t1, double phase, double top)
{
    std::vector<StrokePoint> out;
    for (int i = 0; i < count; ++i) {
        // A single point would otherwise divide 0 by 0; it sits at the start instead.
        const double u = count > 1 ? double(i) / (count - 1) : 0;
        StrokePoint p;
        p.t = t0 + (t1 - t0) * u;
        p.x = 0.1 + 0.8 * u;
        p.y = top + 0.25 * std::sin(2 * std::numbers::pi * (1.3 * u + phase));
        p.pressure = 0.2 + 0.8 * std::sin(std::numbers::pi * u);
        out.push_back(p);
    }
    return out;
}

// Each call takes a new random UUID, so equal arguments still give distinct strokes. To test
// changed data under the same id, alter a stroke already made.
Stroke inkStroke(const std::string& penID, std::vector<StrokePoint> points, double width, double opacity,
    std::optional<std::string> colorHex, bool penData, ColourRole role)
{
    Stroke s = Stroke::make(Uuid::random(), Uuid {}, std::move(points), role,
        InkStyle { penID, width, opacity, std::move(colorHex) }, StrokeOrigin::iPadApp, false, PhotoPane {});
    // Without penData the field stays as make left it; the compositor test has a row for such a
    // stroke and expects no image.
    if (penData)
        s.pkDrawing = Bytes { 0x62, 0x70, 0x6c, 0x69, 0x73, 0x74 };
    return s;
}

namespace {

// Fills before painting because a new QImage holds undefined pixels. Transparent and opaque white
// pixels become equal here, and half transparent black becomes mid grey.
QImage onWhite(const QImage& image)
{
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, image);
    return out;
}

} // namespace

// Peak signal-to-noise ratio in decibels over all pixels and three colour channels; higher is
// closer. An error of 1 in every channel gives about 48, and 25 means a root mean square error of
// about 14 levels.
double psnr(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 0;
    const QImage x = onWhite(a), y = onWhite(b);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]),
                         db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    // Identical images would divide by zero, so they score infinity, which passes any lower bound.
    return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

// Like psnr, but averaged only over pixels where either image departs from the ground, so a large
// empty page cannot hide errors in the ink. If 1% of the pixels hold all the error, psnr would
// score them 20 dB higher.
double inkPsnr(const QImage& a, const QImage& b, const QImage& ground)
{
    if (a.size() != b.size() || a.size() != ground.size())
        return 0;
    const QImage x = onWhite(a), y = onWhite(b), g = onWhite(ground);
    // A difference of 8 in a channel still counts as ground; 9 counts as ink.
    const auto far = [](QRgb p, QRgb q) {
        return std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8
            || std::abs(qBlue(p) - qBlue(q)) > 8;
    };
    double sum = 0;
    long count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        const auto* r = reinterpret_cast<const QRgb*>(g.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // Skipped only when both images show ground, so a stroke missing from one of them
            // still counts as error.
            if (!far(p[col], r[col]) && !far(q[col], r[col]))
                continue;
            const double dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]),
                         db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
            ++count;
        }
    }
    // Two images without any ink also score infinity, so a test that needs ink must check for it
    // separately.
    if (count == 0 || sum == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (sum / (3.0 * count)));
}

// The largest difference in any one channel of any pixel, alpha included. Size mismatch gives 256,
// one more than real channels can differ, so it fails every upper bound but passes a check for
// "greater than".
int maxChannelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            worst = std::max(
                { worst, std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                    std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col])) });
        }
    }
    return worst;
}

// Counts every pixel that is not fully transparent, faint antialiased edges included. An image
// with an opaque background therefore counts in full, and a null image gives 0.
long inkedPixels(const QImage& image)
{
    const QImage x = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    long n = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            n += qAlpha(p[col]) != 0;
    }
    return n;
}

} // namespace glyphory::test
