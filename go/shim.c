#include "shim.h"

#include <errno.h>
#include <sys/random.h>

#include <csidh/capi.h>

#include "_cgo_export.h"

// The reader of the key generation under way in this thread, 0 when there is none.
// The library draws in the thread that called it, so a thread-local handle routes
// every draw of a call to that call's reader, whatever other threads do at once.
static _Thread_local uintptr_t current_reader;

static int fill(void *context, uint8_t *buf, size_t len)
{
    (void)context;
    if (current_reader != 0)
        return csidhGoFill(current_reader, buf, len);
    while (len > 0) {
        ssize_t const k = getrandom(buf, len, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return 1;
        buf += k;
        len -= (size_t)k;
    }
    return 0;
}

static struct csidh_c_random const source = {fill, NULL};

int csidh_go_install_source(void)
{
    return csidh_c_set_random(&source);
}

int csidh_go_keygen(uintptr_t reader, int set, int batched, uint8_t *priv)
{
    current_reader = reader;
    int const status = batched ? csidh_c_keygen_batched(set, priv) : csidh_c_keygen(set, priv);
    current_reader = 0;
    return status;
}
