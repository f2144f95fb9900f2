#pragma once
// What the Session tab's export card shows and does: the tablet-requested export's status and
// progress, the export settings of the next render (kept by the session in the settings file),
// which of "Export for Snipvale" and "Render Video…" may run, the hint, and the status lines of
// both jobs and the session's last error. Each button is one call on the session; the card keeps
// no state of its own.
//
// Main thread. The session (and the export service, when given) must outlive the card.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace glyphory {

class MacExportService;
class SessionController;

class SessionExportCard final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Session tab's model")
    Q_PROPERTY(QString serviceStatus READ serviceStatus NOTIFY changed)
    Q_PROPERTY(bool hasServiceStatus READ hasServiceStatus NOTIFY changed)
    Q_PROPERTY(double serviceFraction READ serviceFraction NOTIFY changed) // -1: none
    Q_PROPERTY(bool canExportSPV READ canExportSPV NOTIFY changed)
    Q_PROPERTY(bool canRender READ canRender NOTIFY changed)
    Q_PROPERTY(bool showsHint READ showsHint NOTIFY changed)
    Q_PROPERTY(QString exportStatus READ exportStatus NOTIFY changed)
    Q_PROPERTY(bool rendering READ rendering NOTIFY changed)
    Q_PROPERTY(double renderProgress READ renderProgress NOTIFY changed) // -1: no render runs
    Q_PROPERTY(QString renderStatus READ renderStatus NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(int outputHeight READ outputHeight WRITE setOutputHeight NOTIFY changed)
    Q_PROPERTY(bool fast READ fast WRITE setFast NOTIFY changed)
    Q_PROPERTY(bool removePenTaps READ removePenTaps WRITE setRemovePenTaps NOTIFY changed)

public:
    SessionExportCard(SessionController& session, MacExportService* service, QObject* parent = nullptr);

    QString serviceStatus() const;
    bool hasServiceStatus() const;
    double serviceFraction() const;
    bool canExportSPV() const;
    bool canRender() const;
    bool showsHint() const;
    QString exportStatus() const;
    bool rendering() const;
    double renderProgress() const;
    // The running render's line ("Rendering…" until it says more), else the last one.
    QString renderStatus() const;
    QString lastError() const;
    int outputHeight() const;
    // Only 1080, 1440 and 2160 are taken.
    void setOutputHeight(int height);
    bool fast() const;
    void setFast(bool value);
    bool removePenTaps() const;
    void setRemovePenTaps(bool value);

    Q_INVOKABLE void exportSPV();
    Q_INVOKABLE void renderVideo();

Q_SIGNALS:
    void changed();

private:
    SessionController& m_session;
    QPointer<MacExportService> m_service;
};

} // namespace glyphory
