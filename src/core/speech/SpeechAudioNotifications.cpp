/*
 * Gives each new notification object audioDidStoreName as its QObject name.
 */
#include "speech/SpeechAudioNotifications.h"

namespace kelvark {

SpeechAudioNotifications::SpeechAudioNotifications(QObject *parent)
    : QObject(parent)
{
    setObjectName(audioDidStoreName);
}

} // namespace kelvark
