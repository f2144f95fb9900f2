#pragma once
// A preview model loaded with a copy of the sample lesson (with a selfie movie), a proxy control
// that counts the model's calls, and the lesson's project.json as JSON.

#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualClockPlayer.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/model/LessonPreviewModel.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/preview/PreviewWait.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace glyphory::test {

struct CountingProxy final : preview::PreviewProxyControl {
    void startProxy() override { ++starts; }
    void cancelProxy() override { ++cancels; }
    void pauseProxy() override { }
    void resumeProxy() override { }
    bool isProxyRunning() const override { return false; }
    int starts = 0;
    int cancels = 0;
};

class LookFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_sample = sampleLesson(s_dir->path() / "sample", true);
    }
    static void TearDownTestSuite() { delete s_dir; }

    // A fresh copy of the sample lesson, loaded; the counts start from zero.
    std::unique_ptr<preview::LessonPreviewModel> loaded()
    {
        m_bundle = m_dir / ("Lesson-" + std::to_string(++m_copies) + ".glyphory");
        std::filesystem::copy(s_sample, m_bundle, std::filesystem::copy_options::recursive);
        preview::PreviewCollaborators c;
        c.proxy = &m_proxy;
        c.narration = [this](std::filesystem::path, bool, QString) -> QCoro::Task<preview::PreviewNarration> {
            ++m_narrations;
            co_return preview::PreviewNarration { std::make_shared<preview::VirtualClockPlayer>(m_clock, 9),
                9 };
        };
        c.clock = &m_clock;
        auto model = std::make_unique<preview::LessonPreviewModel>(c);
        QCoro::waitFor(model->load(m_bundle, RenderOptions::Orientation::landscape, true));
        EXPECT_TRUE(model->loadError().isEmpty()) << model->loadError().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !model->image().isNull() && !model->isApplying(); }));
        m_proxy = {};
        m_narrations = 0;
        return model;
    }

    // Waits until every save has run and the model has taken its outcome and its frame.
    static void settleLook(preview::LessonPreviewModel& model)
    {
        preview::afterQueuedSaves().waitForFinished();
        EXPECT_TRUE(waitUntil(
            [&] { return !model.isApplying() && !(model.engine() && model.engine()->isRendering()); }));
        settle();
    }

    nlohmann::json project() const { return nlohmann::json::parse(readFile(m_bundle / "project.json")); }

    static inline TempDir* s_dir = nullptr;
    static inline std::filesystem::path s_sample;
    TempDir m_dir;
    std::filesystem::path m_bundle;
    int m_copies = 0;
    int m_narrations = 0;
    CountingProxy m_proxy;
    preview::VirtualPreviewClock m_clock;
};

// `after` differs from `before` in exactly `keys` (added, removed or changed).
inline std::vector<std::string> changedKeys(const nlohmann::json& before, const nlohmann::json& after)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : after.items())
        if (!before.contains(k) || before[k] != v)
            keys.push_back(k);
    for (const auto& [k, v] : before.items())
        if (!after.contains(k))
            keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace glyphory::test
