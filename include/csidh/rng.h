// The library's source of random bytes: the system random device, or a source the
// caller installs. Key generation, validation and both exchanges draw from it.
//
// Threads: randombytes may be called from any number of threads at once, the first
// calls included; with the device they share one descriptor. Everything else in the
// library keeps its state in the caller's records, so calls on distinct records may
// run concurrently, and calls that share a record must not while one of them writes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

namespace csidh {

// A source of random bytes that the caller supplies: fill(context, buf, len) writes
// len bytes to buf and returns true, or returns false when it cannot (the operation
// drawing then fails with status::random_source_failed). The library calls fill from
// every thread that draws, concurrently when threads run exchanges at once: it must
// be safe for that (a deterministic source shared by threads gives a sequence that
// depends on their interleaving; give each thread its own context if that matters).
struct random_source {
    bool (*fill)(void *context, void *buf, std::size_t len);
    void *context;
};

// Makes *source the source of every later draw, in every thread; nullptr restores
// the system device. The record stays the caller's and must outlive every draw that
// may use it: a draw already under way in another thread may still read the source
// this call replaces. Safe to call while other threads draw (one atomic store);
// an operation under way during the change may take bytes from both sources.
void set_random_source(random_source const *source);

// Fills x[0 … len) from the installed source, or from "/dev/urandom": the first draw
// from the device opens it (also for len = 0) and keeps it open for the life of the
// process; short reads are continued. On failure x[0 … len) is zero and the result
// is no_random_device (the device cannot be opened; a later call tries again) or
// random_source_failed (a read failed or gave no data, or the caller's fill failed).
// Thread-safe without a lock: threads whose first calls race may each open the
// device, but only one descriptor is kept; the others are closed at once.
[[nodiscard]] status randombytes(void *x, uint64_t len);

} // namespace csidh
