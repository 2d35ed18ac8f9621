#pragma once

#include <QString>

namespace kelvark {

// Reported after each text of a batch.
struct SpeechPrefetchProgress {
    int total = 0;
    int completed = 0;
    int generated = 0;
    int cached = 0;
    int failed = 0;
    QString currentText;

    friend bool operator==(const SpeechPrefetchProgress &, const SpeechPrefetchProgress &) = default;
};

// The result of a finished batch.
struct SpeechPrefetchSummary {
    int total = 0;
    int generated = 0;
    int cached = 0;
    int failed = 0;

    friend bool operator==(const SpeechPrefetchSummary &, const SpeechPrefetchSummary &) = default;
};

} // namespace kelvark
