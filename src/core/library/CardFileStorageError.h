#pragma once

#include "support/Error.h"

namespace kelvark {

// A failure of the library file, shown as the card store's storage status.
class CardFileStorageError : public Error
{
public:
    enum class Case { Unreadable, Unwritable };

    CardFileStorageError(Case kind, QString reason);
    static CardFileStorageError unreadable(QString reason) { return {Case::Unreadable, std::move(reason)}; }
    static CardFileStorageError unwritable(QString reason) { return {Case::Unwritable, std::move(reason)}; }

    Case kind() const { return m_case; }
    // The description of the underlying system or decoding error.
    QString reason() const { return m_reason; }
    QString errorDescription() const override;

private:
    Case m_case;
    QString m_reason;
};

} // namespace kelvark
