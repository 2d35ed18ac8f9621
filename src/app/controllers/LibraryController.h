#pragma once

#include "controllers/ShownCard.h"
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
    // The card the detail draws: the selected one, once the keystroke or click that chose it
    // has been handled, so the list answers first and a burst of selections (a held arrow
    // key, fast typing) draws only the last. Kept while nothing is selected: the hidden
    // detail then needs no emptying, and the next card rewrites it in place.
    Q_PROPERTY(kelvark::ShownCard *shownCard READ shownCard CONSTANT)
    // The selected card's row in visibleCards: it moves as a search adds or hides rows
    // above it, while the card (and its detail) stays.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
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
    // Said while the library file is still being read; empty once its cards are shown.
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY loadingChanged)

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
    ShownCard *shownCard() const { return m_shownCard; }
    bool hasSelection() const { return m_selectedRow >= 0; }
    int selectedRow() const { return m_selectedRow; }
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
    // The chat service whose key the start hint asks for.
    void setChatServiceName(const QString &name);
    QString hotKeyText() const { return m_hotKeyText; }
    bool hotKeyTaken() const { return m_hotKeyTaken; }
    QString hotKeyMessage() const;
    // The combination as shown, whether its grab failed, and the settings file where
    // another one can be chosen.
    void setHotKeyState(const QString &text, bool taken, const QString &settingsFile);
    // Whether the desktop shows the tray icon, which the hot-key texts point at if so.
    void setTrayAvailable(bool available);
    // Where the hot key is a desktop shortcut still to be set up (Wayland): what to do;
    // shown in place of the taken-key message.
    void setDesktopShortcutHint(const QString &hint);
    QString speechMessage() const { return m_speechMessage; }
    QString loadingText() const;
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
    void selectedRowChanged();
    void dueCountChanged();
    void showReviewRequested();
    void startHintChanged();
    void hotKeyChanged();
    void speechMessageChanged();
    void loadingChanged();

private:
    void reloadSection();
    void setSelectedRow(int row);
    void showSection();
    void countDueCards();
    void keepSelection(bool cardsMayHaveChanged = true);
    void updateSpaceKey();
    void showSelectedCardSoon();
    void noteLibraryEmpty();

    CardStore *m_store;
    std::function<void(const QString &)> m_speak;
    Clock m_now;
    CardListModel *m_visible;
    ViewStates::LibrarySection m_section = ViewStates::LibrarySection::Active;
    QString m_selectedID;
    int m_selectedRow = -1;
    ShownCard *m_shownCard;
    bool m_showingSoon = false;
    int m_dueCount = 0;
    bool m_apiKeyMissing = false;
    QString m_chatServiceName = QStringLiteral("DeepSeek");
    bool m_libraryEmpty = false;
    QString m_hotKeyText = QStringLiteral("Ctrl + Alt + E");
    bool m_hotKeyTaken = false;
    bool m_trayAvailable = true;
    QString m_desktopShortcutHint;
    QString m_settingsFile;
    QString m_speechMessage;
    bool m_appeared = false;
    SpaceKeySpeechMonitor m_spaceKeyMonitor;
};

} // namespace kelvark
