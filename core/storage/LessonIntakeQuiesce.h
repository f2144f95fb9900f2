#pragma once
// What a lesson move asks of the upload intake, so that no lesson lands in the old lessons
// folder after the move's plan was made. The intake (its receive worker) implements it:
//   - quiesce(): awaited by the move before planning; from then on the intake starts no new
//     commit into the lessons folder, and the task finishes only once a commit already under
//     way has finished (its lesson is then in the old folder and the plan sees it);
//   - resume(): called at every ending of the move (success or stop).
// Besides, right before its commit step the intake must ask isMovingOnStorageThread() afresh
// (never a cached flag) and refuse with MacStorage::movingText while a move runs. A lesson
// committed anyway in the window between the two is moved by the copy work's late-arrival pass.
#include <QCoroTask>

namespace glyphory {

class LessonIntakeQuiesce {
public:
    virtual ~LessonIntakeQuiesce() = default;
    virtual QCoro::Task<void> quiesce() = 0;
    virtual void resume() = 0;
};

} // namespace glyphory
