#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kelvark {

class CardStore;
class ReviewLogStore;

// The "学习统计" view of the library window: cards by review stage, the cards due in the
// next 30 days, the answers per day of the last 90 days and the streak, in the user's
// time zone. Figures are worked out only while the view is shown, and again whenever the
// cards or the log change meanwhile.
class StatisticsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given to the view")
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    // [{label, count, fraction}] from never answered to the longest interval.
    Q_PROPERTY(QVariantList stages READ stages NOTIFY statisticsChanged)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY statisticsChanged)
    // [{label, count, fraction}] for today and the 29 days after it.
    Q_PROPERTY(QVariantList forecast READ forecast NOTIFY statisticsChanged)
    Q_PROPERTY(int forecastTotal READ forecastTotal NOTIFY statisticsChanged)
    // [{date, label, count, level (0..4), column, row}]: weeks as columns, Monday first.
    Q_PROPERTY(QVariantList heatMap READ heatMap NOTIFY statisticsChanged)
    Q_PROPERTY(int heatMapColumns READ heatMapColumns NOTIFY statisticsChanged)
    // [{label, column}]: where each month begins above the heat map.
    Q_PROPERTY(QVariantList heatMapMonths READ heatMapMonths NOTIFY statisticsChanged)
    Q_PROPERTY(int recentReviewCount READ recentReviewCount NOTIFY statisticsChanged)
    Q_PROPERTY(int currentStreak READ currentStreak NOTIFY statisticsChanged)
    Q_PROPERTY(int longestStreak READ longestStreak NOTIFY statisticsChanged)
    Q_PROPERTY(int todayCount READ todayCount NOTIFY statisticsChanged)
    Q_PROPERTY(QString streakText READ streakText NOTIFY statisticsChanged)
    // Nothing to show yet: no cards and no answers.
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY statisticsChanged)
    // Why the review log could not be read or written; empty when all is well.
    Q_PROPERTY(QString logStatus READ logStatus NOTIFY logStatusChanged)
    // Said while the library or the log is still being read (the figures follow); empty otherwise.
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY statisticsChanged)

public:
    using Clock = std::function<QDateTime()>;

    StatisticsController(CardStore *store, ReviewLogStore *log, Clock now = defaultClock(),
        QTimeZone zone = QTimeZone::systemTimeZone(), QObject *parent = nullptr);

    static Clock defaultClock();

    bool shown() const { return m_shown; }
    void setShown(bool shown);
    Q_INVOKABLE void show() { setShown(true); }
    Q_INVOKABLE void close() { setShown(false); }
    // Works the figures out now (the view calls it when it appears; also for the gallery).
    Q_INVOKABLE void refresh();

    QVariantList stages() const { return m_stages; }
    int activeCount() const { return m_activeCount; }
    QVariantList forecast() const { return m_forecast; }
    int forecastTotal() const { return m_forecastTotal; }
    QVariantList heatMap() const { return m_heatMap; }
    int heatMapColumns() const { return m_heatMapColumns; }
    QVariantList heatMapMonths() const { return m_heatMapMonths; }
    int recentReviewCount() const { return m_recentReviewCount; }
    int currentStreak() const { return m_currentStreak; }
    int longestStreak() const { return m_longestStreak; }
    int todayCount() const { return m_todayCount; }
    QString streakText() const { return m_streakText; }
    bool isEmpty() const { return m_isEmpty; }
    QString loadingText() const;
    QString logStatus() const;

Q_SIGNALS:
    void shownChanged();
    void statisticsChanged();
    void logStatusChanged();

private:
    void sourcesChanged();

    CardStore *m_store;
    ReviewLogStore *m_log;
    Clock m_now;
    QTimeZone m_zone;
    bool m_shown = false;
    bool m_stale = true;

    QVariantList m_stages;
    int m_activeCount = 0;
    QVariantList m_forecast;
    int m_forecastTotal = 0;
    QVariantList m_heatMap;
    int m_heatMapColumns = 0;
    QVariantList m_heatMapMonths;
    int m_recentReviewCount = 0;
    int m_currentStreak = 0;
    int m_longestStreak = 0;
    int m_todayCount = 0;
    QString m_streakText;
    bool m_isEmpty = true;
};

} // namespace kelvark
