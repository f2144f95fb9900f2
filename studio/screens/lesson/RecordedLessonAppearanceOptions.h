#pragma once
// The "Background" block of the lesson screen's "Format" section: the stage background saved in
// the lesson, read on a worker each time the screen is set, and the user's choice, shown at once
// and queued on the screen's look controller as a saveLook (absent removes the key). Once the
// queued save has run, the saved value is read back and shown, so a write that failed does not
// stay shown as chosen (its sentence reaches the screen as every look write failure does); a
// read-back is skipped while a newer choice waits, which reads back in its turn.
//
// Main thread. Made by QML with its `screen`; the screen must outlive it.

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

Q_MOC_INCLUDE("studio/screens/lesson/LessonScreen.h")

namespace glyphory::studio {

class LessonScreen;

// Not final: QML derives its element from it.
class RecordedLessonAppearanceOptions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(glyphory::studio::LessonScreen* screen READ screen WRITE setScreen NOTIFY screenChanged)
    // The shown choice: a hex text, or null for none.
    Q_PROPERTY(QVariant stageBackground READ stageBackgroundValue NOTIFY stageBackgroundChanged)

public:
    explicit RecordedLessonAppearanceOptions(QObject* parent = nullptr);
    ~RecordedLessonAppearanceOptions() override;

    LessonScreen* screen() const;
    void setScreen(LessonScreen* screen);
    const std::optional<QString>& stageBackground() const { return m_stageBackground; }
    QVariant stageBackgroundValue() const;

    // The picker's choice: a hex text or null (Black, the default).
    Q_INVOKABLE void choose(const QVariant& choice);
    void choose(std::optional<QString> choice);

Q_SIGNALS:
    void screenChanged();
    void stageBackgroundChanged();
    // A read of the saved value ended (the first load or a read-back); for tests.
    void savedValueRead();

private:
    void load();
    void show(std::optional<QString> value);

    QPointer<LessonScreen> m_screen;
    std::optional<QString> m_stageBackground;
    std::uint64_t m_choices = 0; // raised by every choice; a read-back only shows for the newest
    std::uint64_t m_loads = 0; // raised by every load; an older load's answer is dropped
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace glyphory::studio
