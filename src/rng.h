// The process-wide source of random bytes: the system random device.
#pragma once

#include <cstdint>

namespace csidh {

// Fills x[0 … len) with bytes read from "/dev/urandom". The first call opens the
// device (also for len = 0) and keeps it open for the life of the process; short
// reads are continued. Never returns on failure: exits with status 1 when the
// device cannot be opened, 2 when a read fails or returns no data, printing nothing.
void randombytes(void *x, uint64_t len);

} // namespace csidh
