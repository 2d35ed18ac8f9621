#pragma once

#include "anki/AnkiSendProgress.h"
#include "anki/AnkiSender.h"
#include "async/TaskHandle.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelvark {

class AnkiConnectClient;
class AnkiSentNotes;
class CardStore;

// The library window's way into Anki: sending the active cards through AnkiConnect, with
// progress and a way to stop, and exporting them to a text file Anki imports.
class AnkiController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    // 0 to 1 while sending.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    // The outcome of the last sending or export; empty before the first.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool messageIsFailure READ messageIsFailure NOTIFY messageChanged)

public:
    struct Services {
        CardStore *store = nullptr;
        std::shared_ptr<AnkiConnectClient> client;
        // Where the record of sent cards is kept (the library's folder).
        QString dataFolder;
        // The cached pronunciation of a card.
        anki::AudioLookup audio;
    };

    static inline const QString suggestedFileName = QStringLiteral("Quillmere English.txt");
    static inline const QString fileFilter = QStringLiteral("Anki 文本文件 (*.txt)");

    explicit AnkiController(Services services, QObject *parent = nullptr);
    ~AnkiController() override;

    bool sending() const { return m_sending; }
    double progress() const { return m_progress; }
    QString progressText() const { return m_progressText; }
    bool exporting() const { return m_exporting; }
    QString message() const { return m_message; }
    bool messageIsFailure() const { return m_messageIsFailure; }

    // "已发送 n 张 · 跳过 m 张".
    static QString summaryText(const AnkiSendProgress &progress);
    static QString progressTextOf(const AnkiSendProgress &progress);

    // Sends the active cards not sent before; nothing when a sending runs.
    Q_INVOKABLE void sendToAnki();
    Q_INVOKABLE void cancelSending();
    Q_INVOKABLE void dismissMessage() { setMessage(QString(), false); }
    // Asks for the file to export to (the window controller answers with exportToFile).
    Q_INVOKABLE void chooseExportFile() { Q_EMIT exportFileRequested(); }
    // Writes the active cards to the file at path, replacing it whole or not at all; ".txt"
    // is added to a name without a suffix.
    Q_INVOKABLE void exportToFile(const QString &path);

    TaskHandle sendTask() const { return m_sendTask; }

    // What the view shows, set directly for a view shown without a real sending (the
    // gallery); a sending sets them itself.
    void setProgress(const AnkiSendProgress &progress);
    void setMessage(const QString &message, bool failure);
    void setSendingShown(bool sending);
    TaskHandle exportTask() const { return m_exportTask; }

Q_SIGNALS:
    void sendingChanged();
    void progressChanged();
    void exportingChanged();
    void messageChanged();
    void exportFileRequested();

private:
    static QCoro::Task<> sendBody(QPointer<AnkiController> self, QList<VocabularyCard> cards, std::stop_token token);
    static QCoro::Task<> sendWhenLoaded(QPointer<AnkiController> self, QFuture<void> loaded, std::stop_token token);
    // Shows the sending of these cards as begun; false (and the message said) for none.
    bool beginSending(const QList<VocabularyCard> &cards);
    static QCoro::Task<> exportBody(QPointer<AnkiController> self, QString path, std::stop_token token);
    void finishSending() { setSendingShown(false); }

    Services m_services;
    std::shared_ptr<AnkiSentNotes> m_sent;
    TaskHandle m_sendTask;
    bool m_sending = false;
    TaskHandle m_exportTask;
    AnkiSendProgress m_last;
    double m_progress = 0;
    QString m_progressText;
    bool m_exporting = false;
    QString m_message;
    bool m_messageIsFailure = false;
};

} // namespace kelvark
