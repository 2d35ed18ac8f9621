#pragma once

#include "card/VocabularyCard.h"
#include "library/ReviewRating.h"
#include "library/ReviewSession.h"
#include "state/ViewStates.h"

#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kelvark {

class CardStore;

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
    // Why the last pronunciation asked for here did not sound; empty otherwise.
    Q_PROPERTY(QString speechMessage READ speechMessage NOTIFY speechMessageChanged)

public:
    static constexpr int sessionSize = 10;
    using Clock = std::function<QDateTime()>;

    ReviewController(
        CardStore *store, std::function<void(const QString &)> speak,
        Clock now = [] { return QDateTime::currentDateTimeUtc(); }, QObject *parent = nullptr);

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
    QString speechMessage() const { return m_speechMessage; }
    void setSpeechMessage(const QString &message);

    // A fresh session of due cards; pronounces its first card.
    void startSession();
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
    CardStore *m_store;
    std::function<void(const QString &)> m_speak;
    Clock m_now;
    ReviewSession m_session;
    bool m_isRevealed = false;
    QString m_speechMessage;
};

} // namespace kelvark
