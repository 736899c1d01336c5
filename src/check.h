// Checks of internal preconditions that stay on in every build type.
//
// CHECK(expr) always evaluates expr. When it is false, the report names the
// expression text, the source file without directory or extension, the line of
// the check and the enclosing function on standard error, and the process aborts.
// Unlike assert(), it does not depend on NDEBUG.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

[[noreturn]] inline void check_failed(char const *expr, char const *file, int line, char const *func)
{
    char const *slash = std::strrchr(file, '/');
    char const *name = slash ? slash + 1 : file;
    char const *dot = std::strrchr(name, '.');
    int const len = static_cast<int>(dot ? dot - name : static_cast<std::ptrdiff_t>(std::strlen(name)));
    std::fprintf(stderr, "csidh: %.*s:%d: %s: Assertion `%s' failed.\n", len, name, line, func, expr);
    std::abort();
}

#define CHECK(expr) ((expr) ? static_cast<void>(0) : check_failed(#expr, __FILE__, __LINE__, __func__))
