// Saves library after library into the given folder until it is killed. Generation g holds
// cardCount(g) cards tagged "gen:g"; after each save the generation is printed, so the test
// knows which saves completed before the kill.
#include "library/CardFileStorage.h"

#include "RealisticCards.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const kelvark::CardFileStorage storage(QString::fromLocal8Bit(argv[1]));
    for (int generation = 1;; ++generation) {
        const int count = 200 + (generation % 5) * 150;
        storage.save(kelvark::test::realisticCards(count, generation, QStringLiteral("gen:%1").arg(generation)));
        std::printf("%d\n", generation);
        std::fflush(stdout);
    }
}
