#pragma once
// Small lessons written by code for the thumbnail and scratchpad tests: a photo with a colour
// gradient, an optional selfie movie made with ffmpeg, note strokes in page units on one page,
// and a log catcher for the "thumbnails" lines.

#include "core/lesson/Project.h"
#include "core/lesson/ProjectBundle.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QLoggingCategory>
#include <QPainter>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace glyphory::test {

struct ThumbLesson {
    std::filesystem::path bundle;
    Project project;
    std::vector<Stroke> strokes;
    Uuid photo = Uuid::random();
    Uuid page = Uuid::random();

    void save() const { ProjectBundle(bundle).save(project, strokes, {}); }

    // A note stroke on `page` drawn from t0 for one second: a diagonal in page units.
    static Stroke noteStroke(const Uuid& source, const Uuid& page, double t0, double x0, double y0, double x1,
        double y1, std::string hex = "#D0302A")
    {
        std::vector<StrokePoint> points;
        for (int i = 0; i <= 20; ++i)
            points.push_back({ t0 + i * 0.05, x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20, 0.5 });
        Stroke s = Stroke::make(Uuid::random(), source, std::move(points), ColourRole::emphasis,
            InkStyle { "pen", 0.02, 1, hex }, StrokeOrigin::iPadApp, false, NotePane { page });
        return s;
    }

    // "<name>.glyphory" in `parent` with one 800 × 600 gradient photo shown from 0 s, a 10 s
    // lesson, note page aspect 0.75, and two note strokes forming an X.
    static ThumbLesson make(const std::filesystem::path& parent, const std::string& name = "Thumbs")
    {
        ThumbLesson l;
        l.bundle = ProjectBundle::create(parent, name).url();
        QImage image(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                image.setPixel(x, y, qRgb(x * 255 / 800, y * 255 / 600, 120));
        {
            QPainter p(&image);
            p.fillRect(300, 200, 200, 200, Qt::white);
        }
        std::filesystem::create_directories(l.bundle / "media");
        image.save(QString::fromStdString((l.bundle / "media/photo.png").string()));
        Project& p = l.project;
        p.id = Uuid::random();
        p.name = name;
        p.duration = 10;
        MediaSource s { l.photo, "media/photo.png" };
        s.kind = SourceKind::photo;
        p.sources = { s };
        p.sourceTimeline = std::vector<SourceShow> { { 0, l.photo } };
        p.notePageAspect = 0.75;
        l.strokes = { noteStroke(l.photo, l.page, 1, 0.1, 0.1, 0.9, 0.9),
            noteStroke(l.photo, l.page, 3, 0.9, 0.1, 0.1, 0.9, "#1F5FD0") };
        l.save();
        return l;
    }
};

// Keeps the messages of one logging category while it lives (any thread).
class LogCatcher {
public:
    explicit LogCatcher(std::string category)
        : m_category(std::move(category))
    {
        std::lock_guard lock(s_lock);
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCatcher::handle);
    }
    ~LogCatcher()
    {
        std::lock_guard lock(s_lock);
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(s_lock);
        return m_lines;
    }
    bool contains(const std::string& text) const
    {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        std::lock_guard lock(s_lock);
        if (s_current && context.category && s_current->m_category == context.category)
            s_current->m_lines.push_back(message.toStdString());
    }
    std::string m_category;
    std::vector<std::string> m_lines;
    QtMessageHandler m_previous = nullptr;
    static inline std::mutex s_lock;
    static inline LogCatcher* s_current = nullptr;
};

} // namespace glyphory::test
