#include "rng.h"

#include "csidh_internal.h"

#include <atomic>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace csidh {

namespace {

// The caller's source, or null for the device.
std::atomic<random_source const *> installed{nullptr};

// The descriptor of the random device, −1 until a first call publishes one.
std::atomic<int> device{-1};

// The shared descriptor, opening the device if no call has published one yet; −1
// when it cannot be opened. Of threads that race here, the one whose
// compare-and-swap lands first publishes its descriptor; every other closes its own
// and uses the published one, so no descriptor leaks and all reads go to one.
int device_fd()
{
    int fd = device.load(std::memory_order_acquire);
    if (fd >= 0)
        return fd;
    int const mine = open("/dev/urandom", O_RDONLY);
    if (mine < 0)
        return -1;
    if (device.compare_exchange_strong(fd, mine, std::memory_order_acq_rel, std::memory_order_acquire))
        return mine;
    close(mine); // fd now holds the winner's descriptor
    return fd;
}

status from_device(unsigned char *dst, uint64_t len)
{
    int const fd = device_fd();
    if (fd < 0)
        return status::no_random_device;
    uint64_t done = 0;
    while (done < len) {
        ssize_t const n = read(fd, dst + done, len - done);
        if (n <= 0)
            return status::random_source_failed;
        done += static_cast<uint64_t>(n);
    }
    return status::ok;
}

} // namespace

status device_randombytes(void *x, uint64_t len)
{
    auto *dst = static_cast<unsigned char *>(x);
    status const s = from_device(dst, len);
    if (!s && len > 0)
        std::memset(dst, 0, len);
    return s;
}

void set_random_source(random_source const *source)
{
    installed.store(source, std::memory_order_release);
}

status randombytes(void *x, uint64_t len)
{
    auto *dst = static_cast<unsigned char *>(x);
    random_source const *source = installed.load(std::memory_order_acquire);
    status const s = source ? (source->fill(source->context, dst, len) ? status::ok : status::random_source_failed)
                            : from_device(dst, len);
    // A failed draw leaves no partial bytes that a careless caller might use.
    if (!s && len > 0)
        std::memset(dst, 0, len);
    return s;
}

} // namespace csidh
