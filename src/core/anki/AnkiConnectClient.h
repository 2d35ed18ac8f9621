#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace kelvark {

// One call of a batch sent together (AnkiConnect's "multi").
struct AnkiAction {
    QString action;
    QJsonObject params;
};

// How one call of a batch ended: its result, or Anki's error text for it.
struct AnkiActionResult {
    QJsonValue result;
    std::optional<QString> error;

    bool failed() const { return error.has_value(); }
};

// Talks to the AnkiConnect add-on inside a running Anki: JSON calls POSTed to an address
// on this machine, in API version 6. Throws AnkiConnectError (Anki closed, not AnkiConnect,
// too old, an error answer, a reply too large) or CancellationError. Main thread; calls may
// overlap while they wait.
class AnkiConnectClient
{
public:
    static inline const QString defaultAddress = QStringLiteral("http://127.0.0.1:8765");
    // The environment variable that may point the client at another address on this
    // machine (a test server's). The application's settings read it.
    static constexpr const char *addressVariable = "QUILLMERE_ANKICONNECT_URL";
    static constexpr qint64 apiVersion = 6;
    // The largest answers are lists of note ids and deck names: some 20 bytes an entry.
    static constexpr qint64 maxReplyBytes = 16 * 1024 * 1024;
    // Anki answers from its main thread, which a long operation of its own may hold.
    static constexpr std::chrono::seconds callTimeout {30};
    static constexpr std::chrono::seconds callTotalTimeout {180};

    explicit AnkiConnectClient(QNetworkAccessManager *network, const QString &address = defaultAddress);

    // Empty when the address given was refused (every call then fails with AddressRefused).
    QUrl address() const { return m_address; }

    // The add-on's API version; throws TooOld below apiVersion.
    QCoro::Task<qint64> requireVersion(std::stop_token token);
    // The result of one call; throws Refused when Anki answers with an error.
    QCoro::Task<QJsonValue> invoke(QString action, QJsonObject params, std::stop_token token);
    // The calls in one request, each with its own result or error, in order.
    QCoro::Task<QList<AnkiActionResult>> invokeAll(QList<AnkiAction> actions, std::stop_token token);

    // http to this machine only: the add-on has no login, so nothing goes elsewhere.
    // Throws AnkiConnectError (AddressRefused).
    static QUrl acceptedAddress(const QString &value);
    // The result of a reply body of API version 6; throws NotAnkiConnect for a body of
    // another shape and Refused for an error answer.
    static QJsonValue decodeReply(const QByteArray &body, const QString &address);
    static QJsonObject requestBody(const QString &action, const QJsonObject &params);

private:
    QCoro::Task<QByteArray> post(QByteArray body, std::stop_token token);
    QString shownAddress() const;

    QNetworkAccessManager *m_network;
    QUrl m_address;
    QString m_refusedAddress;
};

} // namespace kelvark
