/*
 * Builds the errors through named factories and turns them into the Chinese sentences the user
 * reads. One text and one number serve all the cases, and what they hold depends on the case: the
 * text may be an address, Anki's own words or a note type's name, the number a version or a byte
 * limit. errorDescription() must therefore read them as the matching factory filled them.
 */
#include "anki/AnkiConnectError.h"

namespace kelvark {

namespace {

const QString addOnHint = QStringLiteral("（插件代码 2055492159）");
// Anki's text is shown as it stands, but a runaway one is cut short.
constexpr qsizetype messageLimit = 400;

} // namespace

AnkiConnectError::AnkiConnectError(Case errorCase, QString message, qint64 number)
    : m_case(errorCase)
    , m_message(std::move(message))
    , m_number(number)
{ }

AnkiConnectError AnkiConnectError::notRunning(QString address)
{
    return AnkiConnectError(Case::NotRunning, std::move(address));
}

AnkiConnectError AnkiConnectError::noReply()
{
    return AnkiConnectError(Case::NoReply);
}

AnkiConnectError AnkiConnectError::notAnkiConnect(QString address)
{
    return AnkiConnectError(Case::NotAnkiConnect, std::move(address));
}

AnkiConnectError AnkiConnectError::tooOld(qint64 version)
{
    return AnkiConnectError(Case::TooOld, {}, version);
}

AnkiConnectError AnkiConnectError::refused(QString message)
{
    // The limit counts UTF-16 units: a text of 450 keeps its first 400 plus the ellipsis, while
    // one of exactly 400 stays whole.
    if (message.size() > messageLimit)
        message = message.left(messageLimit) + QStringLiteral("…");
    return AnkiConnectError(Case::Refused, std::move(message));
}

AnkiConnectError AnkiConnectError::invalidReply()
{
    return AnkiConnectError(Case::InvalidReply);
}

AnkiConnectError AnkiConnectError::replyTooLarge(qint64 limitBytes)
{
    return AnkiConnectError(Case::ReplyTooLarge, {}, limitBytes);
}

AnkiConnectError AnkiConnectError::noteTypeMissingFields(QString noteType, QStringList fields)
{
    AnkiConnectError error(Case::NoteTypeMissingFields, std::move(noteType));
    error.m_fields = std::move(fields);
    return error;
}

AnkiConnectError AnkiConnectError::addressRefused(QString value)
{
    return AnkiConnectError(Case::AddressRefused, std::move(value));
}

QString AnkiConnectError::errorDescription() const
{
    switch (m_case) {
    case Case::NotRunning:
        return QStringLiteral("连接不到 Anki（%1）：请先打开 Anki，并确认已安装 AnkiConnect 插件").arg(m_message)
            + addOnHint + u'。';
    case Case::NoReply:
        return QStringLiteral("Anki 没有回应：请确认 Anki 没有停在某个对话框上，然后再试。");
    case Case::NotAnkiConnect:
        return QStringLiteral("%1 上回应的不是 AnkiConnect：请在 Anki 中安装 AnkiConnect 插件").arg(m_message)
            + addOnHint + u'。';
    case Case::TooOld:
        return QStringLiteral("AnkiConnect 版本过旧（%1，至少需要 6）：请在 Anki 的“工具 › 插件”中更新它。")
            .arg(m_number);
    case Case::Refused:
        return QStringLiteral("Anki 报告错误：") + m_message;
    case Case::InvalidReply:
        return QStringLiteral("AnkiConnect 返回了无法读取的响应。");
    case Case::ReplyTooLarge:
        // Integer division: 16 * 1024 * 1024 shows as 16, and a fraction of a megabyte would be
        // dropped.
        return QStringLiteral("AnkiConnect 返回的数据超过 %1 MB，已停止接收。").arg(m_number / (1024 * 1024));
    case Case::NoteTypeMissingFields:
        // The two-argument arg() fills both places in one pass, so a %2 inside the note type's
        // name is not replaced.
        return QStringLiteral(
            "Anki 中的笔记类型“%1”缺少字段：%2。请在 Anki 中补上这些字段，或把这个笔记类型改名后再试。")
            .arg(m_message, m_fields.join(QStringLiteral("、")));
    case Case::AddressRefused:
        return QStringLiteral(
            "AnkiConnect 地址无效：只接受指向本机（127.0.0.1、::1、localhost）的 http 地址（当前值：%1）。")
            .arg(m_message);
    }
    // Reached only with a value outside the enumeration. Without a default label the compiler can
    // warn about a case left out of the switch.
    return {};
}

} // namespace kelvark
