/*
 * Keeps one key combination grabbed and runs an action for its presses. A press goes from the
 * grabber's callback through the event queue to runAction. m_wanted remembers that registration
 * was asked for, while m_registered tells whether the last grab succeeded.
 */
#include "HotKeyManager.h"

#include "settings/AppSettings.h"

#include <QMetaObject>
#include <QPointer>

namespace kelvark {

HotKeyManager::HotKeyManager(
    AppSettings *settings, std::function<void()> action, std::unique_ptr<HotKeyGrabber> grabber, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_action(std::move(action))
    , m_grabber(grabber ? std::move(grabber) : createPlatformHotKeyGrabber())
    , m_combination(HotKeyCombination::standard())
{
    // Missing or invalid stored text leaves the standard combination in place.
    if (const auto stored = HotKeyCombination::fromString(m_settings ? m_settings->hotKey() : QString()))
        m_combination = *stored;
}

HotKeyManager::~HotKeyManager()
{
    if (m_registered)
        m_grabber->ungrab();
}

int HotKeyManager::registerHotKey()
{
    if (m_registered)
        m_grabber->ungrab();
    // Set before the outcome is known, so after a failed grab a later setCombination still tries
    // the new keys.
    m_wanted = true;
    QPointer<HotKeyManager> self(this);
    m_lastStatus = m_grabber->grab(m_combination, [self] {
        // Never inside the window system's event handling: the action may open windows.
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (HotKeyManager *manager = self.data())
                    manager->runAction();
            },
            Qt::QueuedConnection);
    });
    setRegistered(m_lastStatus == 0);
    return m_lastStatus;
}

int HotKeyManager::setCombination(const QString &text)
{
    const auto combination = HotKeyCombination::fromString(text);
    if (!combination)
        return -1;
    // Stored before the grab is tried, so the choice stays in the settings even if another program
    // holds the keys.
    if (m_settings)
        m_settings->setHotKey(combination->toString());
    if (*combination != m_combination) {
        m_combination = *combination;
        Q_EMIT combinationChanged();
    }
    return m_wanted ? registerHotKey() : 0;
}

void HotKeyManager::runAction()
{
    if (m_action)
        m_action();
}

void HotKeyManager::setRegistered(bool registered)
{
    // Swapping one working grab for another leaves the flag true and sends no signal.
    if (m_registered == registered)
        return;
    m_registered = registered;
    Q_EMIT registeredChanged();
}

} // namespace kelvark
