/*
 * Plain value type for a voice, comparable and hashable so that it can serve as a key in Qt's hash
 * containers.
 */
#pragma once

#include <QHash>
#include <QMap>
#include <QString>

namespace kelvark {

// One voice of the ElevenLabs account's catalogue.
struct ElevenLabsVoice {
    QString id;
    QString name;
    QString category;
    QMap<QString, QString> labels;

    friend bool operator==(const ElevenLabsVoice &, const ElevenLabsVoice &) = default;
};

inline size_t qHash(const ElevenLabsVoice &voice, size_t seed = 0) noexcept
{
    size_t hash = qHashMulti(seed, voice.id, voice.name, voice.category);
    // QMap iterates in key order, so equal label maps give equal hashes, as operator== requires.
    for (auto it = voice.labels.cbegin(); it != voice.labels.cend(); ++it)
        hash = qHashMulti(hash, it.key(), it.value());
    return hash;
}

} // namespace kelvark
