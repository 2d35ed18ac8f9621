#include "LibraryController.h"

#include "controllers/StartHints.h"
#include "library/ReviewScheduler.h"
#include "library/VocabularySearchIndex.h"
#include "state/CardStore.h"

#include <QPointer>

#include <algorithm>

namespace kelvark {

LibraryController::LibraryController(
    CardStore *store, std::function<void(const QString &)> speak, Clock now, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_speak(std::move(speak))
    , m_now(std::move(now))
    , m_visible(new CardListModel(this))
    , m_shownCard(new ShownCard(this))
{
    connect(m_store, &CardStore::cardsChanged, this, [this] {
        reloadSection();
        countDueCards();
        noteLibraryEmpty();
    });
    connect(m_store, &CardStore::loadedChanged, this, &LibraryController::loadingChanged);
    // Until the library file has been read, its arrival (cardsChanged) shows the cards.
    if (m_store->isLoaded()) {
        showSection();
        countDueCards();
        selectFirstCard();
        noteLibraryEmpty();
    }
}

QString LibraryController::loadingText() const
{
    return m_store->isLoaded() ? QString() : startHints::libraryLoadingText();
}

void LibraryController::showSection()
{
    // Nothing here waits for the library file: until it has been read, the cards changed
    // meanwhile are all there is to show. Just read, the kept cards come with their index,
    // prepared off the UI thread over the very list the store holds.
    m_visible->setCards(m_store->restingCardsSoFar(), m_store->preparedSearchIndex(),
        m_section == ViewStates::LibrarySection::Active ? VocabularySearchIndex::Covered::Kept
                                                        : VocabularySearchIndex::Covered::Deleted);
}

void LibraryController::noteLibraryEmpty()
{
    // A library still being read is not taken for an empty one.
    const QList<RestingCard> &cards = m_store->restingCardsSoFar();
    const bool empty = m_store->isLoaded()
        && std::none_of(cards.cbegin(), cards.cend(), [](const RestingCard &card) { return !card.isDeleted(); });
    if (empty == m_libraryEmpty)
        return;
    m_libraryEmpty = empty;
    Q_EMIT startHintChanged();
}

QString LibraryController::startHint() const
{
    return startHints::startHint(m_apiKeyMissing, m_libraryEmpty, m_hotKeyText,
        m_hotKeyTaken || !m_desktopShortcutHint.isEmpty(), m_chatServiceName, m_trayAvailable);
}

void LibraryController::setChatServiceName(const QString &name)
{
    if (name == m_chatServiceName)
        return;
    m_chatServiceName = name;
    Q_EMIT startHintChanged();
}

void LibraryController::setApiKeyMissing(bool missing)
{
    if (missing == m_apiKeyMissing)
        return;
    m_apiKeyMissing = missing;
    Q_EMIT startHintChanged();
}

QString LibraryController::hotKeyMessage() const
{
    if (!m_desktopShortcutHint.isEmpty())
        return m_desktopShortcutHint;
    return m_hotKeyTaken ? startHints::hotKeyTakenText(m_hotKeyText, m_settingsFile, m_trayAvailable) : QString();
}

void LibraryController::setDesktopShortcutHint(const QString &hint)
{
    if (hint == m_desktopShortcutHint)
        return;
    m_desktopShortcutHint = hint;
    Q_EMIT hotKeyChanged();
    Q_EMIT startHintChanged();
}

void LibraryController::setHotKeyState(const QString &text, bool taken, const QString &settingsFile)
{
    if (text == m_hotKeyText && taken == m_hotKeyTaken && settingsFile == m_settingsFile)
        return;
    m_hotKeyText = text;
    m_hotKeyTaken = taken;
    m_settingsFile = settingsFile;
    Q_EMIT hotKeyChanged();
    // The start hint is built from the hot key's text and taken flag too, so it has to be read
    // again along with the hot key message.
    Q_EMIT startHintChanged();
}

void LibraryController::setTrayAvailable(bool available)
{
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    Q_EMIT hotKeyChanged();
    Q_EMIT startHintChanged();
}

void LibraryController::setSpeechMessage(const QString &message)
{
    if (message == m_speechMessage)
        return;
    m_speechMessage = message;
    Q_EMIT speechMessageChanged();
}

LibraryController::Clock LibraryController::defaultClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

void LibraryController::countDueCards()
{
    // Deleted cards are never due: the whole list is counted, without a copy of the active ones.
    const int due = int(ReviewScheduler::eligibleCount(m_store->restingCardsSoFar(), m_now()));
    if (due == m_dueCount)
        return;
    m_dueCount = due;
    Q_EMIT dueCountChanged();
}

void LibraryController::setLibrarySection(ViewStates::LibrarySection section)
{
    if (m_section == section)
        return;
    m_section = section;
    Q_EMIT librarySectionChanged();
    showSection();
    selectFirstCard();
}

void LibraryController::setQuery(const QString &query)
{
    if (query == m_visible->query())
        return;
    m_visible->setQuery(query);
    Q_EMIT queryChanged();
    // The cards are the same: a selection still shown needs no redrawing.
    keepSelection(false);
}

void LibraryController::reloadSection()
{
    showSection();
    keepSelection();
}

// A changed list keeps a still-visible selection, else falls back to the first card.
void LibraryController::keepSelection(bool cardsMayHaveChanged)
{
    const int row = m_selectedID.isEmpty() ? -1 : m_visible->indexOfId(m_selectedID);
    if (row < 0) {
        selectFirstCard();
        return;
    }
    setSelectedRow(row);
    // After an edit or a sync the card itself may have changed: redraw the detail then.
    if (!cardsMayHaveChanged)
        return;
    Q_EMIT selectionChanged();
    showSelectedCardSoon();
    updateSpaceKey();
}

void LibraryController::setSelectedRow(int row)
{
    if (row == m_selectedRow)
        return;
    m_selectedRow = row;
    Q_EMIT selectedRowChanged();
}

void LibraryController::setSelectedID(const QString &id)
{
    m_selectedID = id;
    setSelectedRow(id.isEmpty() ? -1 : m_visible->indexOfId(id));
    Q_EMIT selectionChanged();
    showSelectedCardSoon();
    updateSpaceKey();
}

void LibraryController::showSelectedCardSoon()
{
    const auto show = [this] {
        m_showingSoon = false;
        const RestingCard *resting = m_visible->cardAt(m_selectedRow);
        if (!resting)
            return;
        const VocabularyCard card = resting->card();
        QStringList meta {card.itemType, card.partOfSpeech, selectedCreatedText(), selectedDeletedText()};
        meta.removeAll(QString());
        m_shownCard->show(card, meta.join(QStringLiteral(" · ")));
    };
    // Nothing drawn yet (a window about to open): at once.
    if (m_shownCard->isBlank()) {
        show();
        return;
    }
    if (m_showingSoon)
        return;
    m_showingSoon = true;
    QMetaObject::invokeMethod(this, show, Qt::QueuedConnection);
}

void LibraryController::selectCard(const QString &id)
{
    setSelectedID(id);
    if (m_selectedRow >= 0)
        speak(m_visible->cardAt(m_selectedRow)->headword());
}

void LibraryController::selectFirstCard()
{
    setSelectedID(m_visible->idAt(0));
}

void LibraryController::speak(const QString &text)
{
    // A failure of this one shows anew; one of an earlier one no longer applies.
    setSpeechMessage(QString());
    if (m_speak)
        m_speak(text);
}

QVariantMap LibraryController::selectedCard() const
{
    const RestingCard *card = m_visible->cardAt(m_selectedRow);
    return card ? card->card().toJson().toVariantMap() : QVariantMap {};
}

QString LibraryController::dateTimeText(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return {};
    return date->toLocalTime().toString(QStringLiteral("yyyy年M月d日 HH:mm"));
}

QString LibraryController::selectedCreatedText() const
{
    const RestingCard *card = m_visible->cardAt(m_selectedRow);
    return card ? dateTimeText(card->createdAt()) : QString();
}

QString LibraryController::selectedDeletedText() const
{
    const RestingCard *card = m_visible->cardAt(m_selectedRow);
    if (!card || m_section != ViewStates::LibrarySection::Deleted)
        return {};
    const QString deleted = dateTimeText(card->deletedAt());
    return deleted.isEmpty() ? QString() : QStringLiteral("已删除 ") + deleted;
}

void LibraryController::moveSelectedCard()
{
    if (m_selectedRow < 0)
        return;
    // A copy, because the store's cardsChanged arrives during the call below and reloadSection can
    // then assign m_selectedID a new value.
    const QString id = m_selectedID;
    if (m_section == ViewStates::LibrarySection::Active)
        m_store->deleteCard(id);
    else
        m_store->restoreCard(id);
    // The store has published its new lists by now (it does so before it returns).
    selectFirstCard();
}

void LibraryController::viewAppeared()
{
    m_appeared = true;
    // The count depends on the clock as well as the cards, so it can have changed while the store
    // stayed the same.
    countDueCards();
    updateSpaceKey();
}

void LibraryController::viewDisappeared()
{
    // Cleared so that a selection change while the view is hidden, such as one after a store
    // update, does not set the monitor up again.
    m_appeared = false;
    m_spaceKeyMonitor.remove();
}

void LibraryController::updateSpaceKey()
{
    if (!m_appeared)
        return;
    std::optional<QString> text;
    if (const RestingCard *card = m_visible->cardAt(m_selectedRow))
        text = card->headword();
    QPointer<LibraryController> self(this);
    m_spaceKeyMonitor.update(
        this,
        [self](const QString &spoken) {
            if (self)
                self->speak(spoken);
        },
        text, windowIdentifier);
}

} // namespace kelvark
