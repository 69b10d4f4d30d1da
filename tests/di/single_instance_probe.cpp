// Holds the single-instance guard under the key given as argument until its
// standard input closes. Exit status 3: another instance holds the guard.
#include "src/entry/simple_main.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    if (!ensure_single_instance(app, QString::fromUtf8(argv[1]))) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);  // ends when the test closes our input
    return 0;
}
