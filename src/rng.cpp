#include "rng.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace csidh {

namespace {

// The descriptor of the random device, −1 until the first call opens it.
int fd = -1;

} // namespace

void randombytes(void *x, uint64_t len)
{
    if (fd < 0) {
        fd = open("/dev/urandom", O_RDONLY);
        if (fd < 0)
            exit(1);
    }
    auto *dst = static_cast<unsigned char *>(x);
    uint64_t done = 0;
    while (done < len) {
        ssize_t const n = read(fd, dst + done, len - done);
        if (n <= 0)
            exit(2);
        done += static_cast<uint64_t>(n);
    }
}

} // namespace csidh
