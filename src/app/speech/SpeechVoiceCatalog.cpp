/*
 * Decides which voices are offered, in what order, and which one is used. offeredVoices() filters
 * and sorts the raw list; chooseVoiceIdentifier() expects that result, since its fallback is the
 * first entry.
 */
#include "SpeechVoiceCatalog.h"

#include <QCollator>

#include <algorithm>
#include <limits>

namespace kelvark::speechvoices {

const QStringList &excludedVoiceIdentifiers()
{
    static const QStringList identifiers = [] {
        QStringList list;
        for (const char *name : {"Albert", "BadNews", "Bahh", "Bells", "Boing", "Bubbles", "Cellos", "Deranged",
                 "GoodNews", "Hysterical", "Organ", "Princess", "Trinoids", "Whisper", "Zarvox"})
            list.append(QStringLiteral("com.apple.speech.synthesis.voice.") + QLatin1String(name));
        return list;
    }();
    return identifiers;
}

const QStringList &preferredVoiceNames()
{
    static const QStringList names {u"Ava"_qs, u"Zoe"_qs, u"Samantha"_qs, u"Noelle"_qs, u"Allison"_qs, u"Nathan"_qs,
        u"Susan"_qs, u"Tom"_qs, u"Reed"_qs, u"Eddy"_qs, u"Shelley"_qs, u"Sandy"_qs, u"Flo"_qs, u"Nicky"_qs, u"Alex"_qs};
    return names;
}

// "Ava (Premium)" becomes "Ava" and so finds its place among the preferred names.
QString cleanedName(const QString &name)
{
    QString cleaned = name;
    cleaned.remove(QStringLiteral(" (Premium)"));
    cleaned.remove(QStringLiteral(" (Enhanced)"));
    return cleaned;
}

QList<SpeechVoiceOption> offeredVoices(QList<SpeechVoiceOption> voices)
{
    const QStringList &excluded = excludedVoiceIdentifiers();
    voices.removeIf([&excluded](const SpeechVoiceOption &voice) {
        return voice.language != QLatin1String("en-US") || excluded.contains(voice.id);
    });
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Unlisted names share the largest rank: they follow the listed ones and are ordered among
    // themselves by name.
    const auto rank = [](const QString &cleaned) {
        const qsizetype index = preferredVoiceNames().indexOf(cleaned);
        return index < 0 ? std::numeric_limits<qsizetype>::max() : index;
    };
    // Quality comes first: an unlisted voice of quality 2 precedes "Ava" of quality 1. At equal
    // quality "Zoe" (1) precedes "Samantha" (2). "Ava" and "Ava (Enhanced)" compare equal then,
    // and the stable sort keeps their incoming order.
    std::stable_sort(voices.begin(), voices.end(), [&](const SpeechVoiceOption &a, const SpeechVoiceOption &b) {
        if (a.quality != b.quality)
            return a.quality > b.quality;
        const QString cleanA = cleanedName(a.name);
        const QString cleanB = cleanedName(b.name);
        const qsizetype rankA = rank(cleanA);
        const qsizetype rankB = rank(cleanB);
        if (rankA != rankB)
            return rankA < rankB;
        return collator.compare(cleanA, cleanB) < 0;
    });
    return voices;
}

QString chooseVoiceIdentifier(const QList<SpeechVoiceOption> &offered, const QString &stored)
{
    // A stored voice that is no longer offered is passed over, not returned.
    for (const SpeechVoiceOption &voice : offered) {
        if (voice.id == stored)
            return voice.id;
    }
    return offered.isEmpty() ? QString() : offered.first().id;
}

} // namespace kelvark::speechvoices
