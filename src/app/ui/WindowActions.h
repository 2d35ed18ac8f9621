#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// The main-menu actions, shared by the library window's menu bar and every window's
// shortcuts; the application answers them.
class WindowActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")

public:
    explicit WindowActions(QObject *parent = nullptr);

    Q_INVOKABLE void openReview() { emit openReviewRequested(); }
    Q_INVOKABLE void openSettings() { emit openSettingsRequested(); }
    Q_INVOKABLE void closeWindow() { emit closeWindowRequested(); }
    Q_INVOKABLE void quit() { emit quitRequested(); }

signals:
    void openReviewRequested();
    void openSettingsRequested();
    void closeWindowRequested();
    void quitRequested();
};

} // namespace kelvark
