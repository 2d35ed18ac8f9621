#pragma once

#include "async/TaskHandle.h"
#include "card/VocabularyCard.h"
#include "library/ReviewRating.h"
#include "library/ReviewSession.h"
#include "state/ViewStates.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stop_token>

namespace kelvark {

class CardStore;
class ReviewLogStore;

// One review session of the store's due cards and the four operations the view and the
// review window's keys call; every answer is written to the store at once.
class ReviewController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(kelvark::ViewStates::ReviewScreen screen READ screen NOTIFY sessionChanged)
    Q_PROPERTY(bool isRevealed READ isRevealed NOTIFY sessionChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY sessionChanged)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY sessionChanged)
    Q_PROPERTY(int againCount READ againCount NOTIFY sessionChanged)
    Q_PROPERTY(QVariantMap currentCard READ currentCard NOTIFY sessionChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY sessionChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY sessionChanged)
    // Said while the session waits for the library file; empty otherwise.
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY sessionChanged)
    // Why the last pronunciation asked for here did not sound; empty otherwise.
    Q_PROPERTY(QString speechMessage READ speechMessage NOTIFY speechMessageChanged)

public:
    static constexpr int sessionSize = 10;
    using Clock = std::function<QDateTime()>;

    ReviewController(
        CardStore *store, std::function<void(const QString &)> speak,
        Clock now = [] { return QDateTime::currentDateTimeUtc(); }, QObject *parent = nullptr);
    ~ReviewController() override;

    // Where each answer is recorded (may stay unset: answers then go unrecorded).
    void setReviewLog(ReviewLogStore *log) { m_reviewLog = log; }

    const ReviewSession &session() const { return m_session; }
    // A session as it stands (the gallery shows each screen this way).
    void setSession(const ReviewSession &session, bool revealed);

    ViewStates::ReviewScreen screen() const;
    bool isRevealed() const { return m_isRevealed; }
    int totalCount() const { return int(m_session.totalCount()); }
    int completedCount() const { return int(m_session.completedCount()); }
    int againCount() const { return int(m_session.againCount()); }
    QVariantMap currentCard() const;
    QString progressText() const;
    QString summaryText() const;
    QString loadingText() const;
    // Whether the session waits for the library file to be read.
    bool isWaitingForLibrary() const { return m_waitingForLibrary; }
    QString speechMessage() const { return m_speechMessage; }
    void setSpeechMessage(const QString &message);

    // A fresh session of due cards; pronounces its first card. While the library file is
    // still being read, the view says so and the session starts once it has been; asking
    // again meanwhile starts nothing more.
    void startSession();
    // The review window has closed: a start still waiting for the library is dropped (no
    // session, nothing pronounced) and the session so far with it.
    void endSession();
    // Resumes once a session waiting for the library has started (at once when none waits).
    QCoro::Task<> waitForSession() const;
    Q_INVOKABLE void speakCurrentCard();
    Q_INVOKABLE void reveal();
    void answer(ReviewRating rating);
    Q_INVOKABLE void answerAgain() { answer(ReviewRating::Again); }
    Q_INVOKABLE void answerRemembered() { answer(ReviewRating::Remembered); }
    Q_INVOKABLE void close() { Q_EMIT closeRequested(); }

Q_SIGNALS:
    void sessionChanged();
    void closeRequested();
    void speechMessageChanged();

private:
    static QCoro::Task<> startWhenLoaded(
        QPointer<ReviewController> self, QFuture<void> loaded, std::stop_token stopped);
    void beginSession();

    CardStore *m_store;
    ReviewLogStore *m_reviewLog = nullptr;
    std::function<void(const QString &)> m_speak;
    Clock m_now;
    ReviewSession m_session;
    bool m_isRevealed = false;
    bool m_waitingForLibrary = false;
    QString m_speechMessage;
    TaskHandle m_sessionTask;
};

} // namespace kelvark
