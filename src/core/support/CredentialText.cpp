/*
 * Screens keys and passwords by Unicode category, words their refusal, and masks keys in messages.
 */
#include "support/CredentialText.h"

#include <algorithm>

namespace kelvark {

bool hasControlCharacters(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph;
    });
}

QString UnusableCredentialError::errorDescription() const
{
    switch (m_kind) {
    case Kind::APIKey:
        return QStringLiteral("API Key 里有换行符或其他控制字符，请重新复制粘贴 Key 本身。");
    case Kind::Password:
        break;
    }
    return QStringLiteral("密码里有换行符或其他控制字符，请重新输入。");
}

QString withoutKey(QString message, const QString &key)
{
    // A key under four characters leaves the message unchanged; replacing an empty one would
    // insert asterisks between all its characters.
    if (key.size() >= 4)
        message.replace(key, QStringLiteral("****"));
    return message;
}

} // namespace kelvark
