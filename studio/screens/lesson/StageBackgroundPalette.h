#pragma once
// The stage background picker's colours: eight presets, the lenient hex reading that turns any
// saved text into a colour, the upper-case "#RRGGBB" writing of a chosen colour, and which ring
// shows for a selection. QML reaches them through the `StageBackgrounds` singleton. A selection
// is the project's `stageBackground`: absent (null in QML) means the default black.
// Pure functions, any thread.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace glyphory::studio {

struct StagePreset {
    const char* name;
    const char* hex;
};
inline constexpr std::array<StagePreset, 8> stagePresets { { { "Black", "#000000" },
    { "Charcoal", "#1C1C1E" }, { "Midnight", "#0B1426" }, { "Forest", "#0F1F17" }, { "Plum", "#1E1024" },
    { "Sand", "#E9E2D6" }, { "Cloud", "#F2F2F7" }, { "White", "#FFFFFF" } } };

// Number signs trimmed from both ends, the rest read as an unsigned 32-bit base-16 number (a
// leading "+" allowed); unreadable text reads 0. Opaque sRGB from the low 24 bits.
QColor stageBackgroundColor(const QString& hex);
// "#%02X%02X%02X" of the colour in sRGB, each channel rounded half away from zero; an invalid
// colour writes black.
QString stageBackgroundHex(const QColor& color);
// The selection upper-cased, "#000000" when absent.
QString currentStageHex(const std::optional<QString>& selection);
// The preset whose ring shows, or -1: the well's ring shows instead.
int selectedStagePreset(const std::optional<QString>& selection);
// What a swatch reports: absent for black, else its hex.
std::optional<QString> stagePresetChoice(int preset);

class StageBackgrounds : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)

public:
    using QObject::QObject;
    // {name, hex} in display order.
    QVariantList presets() const;
    Q_INVOKABLE QColor color(const QString& hex) const { return stageBackgroundColor(hex); }
    Q_INVOKABLE QString hexString(const QColor& color) const { return stageBackgroundHex(color); }
    // `selection`: a text, or null/undefined for absent.
    Q_INVOKABLE int selectedPreset(const QVariant& selection) const;
    Q_INVOKABLE QString currentHex(const QVariant& selection) const;
    Q_INVOKABLE QVariant presetChoice(int preset) const;
};

// null/undefined → absent; anything else its text.
std::optional<QString> selectionFromVariant(const QVariant& v);
QVariant selectionToVariant(const std::optional<QString>& v);

} // namespace glyphory::studio
