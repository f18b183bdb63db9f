/*
 * TEST defines a static function and a static Register whose constructor appends the name and body
 * to registry() during static initialisation, before main runs. registry() and failures() are
 * function-local statics, built on first use, so registrations from any test file find them ready
 * whatever order the files initialise in. A failing check records the failure and lets the test
 * run on.
 */
#pragma once
// A minimal test harness for the engine's C++ tests: TEST(name) { ... } with
// CHECK / CHECK_EQ / CHECK_THROWS. Failures are counted and printed; the
// executable exits non-zero when any check failed.
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace check {

struct Case {
    const char* name;
    std::function<void()> body;
};

inline std::vector<Case>& registry() {
    static std::vector<Case> cases;
    return cases;
}

inline int& failures() {
    // Process-wide, so the runner tells which test failed by comparing the count before and after
    // it.
    static int count = 0;
    return count;
}

struct Register {
    Register(const char* name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};

inline void fail(const char* file, int line, const std::string& what) {
    ++failures();
    std::cerr << file << ":" << line << ": check failed: " << what << "\n";
}

template <class A, class B>
void check_eq(const A& a, const B& b, const char* as, const char* bs, const char* file, int line) {
    if (!(a == b)) {
        std::ostringstream out;
        out << as << " == " << bs;
        // The values are printed only when both can be streamed, so types without operator<< still
        // compile.
        if constexpr (requires(std::ostream& o) { o << a; o << b; }) out << "  (" << a << " vs " << b << ")";
        fail(file, line, out.str());
    }
}

}  // namespace check

#define CHECK_CONCAT2(a, b) a##b
// The two-level paste expands the arguments before joining them.
#define CHECK_CONCAT(a, b) CHECK_CONCAT2(a, b)
// Declares `name` first so the Register can take its address; the braces after the macro become
// the body.
#define TEST(name)                                                                     \
    static void name();                                                                \
    static ::check::Register CHECK_CONCAT(register_, name)(#name, name);               \
    static void name()
#define CHECK(cond) \
    do { if (!(cond)) ::check::fail(__FILE__, __LINE__, #cond); } while (0)
#define CHECK_EQ(a, b) ::check::check_eq((a), (b), #a, #b, __FILE__, __LINE__)
#define CHECK_THROWS(type, expr)                                                       \
    do {                                                                               \
        bool thrown_ = false;                                                          \
        try { (void)(expr); } catch (const type&) { thrown_ = true; }                  \
        if (!thrown_) ::check::fail(__FILE__, __LINE__, "expected " #type " from " #expr); \
    } while (0)
