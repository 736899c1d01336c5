// The process-wide source of random bytes: the system random device.
//
// Threads: randombytes may be called from any number of threads at once, the first
// calls included; they share one descriptor. Everything else in the library keeps
// its state in the caller's records, so calls on distinct records may run
// concurrently, and calls that share a record must not while one of them writes it.
#pragma once

#include <cstdint>

namespace csidh {

// Fills x[0 … len) with bytes read from "/dev/urandom". The first call opens the
// device (also for len = 0) and keeps it open for the life of the process; short
// reads are continued. Never returns on failure: exits with status 1 when the
// device cannot be opened, 2 when a read fails or returns no data, printing nothing.
// Thread-safe without a lock: threads whose first calls race may each open the
// device, but only one descriptor is kept; the others are closed at once.
void randombytes(void *x, uint64_t len);

} // namespace csidh
