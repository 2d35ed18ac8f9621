#include "speech/SpeechAudioNotifications.h"

namespace kelvark {

SpeechAudioNotifications::SpeechAudioNotifications()
{
    setObjectName(audioDidStoreName);
}

SpeechAudioNotifications *SpeechAudioNotifications::instance()
{
    // Never destroyed: observers may disconnect after static destruction has begun.
    static auto *notifications = new SpeechAudioNotifications();
    return notifications;
}

} // namespace kelvark
