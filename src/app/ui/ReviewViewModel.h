#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// What the review view shows of a session, and the four operations the view and the
// window's keys call. The session rules themselves belong to the review scheduler; the
// driver of a session publishes its state here with setSession().
class ReviewViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    // "empty" (nothing due), "summary" (all answered) or "question"
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(bool isRevealed MEMBER m_isRevealed NOTIFY changed)
    Q_PROPERTY(int totalCount MEMBER m_totalCount NOTIFY changed)
    Q_PROPERTY(int completedCount MEMBER m_completedCount NOTIFY changed)
    Q_PROPERTY(int againCount MEMBER m_againCount NOTIFY changed)
    Q_PROPERTY(QVariantMap currentCard MEMBER m_currentCard NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)

public:
    explicit ReviewViewModel(QObject *parent = nullptr);

    void setSession(int totalCount, int completedCount, int againCount, const QVariantMap &currentCard);
    void setRevealed(bool revealed);

    QString screen() const;
    bool isRevealed() const { return m_isRevealed; }
    bool hasCurrentCard() const { return !m_currentCard.isEmpty(); }
    QString progressText() const;
    QString summaryText() const;

    Q_INVOKABLE void speakCurrentCard() { emit speakCurrentCardRequested(); }
    Q_INVOKABLE void reveal() { emit revealRequested(); }
    Q_INVOKABLE void answerAgain() { emit answerRequested(false); }
    Q_INVOKABLE void answerRemembered() { emit answerRequested(true); }
    Q_INVOKABLE void close() { emit closeRequested(); }

signals:
    void changed();
    void speakCurrentCardRequested();
    void revealRequested();
    void answerRequested(bool remembered);
    void closeRequested();

private:
    bool m_isRevealed = false;
    int m_totalCount = 0;
    int m_completedCount = 0;
    int m_againCount = 0;
    QVariantMap m_currentCard;
};

} // namespace kelvark
