#pragma once

#include "support/Error.h"

#include <QString>

namespace kelvark {

// True when the text holds a control character (a line break, a tab, NUL, DEL, C1) or a
// Unicode line or paragraph separator: such a key or password was pasted with more than
// itself, and in an HTTP header it would end the line and start another.
bool hasControlCharacters(const QString &text);

// The message with every occurrence of the key replaced by "****": a key must never show up
// in a status line or a log entry, even when a service or a keyring repeats it.
QString withoutKey(QString message, const QString &key);

// A key or password that cannot be used as it is; refused when saved and before any request.
class UnusableCredentialError : public Error
{
public:
    enum class Kind { APIKey, Password };

    explicit UnusableCredentialError(Kind kind)
        : m_kind(kind)
    { }

    Kind kind() const { return m_kind; }
    QString errorDescription() const override;

private:
    Kind m_kind;
};

} // namespace kelvark
