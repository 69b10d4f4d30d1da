// Holds the single-instance guard under the key given as argument until its
// standard input closes, answering later starts meanwhile ("asked" on
// standard output for each). Exit status 3: a running instance answered; 4:
// one holds the guard and does not answer. Optional second and third
// arguments: the waits for an answer and for the lock, in milliseconds.
#include "src/entry/single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    SingleInstanceWaits waits;
    if (argc > 2) waits.answer = std::chrono::milliseconds(std::atoi(argv[2]));
    if (argc > 3) waits.lock = std::chrono::milliseconds(std::atoi(argv[3]));
    switch (ensure_single_instance(app, QString::fromUtf8(argv[1]), waits)) {
        case InstanceStart::Runs:
            break;
        case InstanceStart::Deferred:
            return 3;
        case InstanceStart::Unanswered:
            return 4;
    }
    on_later_start([] {
        std::printf("asked\n");
        std::fflush(stdout);
    });
    std::printf("held\n");
    std::fflush(stdout);
    // Runs until the test closes our input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0) QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
