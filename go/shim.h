// The package's C side: the random source it installs in the library, and key
// generation with a caller's reader. Declarations only; shim.c defines them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Installs the package's random source as the library's, once per process: a draw
// goes to the Go reader of the key generation under way in the calling thread, and
// to getrandom(2) when there is none. Returns the status of csidh_c_set_random.
int csidh_go_install_source(void);

// priv = a fresh private key of the set (batched: of its batched key space), drawn
// from the Go reader whose handle is reader (0: getrandom), as csidh_c_keygen.
int csidh_go_keygen(uintptr_t reader, int set, int batched, uint8_t *priv);
