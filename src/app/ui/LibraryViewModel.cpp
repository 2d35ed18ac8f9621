/*
 * Keeps the lists of both sections and loads the shown one into a single list model. A change of
 * cards, section or query goes to that model first and the selection is settled afterwards,
 * because a selected row only means something against the model's current rows. Settling ends in
 * selectionChanged and updateSpaceKey, so the detail and the space bar follow the same card.
 * Deleting, restoring and speaking leave as signals.
 */
#include "LibraryViewModel.h"

#include <QPointer>

namespace kelvark {

LibraryViewModel::LibraryViewModel(QObject *parent)
    : QObject(parent)
    , m_visible(new CardListModel(this))
{ }

// A list for the section not on show is only stored; setLibrarySection loads it into the model
// later.
void LibraryViewModel::setActiveCards(const QList<VocabularyCard> &cards)
{
    m_active = cards;
    if (m_section == 0)
        reloadSection();
}

void LibraryViewModel::setDeletedCards(const QList<VocabularyCard> &cards)
{
    m_deleted = cards;
    if (m_section == 1)
        reloadSection();
}

void LibraryViewModel::setDueCount(int dueCount)
{
    if (m_dueCount == dueCount)
        return;
    m_dueCount = dueCount;
    emit dueCountChanged();
}

void LibraryViewModel::setLibrarySection(int section)
{
    // Every value but 1 means the active section, so 7 becomes 0.
    section = section == 1 ? 1 : 0;
    if (m_section == section)
        return;
    m_section = section;
    emit librarySectionChanged();
    m_visible->setCards(m_section == 0 ? m_active : m_deleted);
    selectFirstCard();
}

void LibraryViewModel::setQuery(const QString &query)
{
    if (query == m_visible->query())
        return;
    m_visible->setQuery(query);
    emit queryChanged();
    keepSelection();
}

void LibraryViewModel::reloadSection()
{
    m_visible->setCards(m_section == 0 ? m_active : m_deleted);
    keepSelection();
}

// A changed list keeps a still-visible selection, else falls back to the first card.
void LibraryViewModel::keepSelection()
{
    const int row = m_selectedID.isEmpty() ? -1 : m_visible->indexOfId(m_selectedID);
    if (row < 0) {
        selectFirstCard();
        return;
    }
    // The card itself may have changed (an edit, a sync): redraw the detail either way.
    m_selectedRow = row;
    emit selectionChanged();
    updateSpaceKey();
}

// An id that is not among the visible rows is still remembered, with row -1; keepSelection finds
// it again if a later list contains it. Setting the same id again still emits selectionChanged.
void LibraryViewModel::setSelectedID(const QString &id)
{
    m_selectedID = id;
    m_selectedRow = id.isEmpty() ? -1 : m_visible->indexOfId(id);
    emit selectionChanged();
    updateSpaceKey();
}

void LibraryViewModel::selectCard(const QString &id)
{
    setSelectedID(id);
    if (m_selectedRow >= 0)
        emit speakRequested(m_visible->cardAt(m_selectedRow)->headword);
}

// On an empty list idAt(0) returns an empty id, so this clears the selection.
void LibraryViewModel::selectFirstCard()
{
    setSelectedID(m_visible->idAt(0));
}

QVariantMap LibraryViewModel::selectedCard() const
{
    const VocabularyCard *card = m_visible->cardAt(m_selectedRow);
    return card ? card->toJson().toVariantMap() : QVariantMap {};
}

QString LibraryViewModel::dateTimeText(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return {};
    return date->toLocalTime().toString(QStringLiteral("yyyy年M月d日 HH:mm"));
}

QString LibraryViewModel::selectedCreatedText() const
{
    const VocabularyCard *card = m_visible->cardAt(m_selectedRow);
    return card ? dateTimeText(card->createdAt) : QString();
}

QString LibraryViewModel::selectedDeletedText() const
{
    const VocabularyCard *card = m_visible->cardAt(m_selectedRow);
    if (!card || m_section != 1)
        return {};
    const QString deleted = dateTimeText(card->deletedAt);
    return deleted.isEmpty() ? QString() : QStringLiteral("已删除 ") + deleted;
}

void LibraryViewModel::moveSelectedCard()
{
    if (m_selectedRow < 0)
        return;
    // A copy, because the receiver may publish new lists during the signal, and keepSelection then
    // changes m_selectedID.
    const QString id = m_selectedID;
    if (m_section == 0)
        emit deleteRequested(id);
    else
        emit restoreRequested(id);
    // The store has published its new lists by now (it does so before it returns).
    selectFirstCard();
}

void LibraryViewModel::viewAppeared()
{
    m_appeared = true;
    updateSpaceKey();
}

void LibraryViewModel::viewDisappeared()
{
    m_appeared = false;
    m_spaceKeyMonitor.remove();
}

// Does nothing while the view is hidden; viewAppeared calls it to catch up with selections made
// meanwhile.
void LibraryViewModel::updateSpaceKey()
{
    if (!m_appeared)
        return;
    std::optional<QString> text;
    if (const VocabularyCard *card = m_visible->cardAt(m_selectedRow))
        text = card->headword;
    // The callback may outlast this object, so it holds a weak pointer and does nothing once that
    // is null.
    QPointer<LibraryViewModel> self(this);
    m_spaceKeyMonitor.update(
        m_speechOwner ? m_speechOwner : this,
        [self](const QString &spoken) {
            if (self)
                emit self->speakRequested(spoken);
        },
        text, windowIdentifier);
}

} // namespace kelvark
