/*
 * Lets tests of the application state run without a real selection reader or speech engine, and
 * gives them the diagnostic log as plain messages. A test sets the public fields first, lets the
 * state call the overridden methods, then reads the recorded fields. The asynchronous methods wait
 * with sleepFor on the caller's stop token, so busy states and cancellation can be observed.
 */
#pragma once

#include "async/Cancellation.h"
#include "async/Sleep.h"
#include "settings/AppSettings.h"
#include "state/SelectionReading.h"
#include "state/SpeechPlayback.h"
#include "support/Error.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// Stand-ins for the selection reader and the speech player, whose real versions belong to
// other parts of the program; they script answers and record calls.
namespace kelvark::test {

class ScriptedSelection : public SelectionReading
{
public:
    std::optional<SelectedTextContext> next;
    std::chrono::milliseconds delay {0};
    int reads = 0;

    QCoro::Task<std::optional<SelectedTextContext>> readSelection(std::stop_token token) override
    {
        ++reads;
        // Copied before the wait, so changing next during the delay affects only later reads.
        const std::optional<SelectedTextContext> answer = next;
        if (delay.count() > 0)
            co_await sleepFor(delay, token);
        co_return answer;
    }
};

class RecordingSpeech : public SpeechPlayback
{
public:
    QStringList spoken;
    QStringList keysGiven;
    std::optional<ElevenLabsVoice> adoptedVoice;
    QString adoptedKey;
    // connectStandardVoice: the voice, or the failure text when set.
    ElevenLabsVoice standardVoice {
        QStringLiteral("voice-bella"), QStringLiteral("Bella"), QStringLiteral("premade"), {}};
    // Empty means success; any text is thrown as the error after the wait.
    QString connectFailure;
    // prefetchAll: the reports, one per text, then the summary; waits between texts.
    std::chrono::milliseconds prefetchStep {20};
    QString prefetchFailure;
    // Where the voice in use is remembered, as the real player does.
    AppSettings *settings = nullptr;

    void speak(const QString &text) override { spoken.append(text); }
    void setElevenLabsAPIKey(const QString &apiKey) override { keysGiven.append(apiKey); }
    QCoro::Task<ElevenLabsVoice> connectStandardVoice(QString apiKey, std::stop_token token) override
    {
        Q_UNUSED(apiKey);
        // The short wait keeps the connection pending when the caller gets control back, so a test
        // can check its busy state.
        co_await sleepFor(std::chrono::milliseconds(10), token);
        if (!connectFailure.isEmpty())
            throw SystemError(SystemError::Domain::Other, connectFailure);
        co_return standardVoice;
    }
    void setElevenLabs(const QString &apiKey, const std::optional<ElevenLabsVoice> &voice) override
    {
        adoptedKey = apiKey;
        adoptedVoice = voice;
        // The voice is written to settings only when a test has set the pointer, which is null by
        // default.
        if (voice && settings)
            settings->setElevenLabsVoice(voice->id, voice->name);
    }
    // The list and the callback are taken by value, so the coroutine keeps its own copies across
    // its waits.
    QCoro::Task<SpeechPrefetchSummary> prefetchAll(
        QStringList texts, std::function<void(const SpeechPrefetchProgress &)> progress, std::stop_token token) override
    {
        SpeechPrefetchProgress report;
        report.total = int(texts.size());
        for (const QString &text : texts) {
            co_await sleepFor(prefetchStep, token);
            // Checked after the wait and before the counters, so a scripted failure ends the run
            // at the first text with no progress reported.
            if (!prefetchFailure.isEmpty())
                throw SystemError(SystemError::Domain::Network, prefetchFailure);
            ++report.completed;
            // The first text counts as cached and the later ones as generated: three texts end
            // with cached 1 and generated 2.
            if (report.completed == 1)
                ++report.cached;
            else
                ++report.generated;
            report.currentText = text;
            progress(report);
        }
        co_return SpeechPrefetchSummary {report.total, report.generated, report.cached, report.failed};
    }
    QList<SpeechVoiceOption> availableVoiceOptions() const override
    {
        return {{QStringLiteral("flite:kal"), QStringLiteral("kal"), QStringLiteral("en-US"), 1}};
    }
    QString selectedVoiceIdentifier() const override { return QStringLiteral("flite:kal"); }
};

// A log that cannot be opened gives an empty list, the same as a log without lines.
inline QStringList diagnosticLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    // A final line break leaves an empty last piece after the split, which the check below skips.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line).section(QLatin1Char(' '), 3)); // drop date, time and offset
    }
    return lines;
}

} // namespace kelvark::test
