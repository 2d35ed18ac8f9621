#include "ReviewViewModel.h"

#include <algorithm>

namespace kelvark {

ReviewViewModel::ReviewViewModel(QObject *parent)
    : QObject(parent)
{ }

void ReviewViewModel::setSession(int totalCount, int completedCount, int againCount, const QVariantMap &currentCard)
{
    m_totalCount = totalCount;
    m_completedCount = completedCount;
    m_againCount = againCount;
    m_currentCard = currentCard;
    emit changed();
}

void ReviewViewModel::setRevealed(bool revealed)
{
    if (m_isRevealed == revealed)
        return;
    m_isRevealed = revealed;
    emit changed();
}

QString ReviewViewModel::screen() const
{
    if (m_totalCount == 0)
        return QStringLiteral("empty");
    if (m_currentCard.isEmpty())
        return QStringLiteral("summary");
    return QStringLiteral("question");
}

QString ReviewViewModel::progressText() const
{
    const int shown = std::min(m_completedCount + 1, m_totalCount);
    return QString::number(shown) + QStringLiteral(" / ") + QString::number(m_totalCount);
}

QString ReviewViewModel::summaryText() const
{
    return QStringLiteral("完成 ") + QString::number(m_completedCount) + QStringLiteral(" 张，其中 ")
        + QString::number(m_againCount) + QStringLiteral(" 张还不熟。");
}

} // namespace kelvark
