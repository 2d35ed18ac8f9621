/*
 * Keeps the state of one lookup and turns what the user asks for into signals. Each of the four
 * status setters rewrites status, text, message, draft and source together before a single
 * changed(), so no field of the previous lookup survives into the next. The manual lookup and save
 * actions check their precondition first and do nothing when it fails.
 */
#include "LookupViewModel.h"

#include "support/TextRules.h"

namespace kelvark {

LookupViewModel::LookupViewModel(QObject *parent)
    : QObject(parent)
{ }

void LookupViewModel::setIdle()
{
    m_status = QStringLiteral("idle");
    m_text.clear();
    m_message.clear();
    m_draft.clear();
    m_source.clear();
    emit changed();
}

void LookupViewModel::setLoading(const QString &text)
{
    m_status = QStringLiteral("loading");
    m_text = text;
    m_message.clear();
    m_draft.clear();
    m_source.clear();
    emit changed();
}

void LookupViewModel::setReady(const QString &text, const QVariantMap &draft, const QString &source)
{
    m_status = QStringLiteral("ready");
    m_text = text;
    m_message.clear();
    m_draft = draft;
    m_source = source;
    emit changed();
}

void LookupViewModel::setFailed(const QString &text, const QString &message)
{
    m_status = QStringLiteral("failed");
    m_text = text;
    m_message = message;
    m_draft.clear();
    m_source.clear();
    emit changed();
}

// The status setters leave this flag alone, so it outlives a new lookup until it is set again.
void LookupViewModel::setSaveSucceeded(bool saved)
{
    if (m_saveSucceeded == saved)
        return;
    m_saveSucceeded = saved;
    emit changed();
}

void LookupViewModel::setLoadingReviewCard(const QVariantMap &card)
{
    m_loadingReviewCard = card;
    emit changed();
}

void LookupViewModel::setHotKeyText(const QString &text)
{
    m_hotKeyText = text;
    emit changed();
}

QString LookupViewModel::sourceLabel() const
{
    if (m_source == QLatin1String("library"))
        return QStringLiteral("生词本");
    if (m_source == QLatin1String("recentCache"))
        return QStringLiteral("最近查询");
    // Any other source has no label, including the empty one left by setLoading.
    return {};
}

void LookupViewModel::setManualLookupText(const QString &text)
{
    if (m_manualLookupText == text)
        return;
    m_manualLookupText = text;
    emit manualLookupTextChanged();
}

bool LookupViewModel::canSubmit() const
{
    return !text::trim(m_manualLookupText).isEmpty();
}

void LookupViewModel::lookupManualText()
{
    // The button is disabled for a blank text, but Return in the field still arrives here.
    if (!canSubmit())
        return;
    // The text goes out as typed; trimming serves only the check above.
    emit manualLookupRequested(m_manualLookupText);
}

void LookupViewModel::saveLookupResult()
{
    // Other states carry no draft, because their setters clear it.
    if (m_status != QLatin1String("ready"))
        return;
    emit saveRequested(m_text, m_draft);
}

} // namespace kelvark
