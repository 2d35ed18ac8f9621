/*
 * Gives the library view one object to bind to. The view sets section, query and selection through
 * properties and reads its rows from one list model, while the application side supplies the card
 * lists and due count and answers the request signals. The selected card's map and texts are
 * worked out on each read and share one notify signal, so a change to m_selectedID or
 * m_selectedRow must be followed by selectionChanged.
 */
#pragma once

#include "CardListModel.h"
#include "SpaceKeySpeechMonitor.h"

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// The library window's state: the section (mirrored from the application state), the
// search text, the selection and its upkeep, the review button's count, and the space bar.
class LibraryViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    // 0 = "生词本" (active), 1 = "已删除" (deleted)
    Q_PROPERTY(int librarySection READ librarySection WRITE setLibrarySection NOTIFY librarySectionChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString selectedID READ selectedID WRITE setSelectedID NOTIFY selectionChanged)
    Q_PROPERTY(QVariantMap selectedCard READ selectedCard NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(kelvark::CardListModel *visibleCards READ visibleCards CONSTANT)
    Q_PROPERTY(int reviewBadgeCount READ reviewBadgeCount NOTIFY dueCountChanged)
    Q_PROPERTY(QString selectedCreatedText READ selectedCreatedText NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedDeletedText READ selectedDeletedText NOTIFY selectionChanged)

public:
    // Caps the review badge: 23 due cards show as 10, 4 show as 4.
    static constexpr int sessionSize = 10;
    static inline const QString windowIdentifier = QStringLiteral("KelvarkLibraryWindow");

    explicit LibraryViewModel(QObject *parent = nullptr);

    void setActiveCards(const QList<VocabularyCard> &cards);
    void setDeletedCards(const QList<VocabularyCard> &cards);
    void setDueCount(int dueCount);
    // The owner stands for the application state; the space bar speaks while it lives.
    void setSpeechOwner(QObject *owner) { m_speechOwner = owner; }

    int librarySection() const { return m_section; }
    void setLibrarySection(int section);
    QString query() const { return m_visible->query(); }
    void setQuery(const QString &query);
    QString selectedID() const { return m_selectedID; }
    void setSelectedID(const QString &id);
    QVariantMap selectedCard() const;
    bool hasSelection() const { return m_selectedRow >= 0; }
    CardListModel *visibleCards() const { return m_visible; }
    int reviewBadgeCount() const { return std::min(m_dueCount, sessionSize); }
    QString selectedCreatedText() const;
    QString selectedDeletedText() const;

    // The view appears and disappears with its window.
    void viewAppeared();
    void viewDisappeared();

    // Local time; a missing or invalid date gives an empty string.
    static QString dateTimeText(const std::optional<QDateTime> &date);

    // Unlike setting selectedID, this also asks for the headword to be spoken, provided the id is
    // visible.
    Q_INVOKABLE void selectCard(const QString &id);
    Q_INVOKABLE void selectFirstCard();
    Q_INVOKABLE void speak(const QString &text) { emit speakRequested(text); }
    // Deletes in the active section, restores in the deleted one. The receiver must publish its
    // new lists before returning, as the first remaining card is selected right after the signal.
    Q_INVOKABLE void moveSelectedCard();
    Q_INVOKABLE void showReview() { emit showReviewRequested(); }

signals:
    void librarySectionChanged();
    void queryChanged();
    void selectionChanged();
    void dueCountChanged();
    void speakRequested(const QString &text);
    void deleteRequested(const QString &id);
    void restoreRequested(const QString &id);
    void showReviewRequested();

private:
    void reloadSection();
    void keepSelection();
    void updateSelectedRow();
    void updateSpaceKey();

    QList<VocabularyCard> m_active;
    QList<VocabularyCard> m_deleted;
    // Created once as a child of this object and never replaced, which lets visibleCards be
    // CONSTANT.
    CardListModel *m_visible;
    int m_section = 0;
    QString m_selectedID;
    // Row of m_selectedID in m_visible, or -1 when nothing is selected or the id is filtered out.
    // It goes stale whenever the model's rows change, so it has to be looked up again after each
    // such change.
    int m_selectedRow = -1;
    int m_dueCount = 0;
    bool m_appeared = false;
    // Not owned; while it is null, this object is passed to the monitor in its place.
    QObject *m_speechOwner = nullptr;
    SpaceKeySpeechMonitor m_spaceKeyMonitor;
};

} // namespace kelvark
