#pragma once

#include "async/TaskHandle.h"
#include "card/VocabularyCard.h"
#include "state/LookupStatus.h"
#include "state/ViewStates.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kelvark {

class AccessibilityStatus;
class CardStore;
class ChatServiceClient;
class LookupCache;
class SelectionReading;

// The lookup coordinator and what the lookup window shows of it: the status of the newest
// lookup, the library card shown while waiting, the typed text. Only the newest lookup
// changes the status; an older one is cancelled and its late answer dropped. Main thread.
class LookupController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(kelvark::ViewStates::LookupState state READ state NOTIFY statusChanged)
    Q_PROPERTY(QString text READ text NOTIFY statusChanged)
    Q_PROPERTY(QString message READ message NOTIFY statusChanged)
    // The draft's JSON form (a map) when ready.
    Q_PROPERTY(QVariantMap draft READ draft NOTIFY statusChanged)
    Q_PROPERTY(kelvark::ViewStates::LookupSource source READ source NOTIFY statusChanged)
    // "生词本" or "最近查询"; empty for a fresh answer of the service.
    Q_PROPERTY(QString sourceLabel READ sourceLabel NOTIFY statusChanged)
    // The chat service that makes the cards ("DeepSeek").
    Q_PROPERTY(QString serviceName READ serviceName NOTIFY serviceNameChanged)
    Q_PROPERTY(bool saveSucceeded READ saveSucceeded NOTIFY saveSucceededChanged)
    Q_PROPERTY(QVariantMap loadingReviewCard READ loadingReviewCardForView NOTIFY loadingReviewCardChanged)
    Q_PROPERTY(bool hasLoadingReviewCard READ hasLoadingReviewCard NOTIFY loadingReviewCardChanged)
    Q_PROPERTY(QString manualLookupText READ manualLookupText WRITE setManualLookupText NOTIFY manualLookupTextChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY manualLookupTextChanged)
    Q_PROPERTY(QString hotKeyText READ hotKeyText NOTIFY hotKeyTextChanged)
    // Why the last pronunciation asked for here did not sound; empty otherwise.
    Q_PROPERTY(QString speechMessage READ speechMessage NOTIFY speechMessageChanged)

public:
    // What the lookups use; a null reader reads nothing, a null accessibility status counts
    // as not trusted.
    struct Services {
        CardStore *store = nullptr;
        LookupCache *cache = nullptr;
        ChatServiceClient *client = nullptr;
        SelectionReading *reader = nullptr;
        AccessibilityStatus *accessibility = nullptr;
        std::function<void(const QString &)> speak;
        // Ends once the chat service's key has been read from the keyring (none: the client
        // has its key already). A lookup that needs the service waits for it.
        std::function<QCoro::Task<>()> untilKeyRead;
    };
    using Present = std::function<void(std::optional<QRectF>)>;

    explicit LookupController(Services services, QObject *parent = nullptr);
    ~LookupController() override;

    const LookupStatus &status() const { return m_status; }
    // Also set from outside: the hot key that could not be registered, the gallery.
    void setStatus(const LookupStatus &status);
    ViewStates::LookupState state() const { return m_status.kind; }
    QString text() const { return m_status.text; }
    QString message() const { return m_status.message; }
    QVariantMap draft() const { return m_status.draftForView(); }
    ViewStates::LookupSource source() const { return m_status.source; }
    QString sourceLabel() const;
    QString serviceName() const;
    // Another chat service makes the cards from now on.
    void chatServiceChanged() { Q_EMIT serviceNameChanged(); }
    bool saveSucceeded() const { return m_saveSucceeded; }
    void setSaveSucceeded(bool saved);
    const std::optional<VocabularyCard> &loadingReviewCard() const { return m_loadingReviewCard; }
    void setLoadingReviewCard(const std::optional<VocabularyCard> &card);
    QVariantMap loadingReviewCardForView() const;
    bool hasLoadingReviewCard() const { return m_loadingReviewCard.has_value(); }
    QString manualLookupText() const { return m_manualLookupText; }
    void setManualLookupText(const QString &text);
    bool canSubmit() const;
    QString hotKeyText() const { return m_hotKeyText; }
    void setHotKeyText(const QString &text);
    QString speechMessage() const { return m_speechMessage; }
    void setSpeechMessage(const QString &message);

    // The lookups. `present` receives where the selection is on screen (or nothing) once it
    // has been read, or at once when nothing could be read.
    void lookupSelection(Present present);
    // Looks up the typed text; a blank one shows the prompt and leaves a running lookup alone.
    void lookupManualText();
    // The view's submit (button, Return): a blank text does nothing there.
    Q_INVOKABLE void submitManualText();
    Q_INVOKABLE void refreshLookup();
    // The lookup window's space key: pronounces the text of the result on screen.
    void speakLookupResult();
    Q_INVOKABLE void speak(const QString &text);
    // Saves the ready result to the library.
    Q_INVOKABLE bool saveLookupResult();
    Q_INVOKABLE void retrySelection() { lookupSelection(Present()); }
    Q_INVOKABLE void showLibrary() { Q_EMIT showLibraryRequested(); }
    Q_INVOKABLE void showSettings() { Q_EMIT showSettingsRequested(); }
    // Resumes when the running lookup has ended (at once when none runs).
    QCoro::Task<> waitForLookup() const;

Q_SIGNALS:
    void serviceNameChanged();
    void statusChanged();
    void saveSucceededChanged();
    void loadingReviewCardChanged();
    void manualLookupTextChanged();
    void hotKeyTextChanged();
    void speechMessageChanged();
    void showLibraryRequested();
    void showSettingsRequested();

private:
    using Body = std::function<QCoro::Task<>(QPointer<LookupController>, QUuid, QDateTime, std::stop_token)>;
    void startLookup(Body body);
    bool isCurrent(const QUuid &id, const std::stop_token &token) const;
    bool accessibilityTrusted() const;
    static QCoro::Task<> selectionBody(
        QPointer<LookupController> self, Present present, QUuid id, QDateTime startedAt, std::stop_token token);
    static QCoro::Task<> performLookup(QPointer<LookupController> self, QString text, QUuid id, QDateTime startedAt,
        bool forceRefresh, std::stop_token token);

    Services m_services;
    LookupStatus m_status;
    bool m_saveSucceeded = false;
    std::optional<VocabularyCard> m_loadingReviewCard;
    QString m_manualLookupText;
    QString m_speechMessage;
    QString m_hotKeyText = QStringLiteral("Ctrl + Alt + E");
    TaskHandle m_lookupTask;
    QUuid m_activeLookupID = QUuid::createUuid();
};

} // namespace kelvark
