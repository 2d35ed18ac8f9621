/*
 * Sends text to the speech API, lists the account's voices and fills an audio cache text by text.
 * synthesize() and availableVoices() check the key and the base URL before any traffic, build a
 * request and pass it to send(), which turns unusable replies into ElevenLabsSpeechError;
 * prefetch() and resolvePreferredVoice() build on those two. A refused base URL does not fail
 * construction: m_baseURL stays empty and the requests report it. The members are not changed
 * after construction, so overlapping calls do not disturb each other through them. Coroutine
 * parameters are taken by value because they must outlive each suspension.
 */
#include "speech/ElevenLabsSpeechClient.h"

#include "async/Cancellation.h"
#include "speech/ElevenLabsSpeechError.h"
#include "speech/SpeechAudioCache.h"
#include "support/CredentialText.h"
#include "support/Error.h"
#include "support/TextRules.h"

#include <QCollator>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <optional>

namespace kelvark {

namespace {

// Sent with every speech request. cacheKeyText() does not cover it, so changing the seed leaves
// the identifiers of existing audio as they are.
constexpr int requestSeed = 42;

// detail.message, then message; nothing when the body is not a JSON object.
std::optional<QString> messageInBody(const QByteArray &body)
{
    // A body of {"detail": {"message": "a"}, "message": "b"} gives "a". When detail is a plain
    // string or a list, or its message is not a string, the outer message is tried, and without
    // one the caller falls back to the status text.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue detail = object.value(QLatin1String("detail"));
    if (detail.isObject()) {
        const QJsonValue message = detail.toObject().value(QLatin1String("message"));
        if (message.isString())
            return message.toString();
    }
    const QJsonValue message = object.value(QLatin1String("message"));
    if (message.isString())
        return message.toString();
    return std::nullopt;
}

// The voice id and the output format are absent here because speechURL() puts them into the
// address. A setting added to this body changes the audio, so it also has to enter the cache key,
// or old audio would keep the same identifier as new.
QJsonObject speechRequestBody(const QString &trimmedText, const ElevenLabsSpeechConfiguration &configuration)
{
    const QJsonObject voiceSettings {
        {QStringLiteral("stability"), configuration.stability},
        {QStringLiteral("similarity_boost"), configuration.similarityBoost},
        {QStringLiteral("style"), configuration.style},
        {QStringLiteral("use_speaker_boost"), configuration.useSpeakerBoost},
        {QStringLiteral("speed"), configuration.speed},
    };
    return QJsonObject {
        {QStringLiteral("text"), trimmedText},
        {QStringLiteral("model_id"), configuration.modelID},
        {QStringLiteral("language_code"), configuration.languageCode},
        {QStringLiteral("voice_settings"), voiceSettings},
        {QStringLiteral("seed"), requestSeed},
    };
}

// All four members are required; labels is a map of strings.
std::optional<ElevenLabsVoice> voiceFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("voice_id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue category = object.value(QLatin1String("category"));
    const QJsonValue labels = object.value(QLatin1String("labels"));
    if (!id.isString() || !name.isString() || !category.isString() || !labels.isObject())
        return std::nullopt;
    ElevenLabsVoice voice {id.toString(), name.toString(), category.toString(), {}};
    const QJsonObject labelObject = labels.toObject();
    for (auto it = labelObject.begin(); it != labelObject.end(); ++it) {
        // One label that is not a string rejects the whole voice, and decodeVoices() then rejects
        // the whole list.
        if (!it.value().isString())
            return std::nullopt;
        voice.labels.insert(it.key(), it.value().toString());
    }
    return voice;
}

// Tells prefetch() which failures end the batch at once. Only a Server error can qualify: 429
// does, while 500 or a reply that is too large merely counts towards the limit of failures in a
// row.
bool isFatal(const ElevenLabsSpeechError &error)
{
    if (error.errorCase() != ElevenLabsSpeechError::Case::Server)
        return false;
    const auto &codes = ElevenLabsSpeechClient::fatalStatusCodes;
    return std::find(std::begin(codes), std::end(codes), error.statusCode()) != std::end(codes);
}

// A key read from an old keyring entry may still hold a line break: it never reaches a header.
void throwIfUnusable(const QString &key)
{
    if (hasControlCharacters(key))
        throw UnusableCredentialError(UnusableCredentialError::Kind::APIKey);
}

// Used for values that end up in an error text shown to the user, so that a name and password in
// front of the host are not repeated there. A value without them is returned unchanged.
QString withoutUserInfo(const QString &value)
{
    const QUrl url(value);
    return url.isValid() && !url.userInfo().isEmpty() ? url.toDisplayString(QUrl::RemoveUserInfo) : value;
}

} // namespace

QString localizedStatusText(int statusCode)
{
    // The reason phrases of RFC 9110 and friends, lower-cased as the platform words them.
    static const QHash<int, QString> phrases {
        {100, u"continue"_qs},
        {101, u"switching protocols"_qs},
        {200, u"no error"_qs},
        {201, u"created"_qs},
        {202, u"accepted"_qs},
        {203, u"non-authoritative information"_qs},
        {204, u"no content"_qs},
        {205, u"reset content"_qs},
        {206, u"partial content"_qs},
        {300, u"multiple choices"_qs},
        {301, u"moved permanently"_qs},
        {302, u"found"_qs},
        {303, u"see other"_qs},
        {304, u"not modified"_qs},
        {305, u"use proxy"_qs},
        {307, u"temporarily redirected"_qs},
        {308, u"permanent redirect"_qs},
        {400, u"bad request"_qs},
        {401, u"unauthorized"_qs},
        {402, u"payment required"_qs},
        {403, u"forbidden"_qs},
        {404, u"not found"_qs},
        {405, u"method not allowed"_qs},
        {406, u"unacceptable"_qs},
        {407, u"proxy authentication required"_qs},
        {408, u"request timed out"_qs},
        {409, u"conflict"_qs},
        {410, u"no longer exists"_qs},
        {411, u"length required"_qs},
        {412, u"precondition failed"_qs},
        {413, u"requested entity too large"_qs},
        {414, u"requested URL too long"_qs},
        {415, u"unsupported media type"_qs},
        {416, u"requested range not satisfiable"_qs},
        {417, u"expectation failed"_qs},
        {422, u"unprocessable entity"_qs},
        {423, u"locked"_qs},
        {424, u"failed dependency"_qs},
        {426, u"upgrade required"_qs},
        {428, u"precondition required"_qs},
        {429, u"too many requests"_qs},
        {431, u"request header fields too large"_qs},
        {500, u"internal server error"_qs},
        {501, u"unimplemented"_qs},
        {502, u"bad gateway"_qs},
        {503, u"service unavailable"_qs},
        {504, u"gateway timed out"_qs},
        {505, u"unsupported version"_qs},
        {507, u"insufficient storage"_qs},
        {511, u"network authentication required"_qs},
    };
    // An exact entry wins; otherwise the range decides. 404 gives "not found", 418 has no entry
    // and gives "client error", and 600 lies outside every range and gives "unknown".
    if (const auto it = phrases.constFind(statusCode); it != phrases.constEnd())
        return *it;
    if (statusCode >= 100 && statusCode < 200)
        return u"informational"_qs;
    if (statusCode >= 200 && statusCode < 300)
        return u"success"_qs;
    if (statusCode >= 300 && statusCode < 400)
        return u"redirected"_qs;
    if (statusCode >= 400 && statusCode < 500)
        return u"client error"_qs;
    if (statusCode >= 500 && statusCode < 600)
        return u"server error"_qs;
    return u"unknown"_qs;
}

QUrl ElevenLabsSpeechClient::acceptedBaseURL(const QString &value)
{
    const QString trimmed = text::trim(value);
    QUrl url(trimmed, QUrl::StrictMode);
    // User info is refused rather than dropped. The host check also catches text without a scheme,
    // such as "example", which parses as a mere relative path.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        throw ElevenLabsBaseUrlError(withoutUserInfo(trimmed));
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    const bool loopback
        = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
    // The key travels in a header: never in the clear beyond this machine.
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback))
        throw ElevenLabsBaseUrlError(trimmed);
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QLatin1String("/v1"));
    // A null string removes the query together with its "?". availableVoices() replaces only the
    // path, so anything left here would travel with its request.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

ElevenLabsSpeechClient::ElevenLabsSpeechClient(QNetworkAccessManager *network, const QString &baseURL)
    : m_network(network)
{
    try {
        // The error is held back so that the client can be created with a bad setting. The value
        // is kept because the later error has to quote it. The network manager is not owned and
        // must outlive the client.
        m_baseURL = acceptedBaseURL(baseURL);
    } catch (const ElevenLabsBaseUrlError &) {
        m_refusedBaseURL = withoutUserInfo(text::trim(baseURL));
    }
}

void ElevenLabsSpeechClient::throwIfBaseURLRefused() const
{
    // An empty URL works as the mark of refusal: acceptedBaseURL() returns only URLs with a scheme
    // and a host, so an accepted one is never empty.
    if (m_baseURL.isEmpty())
        throw ElevenLabsBaseUrlError(m_refusedBaseURL);
}

QUrl ElevenLabsSpeechClient::speechURL(const ElevenLabsSpeechConfiguration &configuration) const
{
    QUrl url = m_baseURL;
    // The id is escaped first and the path then set in strict mode, which keeps existing escapes.
    // An id "a/b" becomes the single segment "a%2Fb"; the default mode would escape the percent
    // sign again and send "a%252Fb".
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(configuration.voiceID));
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1String("/text-to-speech/") + segment, QUrl::StrictMode);
    url.setQuery(
        QLatin1String("output_format=") + QString::fromLatin1(QUrl::toPercentEncoding(configuration.outputFormat)),
        QUrl::StrictMode);
    return url;
}

// Common path of both requests. It returns a non-empty body of a successful reply, or throws; what
// the body contains is left to the caller.
QCoro::Task<QByteArray> ElevenLabsSpeechClient::send(
    QNetworkRequest request, HttpRequestOptions options, std::stop_token token)
{
    bool tooLarge = false;
    HttpResponse response;
    try {
        response = co_await sendHttpRequest(m_network, request, options, token);
    } catch (const SystemError &error) {
        // Only the size limit is translated, so that the message can name the limit. Other
        // transport errors pass through as SystemError, which prefetch() counts as ordinary
        // failures.
        if (error.networkCode() != SystemError::NetworkCode::ResponseTooLarge)
            throw;
        tooLarge = true;
    }
    if (tooLarge)
        throw ElevenLabsSpeechError::replyTooLarge(options.maxResponseBytes);
    // Checked before the status, so a stop requested while the reply was arriving is reported as a
    // cancellation and not as a server error.
    throwIfCancelled(token);
    if (!response.isSuccess()) {
        const std::optional<QString> message = messageInBody(response.body);
        throw ElevenLabsSpeechError::server(response.status, message ? *message : localizedStatusText(response.status));
    }
    if (response.body.isEmpty())
        throw ElevenLabsSpeechError::invalidResponse();
    co_return response.body;
}

QCoro::Task<QByteArray> ElevenLabsSpeechClient::synthesize(
    QString text, QString apiKey, ElevenLabsSpeechConfiguration configuration, std::stop_token token)
{
    const QString key = text::trim(apiKey);
    const QString trimmedText = text::trim(text);
    // The checks run before the request exists, so a bad key, a blank text or a refused URL costs
    // nothing. A blank text is reported as InvalidResponse; prefetch() filters such texts out
    // beforehand.
    if (key.isEmpty())
        throw ElevenLabsSpeechError::missingAPIKey();
    throwIfUnusable(key);
    if (trimmedText.isEmpty())
        throw ElevenLabsSpeechError::invalidResponse();
    throwIfBaseURLRefused();

    QNetworkRequest request(speechURL(configuration));
    request.setRawHeader("xi-api-key", key.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "audio/mpeg");
    HttpRequestOptions options;
    options.verb = "POST";
    options.body = QJsonDocument(speechRequestBody(trimmedText, configuration)).toJson(QJsonDocument::Compact);
    options.timeout = synthesisTimeout;
    options.totalTimeout = synthesisTotalTimeout;
    options.maxResponseBytes = maxAudioBytes;
    // Characters are paid for: Qt may not send the request a second time on its own.
    options.transportMayResend = false;
    co_return co_await send(request, options, token);
}

QCoro::Task<QList<ElevenLabsVoice>> ElevenLabsSpeechClient::availableVoices(QString apiKey, std::stop_token token)
{
    const QString key = text::trim(apiKey);
    if (key.isEmpty())
        throw ElevenLabsSpeechError::missingAPIKey();
    throwIfUnusable(key);
    throwIfBaseURLRefused();

    QUrl url = m_baseURL;
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1String("/voices"), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("xi-api-key", key.toUtf8());
    HttpRequestOptions options;
    options.timeout = voiceListTimeout;
    options.totalTimeout = voiceListTotalTimeout;
    options.maxResponseBytes = maxVoiceListBytes;
    const QByteArray body = co_await send(request, options, token);
    QList<ElevenLabsVoice> result = decodeVoices(body);
    co_return result;
}

QList<ElevenLabsVoice> ElevenLabsSpeechClient::decodeVoices(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue voices = document.isObject() ? document.object().value(QLatin1String("voices")) : QJsonValue();
    // A missing "voices" member is an error, while an empty array is a valid reply and gives an
    // empty list.
    if (!voices.isArray())
        throw ElevenLabsSpeechError::invalidResponse();
    QList<ElevenLabsVoice> result;
    for (const QJsonValue &value : voices.toArray()) {
        std::optional<ElevenLabsVoice> voice = voiceFromJson(value);
        if (!voice)
            throw ElevenLabsSpeechError::invalidResponse();
        result.append(std::move(*voice));
    }
    return result;
}

QCoro::Task<ElevenLabsVoice> ElevenLabsSpeechClient::resolvePreferredVoice(
    QString name, QString apiKey, std::stop_token token)
{
    const QList<ElevenLabsVoice> voices = co_await availableVoices(apiKey, token);
    throwIfCancelled(token);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Two full passes, so that an exact match later in the list beats an earlier partial one: for
    // "bella" and the voices "Isabella", "Bella", a single pass would return "Isabella".
    for (const ElevenLabsVoice &voice : voices) {
        if (collator.compare(voice.name, name) == 0)
            co_return voice;
    }
    // An empty name matches no voice rather than the first one.
    for (const ElevenLabsVoice &voice : voices) {
        if (!name.isEmpty() && voice.name.contains(name, Qt::CaseInsensitive))
            co_return voice;
    }
    // This 404 is made here and was not sent by the server, but callers see it as a Server error
    // like any other.
    throw ElevenLabsSpeechError::server(404, u"当前账号中没有找到 Bella 声音。"_qs);
}

// The cache is used without a null check and must outlive the task; progress may be empty. If the
// batch ends with an exception the summary is lost, but audio already stored is not removed.
QCoro::Task<SpeechPrefetchSummary> ElevenLabsSpeechClient::prefetch(QStringList texts, QString apiKey,
    ElevenLabsSpeechConfiguration configuration, SpeechAudioCache *cache, ProgressCallback progress,
    std::stop_token token)
{
    // Texts are trimmed before they are compared, and case counts: " cat", "cat", "" and "Cat"
    // leave two items, and the total is 2.
    QStringList work;
    QSet<QString> taken;
    for (const QString &text : texts) {
        const QString trimmed = text::trim(text);
        if (trimmed.isEmpty() || taken.contains(trimmed))
            continue;
        taken.insert(trimmed);
        work.append(trimmed);
    }

    SpeechPrefetchSummary summary;
    summary.total = static_cast<int>(work.size());
    int failuresInARow = 0;
    for (qsizetype i = 0; i < work.size(); ++i) {
        throwIfCancelled(token);
        const QString &text = work.at(i);
        if (cache->cachedFileURL(text, configuration)) {
            ++summary.cached;
            // A cached text breaks a run of failures just as a generated one does: fail, fail,
            // cached, fail goes on with three failed texts, while three failures side by side end
            // the batch.
            failuresInARow = 0;
        } else {
            try {
                const QByteArray audio = co_await synthesize(text, apiKey, configuration, token);
                throwIfCancelled(token);
                cache->store(audio, text, configuration);
                ++summary.generated;
                failuresInARow = 0;
            } catch (const CancellationError &) {
                // A stopped batch is not a failed text.
                throw;
            } catch (const UnusableCredentialError &) {
                // Every text would fail the same way.
                throw;
            } catch (const ElevenLabsSpeechError &error) {
                // The text that ends the batch is neither added to the failed count nor reported
                // through progress, because the throw comes first.
                if (isFatal(error) || ++failuresInARow >= consecutiveFailureLimit)
                    throw;
                ++summary.failed;
            } catch (const std::exception &) {
                // Takes what the handlers above let through, such as network errors and failures
                // to store the audio. It has to stay last, since handlers are tried in order.
                if (++failuresInARow >= consecutiveFailureLimit)
                    throw;
                ++summary.failed;
            }
        }
        if (progress) {
            // The second value is the number of texts dealt with, and equals generated + cached +
            // failed at this point.
            progress(SpeechPrefetchProgress {
                summary.total, static_cast<int>(i + 1), summary.generated, summary.cached, summary.failed, text});
        }
    }
    co_return summary;
}

} // namespace kelvark
