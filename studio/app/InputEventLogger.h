#pragma once
// Statistics of the desktop's own pointer and tablet input. Nothing gathers them yet: the logger
// is made idle with the application and stays so; the rest of the application works the same.
//
// Main thread only.

#include "core/lesson/Sources.h"
#include "core/support/Uuid.h"

#include <QObject>

#include <cstdint>
#include <vector>

namespace glyphory {

class InputEventLogger final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning CONSTANT)
    Q_PROPERTY(double eventsPerSecond READ eventsPerSecond CONSTANT)
    Q_PROPERTY(double maxPressure READ maxPressure CONSTANT)
    Q_PROPERTY(qint64 distinctPressureLevels READ distinctPressureLevels CONSTANT)

public:
    struct PressurePoint {
        Uuid id;
        double t = 0;
        double pressure = 0;
        bool operator==(const PressurePoint&) const = default;
    };

    using QObject::QObject;

    const std::vector<InputEvent>& recent() const { return m_recent; }
    bool isRunning() const { return false; }
    double eventsPerSecond() const { return 0; }
    const std::vector<PressurePoint>& pressureTrace() const { return m_pressureTrace; }
    double maxPressure() const { return 0; }
    qint64 distinctPressureLevels() const { return 0; }

private:
    std::vector<InputEvent> m_recent;
    std::vector<PressurePoint> m_pressureTrace;
};

} // namespace glyphory
