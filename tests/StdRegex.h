#pragma once
// <regex> for the tests. g++ 12 reports an uninitialised std::function inside
// the library's own regex automaton once the sanitizers are on; the report is
// about the library's code, so it is silenced for that header alone.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#pragma GCC diagnostic pop
