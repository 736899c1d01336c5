// Preloaded into a program (LD_PRELOAD) to make its random device fail:
// CSIDH_URANDOM_FAILURE=open makes opening /dev/urandom fail (ENOENT), =read makes
// every read of it return end of file, =constant:XX makes every read succeed with
// every byte XX (two hexadecimal digits): a device that gives nothing usable. Other
// files are left alone.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

int device = -1;

bool failing(char const *what)
{
    char const *f = std::getenv("CSIDH_URANDOM_FAILURE");
    return f && std::strcmp(f, what) == 0;
}

} // namespace

extern "C" int open(char const *path, int flags, ...)
{
    using open_fn = int (*)(char const *, int, ...);
    static auto const real_open = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    bool const is_device = std::strcmp(path, "/dev/urandom") == 0;
    if (is_device && failing("open")) {
        errno = ENOENT;
        return -1;
    }
    int const fd = real_open(path, flags, mode);
    if (is_device)
        device = fd;
    return fd;
}

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    using read_fn = ssize_t (*)(int, void *, size_t);
    static auto const real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    if (fd >= 0 && fd == device && failing("read"))
        return 0;
    char const *f = std::getenv("CSIDH_URANDOM_FAILURE");
    if (fd >= 0 && fd == device && f && std::strncmp(f, "constant:", 9) == 0) {
        std::memset(buf, static_cast<int>(std::strtoul(f + 9, nullptr, 16)), n);
        return static_cast<ssize_t>(n);
    }
    return real_read(fd, buf, n);
}
