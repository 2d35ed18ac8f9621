#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kelvark {

// The enumerations the views and the controllers share; QML reads them as
// Ui.ViewStates.<value> and compares values, never texts. The QML module (KelvarkUi)
// compiles this header's meta-object; elsewhere the enumerations are plain C++.
namespace ViewStates {
Q_NAMESPACE
QML_ELEMENT

// What the lookup window shows.
enum class LookupState { Idle, Loading, Ready, Failed };
Q_ENUM_NS(LookupState)

// Where a ready lookup result came from.
enum class LookupSource { DeepSeek, Library, RecentCache };
Q_ENUM_NS(LookupSource)

// The review window's screens: nothing due, a card to answer, the session's summary, and
// the library still being read (the session starts once it has been).
enum class ReviewScreen { NothingDue, Question, Summary, WaitingForLibrary };
Q_ENUM_NS(ReviewScreen)

// The appearance setting; stored as "system", "dark" or "light" (AppThemeMode.h).
enum class ThemeMode { System, Dark, Light };
Q_ENUM_NS(ThemeMode)

// The two sections of the library window, "生词本" and "已删除".
enum class LibrarySection { Active, Deleted };
Q_ENUM_NS(LibrarySection)

} // namespace ViewStates

} // namespace kelvark
