// Walks every ant one step a turn, turning clockwise each turn.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

// The integers of the message's "ants" list, row and column in turn.
static std::vector<long> ants(const std::string& line) {
    std::vector<long> numbers;
    auto at = line.find("\"ants\":");
    if (at == std::string::npos) return numbers;
    auto end = line.find("]]", at);
    if (end == std::string::npos) return numbers;  // "ants": []
    for (auto i = at; i < end; ++i) {
        if (std::isdigit(static_cast<unsigned char>(line[i]))) {
            auto start = i;
            while (std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
            numbers.push_back(std::stol(line.substr(start, i - start)));
        }
    }
    return numbers;
}

int main() {
    const char* directions = "NESW";
    std::string line;
    int turn = 0;
    while (std::getline(std::cin, line)) {
        // No text in the messages holds a space: without them, one spelling to look for.
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        if (line.find("\"type\":\"end\"") != std::string::npos) break;
        if (line.find("\"type\":\"turn\"") == std::string::npos) continue;
        auto numbers = ants(line);
        std::string orders;
        for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
            if (!orders.empty()) orders += ", ";
            orders += "[" + std::to_string(numbers[i]) + ", " + std::to_string(numbers[i + 1]) + ", \"" +
                      directions[turn % 4] + "\"]";
        }
        std::cout << "{\"orders\": [" << orders << "]}" << std::endl;
        ++turn;
    }
}
