// The fake Google as a program of its own: prints its base address on one line, then serves
// until its standard input closes or it is stopped.
#include <csignal>
#include <iostream>
#include <string>

#include "fake_google.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    tillora::testing::FakeGoogle fake;
    std::cout << fake.base_url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
