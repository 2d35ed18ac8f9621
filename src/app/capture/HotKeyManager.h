#pragma once

#include "capture/HotKeyCombination.h"
#include "capture/HotKeyGrabber.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kelvark {

class AppSettings;

// The one global hot key that starts a lookup. The combination is a setting
// ("Kelvark.hotKey", default Ctrl+Alt+E) so a desktop that already uses it can pick
// another. Each press queues the action on the main thread; it runs after the event
// handler has returned.
class HotKeyManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString combinationText READ combinationText NOTIFY combinationChanged)
    Q_PROPERTY(bool registered READ isRegistered NOTIFY registeredChanged)

public:
    // settings: where the combination is kept; null keeps it for this run only.
    HotKeyManager(AppSettings *settings, std::function<void()> action, std::unique_ptr<HotKeyGrabber> grabber = {},
        QObject *parent = nullptr);
    ~HotKeyManager() override;

    // Grabs the combination; 0 or the window system's error code (BadAccess = 10 when
    // another program holds it). Registering again first releases the previous grab.
    int registerHotKey();
    // Stores a new combination and, when registered, grabs it instead of the old one.
    // Returns the status of the new grab (0 when not registered); a text that is not a
    // valid combination changes nothing and returns -1.
    int setCombination(const QString &text);

    HotKeyCombination combination() const { return m_combination; }
    QString combinationText() const { return m_combination.displayText(); }
    bool isRegistered() const { return m_registered; }
    int lastStatus() const { return m_lastStatus; }

Q_SIGNALS:
    void combinationChanged();
    void registeredChanged();

private:
    void setRegistered(bool registered);
    void runAction();

    AppSettings *m_settings;
    std::function<void()> m_action;
    std::unique_ptr<HotKeyGrabber> m_grabber;
    HotKeyCombination m_combination;
    bool m_registered = false;
    bool m_wanted = false;
    int m_lastStatus = 0;
};

} // namespace kelvark
