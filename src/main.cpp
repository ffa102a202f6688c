/*
 * Parses the command line and runs the program; bad options exit with 2.
 */
#include <iostream>

#include "app.h"

int main(int argc, char** argv) {
    const auto options = tillora::parse_options(argc, argv);
    if (!options) {
        std::cerr << options.error().display() << "\n";
        return 2;
    }
    return tillora::run(*options);
}
