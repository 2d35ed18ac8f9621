/*
 * Derives display facts from the settings state: whether a message counts as a failure, how a
 * voice is labelled and which voice is selected. The failure tests search for fixed Chinese
 * phrases, so rewording a message elsewhere can change how it is classed.
 */
#include "SettingsViewModel.h"

namespace kelvark {

SettingsViewModel::SettingsViewModel(QObject *parent)
    : QObject(parent)
{ }

bool SettingsViewModel::isSettingsFailure(const QString &message)
{
    return message.contains(QStringLiteral("失败")) || message.contains(QStringLiteral("没有保存"));
}

bool SettingsViewModel::isElevenLabsFailure(const QString &message)
{
    return message.contains(QStringLiteral("失败"));
}

bool SettingsViewModel::isPrefetchFailure(const QString &message)
{
    return message.contains(QStringLiteral("停止："));
}

// "Voice (Premium)" with quality 3 becomes "Voice（高音质）"; any quality other than 2 or 3 reads 普通.
QString SettingsViewModel::voiceOptionLabel(const QString &name, int quality)
{
    QString shown = name;
    shown.remove(QStringLiteral(" (Premium)"));
    shown.remove(QStringLiteral(" (Enhanced)"));
    const QString word = quality == 3 ? QStringLiteral("高音质")
        : quality == 2                ? QStringLiteral("优化音质")
                                      : QStringLiteral("普通");
    return shown + QStringLiteral("（") + word + QStringLiteral("）");
}

int SettingsViewModel::speechVoiceIndex() const
{
    for (int i = 0; i < m_speechVoiceOptions.size(); ++i) {
        if (m_speechVoiceOptions[i].toMap().value(QStringLiteral("id")).toString() == m_speechVoiceIdentifier)
            return i;
    }
    // No option has the stored identifier, as when the list is still empty.
    return -1;
}

// The name must match a declared property; for an unknown one Qt adds a dynamic property that no
// binding here watches.
void SettingsViewModel::set(const char *name, const QVariant &value)
{
    // MEMBER properties notify on a changed write only.
    setProperty(name, value);
}

} // namespace kelvark
