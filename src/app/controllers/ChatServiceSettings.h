#pragma once

#include "async/TaskHandle.h"
#include "lookup/ChatService.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kelvark {

class AppSettings;
class ChatServiceClient;

// The "查词服务" part of the settings window: which chat service lookups go to (DeepSeek,
// the other presets, or a custom OpenAI-compatible one), its model and, for the custom
// one, its address. A choice is stored, handed to the client at once, and the chosen
// service's own key is read from the keyring (each service has its own entry).
class ChatServiceSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(QStringList serviceLabels READ serviceLabels CONSTANT)
    Q_PROPERTY(int serviceIndex READ serviceIndex NOTIFY serviceChanged)
    Q_PROPERTY(QString serviceName READ serviceName NOTIFY serviceChanged)
    Q_PROPERTY(bool modelEditable READ modelEditable NOTIFY serviceChanged)
    Q_PROPERTY(bool baseUrlEditable READ baseUrlEditable NOTIFY serviceChanged)
    // The model asked for when the field is empty.
    Q_PROPERTY(QString defaultModel READ defaultModel NOTIFY serviceChanged)
    Q_PROPERTY(QString modelInUse READ modelInUse NOTIFY serviceChanged)
    Q_PROPERTY(QString baseUrlInUse READ baseUrlInUse NOTIFY serviceChanged)
    Q_PROPERTY(QString modelDraft READ modelDraft WRITE setModelDraft NOTIFY modelDraftChanged)
    Q_PROPERTY(QString baseUrlDraft READ baseUrlDraft WRITE setBaseUrlDraft NOTIFY baseUrlDraftChanged)
    // The service runs on this machine: no key needed, lookups work offline.
    Q_PROPERTY(bool isLocal READ isLocal NOTIFY serviceChanged)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY serviceChanged)
    // Where the looked-up text goes, and for a local model that lookups work offline.
    Q_PROPERTY(QString serviceNote READ serviceNote NOTIFY serviceChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsFailure READ messageIsFailure NOTIFY messageChanged)

public:
    struct Services {
        AppSettings *settings = nullptr;
        // Gets the chosen service, its model and its key.
        ChatServiceClient *client = nullptr;
        // The program's keyring service; each chat service is an account under it.
        QString keychainService;
        // DeepSeek's address when the environment names another one (tests, a gateway).
        QString deepSeekBaseUrl;
    };

    // The service, model and key the client starts with are the caller's (read before any
    // window exists); this only keeps them in step with later choices.
    explicit ChatServiceSettings(Services services, QObject *parent = nullptr);
    ~ChatServiceSettings() override;

    // The stored choice as a service (an unknown id reads as DeepSeek) and the model to ask
    // for (empty = the service's default).
    struct Choice {
        ChatService service;
        QString model;
    };
    static Choice storedChoice(const AppSettings &settings, const QString &deepSeekBaseUrl = QString());

    QStringList serviceLabels() const;
    int serviceIndex() const;
    QString serviceName() const;
    bool modelEditable() const;
    bool baseUrlEditable() const;
    QString defaultModel() const;
    QString modelInUse() const;
    QString baseUrlInUse() const;
    QString modelDraft() const { return m_modelDraft; }
    void setModelDraft(const QString &draft);
    QString baseUrlDraft() const { return m_baseUrlDraft; }
    void setBaseUrlDraft(const QString &draft);
    bool isLocal() const;
    QString keyPlaceholder() const;
    QString serviceNote() const;
    QString message() const { return m_message; }
    bool messageIsFailure() const { return m_messageIsFailure; }

    // The picker's choice: stored, given to the client, its key read.
    Q_INVOKABLE void chooseService(int index);
    // "使用这个模型" / the custom address: stored and given to the client.
    Q_INVOKABLE void applyDrafts();

    // Resumes when the chosen service's key has been read (at once when no read runs).
    QCoro::Task<> waitForKey() const;
    // Reads the key of the service in use from the keyring (at start): the client has none
    // until then, and serviceChanged says when it has. A key given meanwhile stays.
    void readStoredKey();

Q_SIGNALS:
    // Another service, model or address is in use, or its key has arrived.
    void serviceChanged();
    void modelDraftChanged();
    void baseUrlDraftChanged();
    void messageChanged();

private:
    static QCoro::Task<> readKeyBody(QPointer<ChatServiceSettings> self, QString serviceId, std::stop_token token);
    void useStoredChoice();
    void resetDrafts();
    void setMessage(const QString &message, bool failure);

    Services m_services;
    QString m_modelDraft;
    QString m_baseUrlDraft;
    QString m_message;
    bool m_messageIsFailure = false;
    TaskHandle m_keyRead;
};

} // namespace kelvark
