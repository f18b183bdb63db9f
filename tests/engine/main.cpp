/*
 * Runs the registered tests in registration order and reports each test whose checks failed.
 */
#include <cstring>
#include <exception>

#include "check.hpp"

// Runs every registered test, or only those whose name contains argv[1].
int main(int argc, char** argv) {
    int run = 0;
    for (const auto& test : check::registry()) {
        // A substring match: the argument "board" runs every test whose name contains it.
        if (argc > 1 && std::strstr(test.name, argv[1]) == nullptr) continue;
        ++run;
        int before = check::failures();
        try {
            test.body();
        } catch (const std::exception& e) {
            check::fail(test.name, 0, std::string("unexpected exception: ") + e.what());
        }
        if (check::failures() != before) std::cerr << "FAILED " << test.name << "\n";
    }
    std::cout << run << " engine tests, " << check::failures() << " failed checks\n";
    return check::failures() == 0 ? 0 : 1;
}
