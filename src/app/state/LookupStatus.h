#pragma once

#include "card/LookupDraft.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kelvark {

// What the lookup window shows: a phase with its payload. Views read `kind` and the
// members that belong to it (`text` always; `draft` and `source` when ready; `message`
// when failed). The draft is given in its JSON form as a map.
class LookupStatus
{
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(Source source MEMBER source)
    Q_PROPERTY(QVariantMap draft READ draftForView)

public:
    enum class Kind { Loading, Ready, Failed, Idle };
    Q_ENUM(Kind)
    // Where a ready result came from.
    enum class Source { DeepSeek, Library, RecentCache };
    Q_ENUM(Source)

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
    QVariantMap draftForView() const;

    friend bool operator==(const LookupStatus &, const LookupStatus &) = default;
};

using LookupResultSource = LookupStatus::Source;

} // namespace kelvark

Q_DECLARE_METATYPE(kelvark::LookupStatus)
