#pragma once

#include "card/LookupDraft.h"
#include "state/ViewStates.h"

#include <QString>
#include <QVariantMap>

namespace kelvark {

// What the lookup window shows: a phase with its payload (`text` always; `draft` and
// `source` when ready; `message` when failed).
struct LookupStatus {
    using Kind = ViewStates::LookupState;
    using Source = ViewStates::LookupSource;

    Kind kind = Kind::Idle;
    QString text;
    LookupDraft draft;
    Source source = Source::DeepSeek;
    QString message;

    static LookupStatus idle() { return {}; }
    static LookupStatus loading(const QString &text) { return {Kind::Loading, text, {}, Source::DeepSeek, {}}; }
    static LookupStatus ready(const QString &text, const LookupDraft &draft, Source source)
    {
        return {Kind::Ready, text, draft, source, {}};
    }
    static LookupStatus failed(const QString &text, const QString &message)
    {
        return {Kind::Failed, text, {}, Source::DeepSeek, message};
    }

    bool isReady() const { return kind == Kind::Ready; }
    // The draft's JSON form as a map when ready, else empty.
    QVariantMap draftForView() const;

    friend bool operator==(const LookupStatus &, const LookupStatus &) = default;
};

using LookupResultSource = LookupStatus::Source;

} // namespace kelvark
