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

} // namespace kelvark
