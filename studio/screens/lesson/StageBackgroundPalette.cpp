/*
 * Converts stage background selections to colours, hex texts and preset indexes. Free functions do
 * the work on optional strings, and the StageBackgrounds methods wrap them, converting QML
 * variants at the edge. Black can be absent or "#000000": currentStageHex turns absent into the
 * text, and stagePresetChoice turns the text back into absent.
 */
#include "studio/screens/lesson/StageBackgroundPalette.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace glyphory::studio {

QColor stageBackgroundColor(const QString& hex)
{
    qsizetype begin = 0;
    qsizetype end = hex.size();
    while (begin < end && hex[begin] == QLatin1Char('#'))
        ++begin;
    while (end > begin && hex[end - 1] == QLatin1Char('#'))
        --end;
    QStringView digits = QStringView(hex).mid(begin, end - begin);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    quint64 value = 0;
    // Tested after the plus is removed, so a lone "+" is unreadable.
    bool readable = !digits.isEmpty();
    for (const QChar c : digits) {
        int d = -1;
        if (c.unicode() < 128 && std::isxdigit(static_cast<unsigned char>(c.toLatin1()))) {
            const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(c.toLatin1())));
            d = ch <= '9' ? ch - '0' : ch - 'a' + 10;
        }
        // Checked before multiplying: "FFFFFFFF" passes, while the ninth digit of "100000000"
        // would exceed 32 bits. Leading zeros do not count.
        if (d < 0 || value > (std::numeric_limits<quint32>::max() >> 4)) {
            readable = false;
            break;
        }
        value = value * 16 + static_cast<quint64>(d);
    }
    if (!readable)
        value = 0;
    // Short forms are not expanded: "#FFF" is 0x000FFF, giving 0, 15, 255. Of eight digits the
    // first two are dropped.
    return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
        static_cast<int>(value & 0xFF));
}

QString stageBackgroundHex(const QColor& color)
{
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(Qt::black);
    auto channel = [](float v) {
        // Half away from zero, as the tablet writes it.
        const long n = std::lround(static_cast<double>(v) * 255.0);
        // A value of 0.5 gives 127.5, rounds to 128 and is written "80".
        return static_cast<uint>(std::clamp(n, 0L, 255L));
    };
    return QStringLiteral("#%1%2%3")
        .arg(channel(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(channel(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(channel(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString currentStageHex(const std::optional<QString>& selection)
{
    return selection ? selection->toUpper() : QStringLiteral("#000000");
}

int selectedStagePreset(const std::optional<QString>& selection)
{
    // Presets match by text, not by colour; upper-casing lets "#1c1c1e" find Charcoal at index 1.
    const QString current = currentStageHex(selection);
    for (std::size_t i = 0; i < stagePresets.size(); ++i)
        if (current == QLatin1String(stagePresets[i].hex))
            return static_cast<int>(i);
    return -1;
}

std::optional<QString> stagePresetChoice(int preset)
{
    // An index out of range, such as -1, reports absent, just as black does.
    if (preset < 0 || preset >= static_cast<int>(stagePresets.size()))
        return std::nullopt;
    const QString hex = QString::fromLatin1(stagePresets[static_cast<std::size_t>(preset)].hex);
    if (hex == QLatin1String("#000000"))
        return std::nullopt;
    return hex;
}

std::optional<QString> selectionFromVariant(const QVariant& v)
{
    // QML's undefined arrives as an invalid variant and its null as a valid one holding a null
    // pointer, so both tests are needed.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

QVariant selectionToVariant(const std::optional<QString>& v)
{
    return v ? QVariant(*v) : QVariant();
}

QVariantList StageBackgrounds::presets() const
{
    QVariantList out;
    // List positions are the indexes that selectedPreset returns and presetChoice accepts.
    for (const auto& p : stagePresets)
        out.append(QVariantMap { { QStringLiteral("name"), QString::fromLatin1(p.name) },
            { QStringLiteral("hex"), QString::fromLatin1(p.hex) } });
    return out;
}

int StageBackgrounds::selectedPreset(const QVariant& selection) const
{
    return selectedStagePreset(selectionFromVariant(selection));
}

QString StageBackgrounds::currentHex(const QVariant& selection) const
{
    return currentStageHex(selectionFromVariant(selection));
}

QVariant StageBackgrounds::presetChoice(int preset) const
{
    return selectionToVariant(stagePresetChoice(preset));
}

} // namespace glyphory::studio
