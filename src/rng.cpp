#include "rng.h"

#include <atomic>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace csidh {

namespace {

// The descriptor of the random device, −1 until a first call publishes one.
std::atomic<int> device{-1};

// The shared descriptor, opening the device if no call has published one yet. Of
// threads that race here, the one whose compare-and-swap lands first publishes its
// descriptor; every other closes its own and uses the published one, so no
// descriptor leaks and all reads go to one.
int device_fd()
{
    int fd = device.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    int const mine = open("/dev/urandom", O_RDONLY);
    if (mine < 0)
        exit(1);
    if (device.compare_exchange_strong(fd, mine, std::memory_order_acq_rel, std::memory_order_acquire))
        return mine;
    close(mine); // fd now holds the winner's descriptor
    return fd;
}

} // namespace

void randombytes(void *x, uint64_t len)
{
    int const fd = device_fd();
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
