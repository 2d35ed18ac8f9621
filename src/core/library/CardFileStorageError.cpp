/*
 * Builds the text shown for a library file failure: a Chinese prefix chosen by the case, then the
 * underlying reason.
 */
#include "library/CardFileStorageError.h"

namespace kelvark {

CardFileStorageError::CardFileStorageError(Case kind, QString reason)
    : m_case(kind)
    , m_reason(std::move(reason))
{ }

QString CardFileStorageError::errorDescription() const
{
    return (m_case == Case::Unreadable ? QStringLiteral("生词库读取失败：") : QStringLiteral("生词库保存失败："))
        + m_reason;
}

} // namespace kelvark
