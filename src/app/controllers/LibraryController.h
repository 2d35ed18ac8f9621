#pragma once

#include "state/ViewStates.h"
#include "ui/CardListModel.h"
#include "ui/SpaceKeySpeechMonitor.h"

#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kelvark {

class CardStore;

// The library window: its section, the search text, the selection and its upkeep, the
// review button's count and the space bar, over the cards of the store.
class LibraryController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(kelvark::ViewStates::LibrarySection librarySection READ librarySection WRITE setLibrarySection NOTIFY
            librarySectionChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString selectedID READ selectedID WRITE setSelectedID NOTIFY selectionChanged)
    Q_PROPERTY(QVariantMap selectedCard READ selectedCard NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(kelvark::CardListModel *visibleCards READ visibleCards CONSTANT)
    Q_PROPERTY(int reviewBadgeCount READ reviewBadgeCount NOTIFY dueCountChanged)
    Q_PROPERTY(QString selectedCreatedText READ selectedCreatedText NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedDeletedText READ selectedDeletedText NOTIFY selectionChanged)
    // The first-start line and whether it offers the way to the settings.
    Q_PROPERTY(QString startHint READ startHint NOTIFY startHintChanged)
    Q_PROPERTY(bool apiKeyMissing READ apiKeyMissing NOTIFY startHintChanged)
    Q_PROPERTY(QString hotKeyText READ hotKeyText NOTIFY hotKeyChanged)
    Q_PROPERTY(bool hotKeyTaken READ hotKeyTaken NOTIFY hotKeyChanged)
    // What to do about a hot key another program holds; empty while ours works.
    Q_PROPERTY(QString hotKeyMessage READ hotKeyMessage NOTIFY hotKeyChanged)
    // Why the last pronunciation asked for here did not sound; empty otherwise.
    Q_PROPERTY(QString speechMessage READ speechMessage NOTIFY speechMessageChanged)

public:
    static constexpr int sessionSize = 10;
    static inline const QString windowIdentifier = QStringLiteral("KelvarkLibraryWindow");
    using Clock = std::function<QDateTime()>;

    // Shows the store's cards as they are and follows its changes. speak pronounces a
    // card's headword; now is the clock the due cards are counted by.
    LibraryController(CardStore *store, std::function<void(const QString &)> speak, Clock now = defaultClock(),
        QObject *parent = nullptr);

    static Clock defaultClock();

    ViewStates::LibrarySection librarySection() const { return m_section; }
    void setLibrarySection(ViewStates::LibrarySection section);
    QString query() const { return m_visible->query(); }
    void setQuery(const QString &query);
    QString selectedID() const { return m_selectedID; }
    void setSelectedID(const QString &id);
    QVariantMap selectedCard() const;
    bool hasSelection() const { return m_selectedRow >= 0; }
    CardListModel *visibleCards() const { return m_visible; }
    int dueCount() const { return m_dueCount; }
    int reviewBadgeCount() const { return std::min(m_dueCount, sessionSize); }
    QString selectedCreatedText() const;
    QString selectedDeletedText() const;

    // The view appears and disappears with its window; cards fall due while the program
    // runs, so they are counted again whenever it appears.
    void viewAppeared();

    QString startHint() const;
    bool apiKeyMissing() const { return m_apiKeyMissing; }
    void setApiKeyMissing(bool missing);
    QString hotKeyText() const { return m_hotKeyText; }
    bool hotKeyTaken() const { return m_hotKeyTaken; }
    QString hotKeyMessage() const;
    // The combination as shown, whether its grab failed, and the settings file where
    // another one can be chosen.
    void setHotKeyState(const QString &text, bool taken, const QString &settingsFile);
    QString speechMessage() const { return m_speechMessage; }
    void setSpeechMessage(const QString &message);
    void viewDisappeared();

    static QString dateTimeText(const std::optional<QDateTime> &date);

    Q_INVOKABLE void selectCard(const QString &id);
    Q_INVOKABLE void selectFirstCard();
    Q_INVOKABLE void speak(const QString &text);
    // Deletes the selected card, or restores it in the deleted section.
    Q_INVOKABLE void moveSelectedCard();
    Q_INVOKABLE void showReview() { Q_EMIT showReviewRequested(); }

Q_SIGNALS:
    void librarySectionChanged();
    void queryChanged();
    void selectionChanged();
    void dueCountChanged();
    void showReviewRequested();
    void startHintChanged();
    void hotKeyChanged();
    void speechMessageChanged();

private:
    void reloadSection();
    void countDueCards();
    void keepSelection(bool cardsMayHaveChanged = true);
    void updateSpaceKey();
    void noteLibraryEmpty();

    CardStore *m_store;
    std::function<void(const QString &)> m_speak;
    Clock m_now;
    CardListModel *m_visible;
    ViewStates::LibrarySection m_section = ViewStates::LibrarySection::Active;
    QString m_selectedID;
    int m_selectedRow = -1;
    int m_dueCount = 0;
    bool m_apiKeyMissing = false;
    bool m_libraryEmpty = false;
    QString m_hotKeyText = QStringLiteral("Ctrl + Alt + E");
    bool m_hotKeyTaken = false;
    QString m_settingsFile;
    QString m_speechMessage;
    bool m_appeared = false;
    SpaceKeySpeechMonitor m_spaceKeyMonitor;
};

} // namespace kelvark
