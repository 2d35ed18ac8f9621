#pragma once

#include <QList>
#include <QString>

#include <cstdio>

namespace kelvark::bench {

// The figures of one bench run, each beside its budget, and the verdict every bench prints
// the same way: a figure more than half over its budget makes the run fail.
class BudgetReport
{
public:
    explicit BudgetReport(QString title)
        : m_title(std::move(title))
    { }

    // A budget below zero marks a figure shown for information only. Lower is better.
    void add(const QString &what, double value, const QString &unit, double budget = -1)
    {
        m_figures.append({what, value, unit, budget});
    }

    void note(const QString &line) { m_notes.append(line); }

    // Prints the table and the verdict line; the exit status of the bench.
    int print() const
    {
        bool over = false;
        bool failed = false;
        std::printf("\n%s\n", qPrintable(m_title));
        for (const Figure &figure : m_figures) {
            QString verdict = QStringLiteral("(figure)");
            if (figure.budget >= 0) {
                QString word = QStringLiteral("ok");
                if (figure.value > figure.budget * 1.5) {
                    word = QStringLiteral("FAILED (more than 50 % over)");
                    failed = true;
                } else if (figure.value > figure.budget) {
                    word = QStringLiteral("OVER");
                    over = true;
                }
                verdict = QStringLiteral("budget %1 %2: %3").arg(figure.budget).arg(figure.unit, word);
            }
            std::printf("  %-58s %10.*f %-8s %s\n", qPrintable(figure.what), precision(figure.value), figure.value,
                qPrintable(figure.unit), qPrintable(verdict));
        }
        for (const QString &line : m_notes)
            std::printf("  %s\n", qPrintable(line));
        std::printf("verdict: %s\n",
            failed ? "FAILED: a figure misses its budget by more than 50 %"
                   : (over ? "over budget, within the 50 % margin" : "every figure within its budget"));
        std::fflush(stdout);
        return failed ? 1 : 0;
    }

private:
    struct Figure {
        QString what;
        double value = 0;
        QString unit;
        double budget = -1;
    };

    static int precision(double value) { return value < 10 ? 2 : (value < 100 ? 1 : 0); }

    QString m_title;
    QList<Figure> m_figures;
    QStringList m_notes;
};

} // namespace kelvark::bench
