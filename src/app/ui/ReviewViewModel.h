#pragma once

#include "card/VocabularyCard.h"
#include "library/ReviewRating.h"
#include "library/ReviewSession.h"

#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kelvark {

// One review session of due cards and the four operations the view and the review
// window's keys call. What it needs of the application state comes in as hooks.
class ReviewViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    // "empty" (nothing due), "summary" (all answered) or "question"
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(bool isRevealed READ isRevealed NOTIFY changed)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY changed)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY changed)
    Q_PROPERTY(int againCount READ againCount NOTIFY changed)
    Q_PROPERTY(QVariantMap currentCard READ currentCard NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)

public:
    static constexpr int sessionSize = 10;

    struct Hooks {
        std::function<QList<VocabularyCard>()> activeCards;
        std::function<void(const VocabularyCard &)> updateCard;
        std::function<void(const QString &)> speak;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit ReviewViewModel(QObject *parent = nullptr);

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    const ReviewSession &session() const { return m_session; }
    // For the gallery: a session as it stands.
    void setSession(const ReviewSession &session, bool revealed);

    QString screen() const;
    bool isRevealed() const { return m_isRevealed; }
    int totalCount() const { return int(m_session.totalCount()); }
    int completedCount() const { return int(m_session.completedCount()); }
    int againCount() const { return int(m_session.againCount()); }
    QVariantMap currentCard() const;
    QString progressText() const;
    QString summaryText() const;

    // A fresh session of due cards; pronounces its first card.
    void startSession();
    Q_INVOKABLE void speakCurrentCard();
    Q_INVOKABLE void reveal();
    void answer(ReviewRating rating);
    Q_INVOKABLE void answerAgain() { answer(ReviewRating::Again); }
    Q_INVOKABLE void answerRemembered() { answer(ReviewRating::Remembered); }
    Q_INVOKABLE void close() { emit closeRequested(); }

signals:
    void changed();
    void closeRequested();

private:
    Hooks m_hooks;
    ReviewSession m_session;
    bool m_isRevealed = false;
};

} // namespace kelvark
