#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace kelvark {

// Pronounces the selected card when the space bar is pressed in a window that registered
// it (the library). One shared application-wide key filter exists exactly while at least
// one monitor is registered; the most recent registration for a window wins.
class SpaceKeySpeechMonitor
{
public:
    using Speak = std::function<void(const QString &)>;

    SpaceKeySpeechMonitor();
    ~SpaceKeySpeechMonitor();
    SpaceKeySpeechMonitor(const SpaceKeySpeechMonitor &) = delete;
    SpaceKeySpeechMonitor &operator=(const SpaceKeySpeechMonitor &) = delete;

    // owner is whoever registered the entry (the library controller): once it is gone the
    // entry speaks no more.
    void update(QObject *owner, Speak speak, const std::optional<QString> &text, const QString &windowIdentifier);
    void remove();

    QUuid id() const { return m_id; }
    static bool filterInstalled();

private:
    QUuid m_id;
};

} // namespace kelvark
