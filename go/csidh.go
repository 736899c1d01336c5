// Package csidh is the CSIDH key exchange from Go: a thin cgo layer over the C
// interface of the csidh library (csidh/capi.h), which it links through pkg-config.
//
// Each party makes a private key (GenerateKey), sends its public key (Public) over an
// authentic channel, and combines its private key with the other party's public key
// (SharedKey, the 32-byte key to use, or Shared, the raw shared secret). Every
// parameter set (512, 1024, 1792, 2048, 4096) and both key spaces (the box one and
// the batched one) are available; the exchanges are the library's constant-time ones.
//
// Keys and values marshal as the library's byte records (MarshalBinary) and as the
// key tool's typed texts (MarshalText: csidh512-secret-key:…). Failures are *Error
// values that wrap the C interface's Status; errors.Is(err, csidh.ErrNotSupersingular)
// and the like tell them apart.
//
// Every function and method is safe for concurrent use, on distinct values and on
// the same ones. The package installs its own random source in the library when it
// is loaded (see GenerateKey): a C caller of the same library in the same process
// draws from it too, which gives the same bytes as the library's default device.
package csidh

/*
#cgo pkg-config: csidh
#include <stdlib.h>
#include <csidh/capi.h>
#include "shim.h"
*/
import "C"

import (
	"crypto/subtle"
	"errors"
	"fmt"
	"io"
	"runtime"
	"runtime/cgo"
	"strconv"
	"sync"
	"unsafe"
)

// Set is a parameter set, named by the bit size of its prime's class: 512, 1024,
// 1792, 2048 or 4096.
type Set int

// The parameter sets.
const (
	Set512  Set = 512
	Set1024 Set = 1024
	Set1792 Set = 1792
	Set2048 Set = 2048
	Set4096 Set = 4096
)

// Sets lists every parameter set, smallest first.
func Sets() []Set { return []Set{Set512, Set1024, Set1792, Set2048, Set4096} }

func (s Set) String() string { return strconv.Itoa(int(s)) }

// KeySpace is the space a private key is drawn from: Box (every exponent within the
// set's bound) or Batched (the primes in batches, the sum of the absolute exponents
// of each batch bounded, a byte per prime in the record). BatchedV1 is the first
// batched key spaces (a nibble per prime, every exponent within -7 ... 7): such keys
// are no longer drawn, but are applied as before. All give the same kind of public
// keys and shared secrets.
type KeySpace int

// The key spaces.
const (
	Box KeySpace = iota
	Batched
	BatchedV1
)

func (k KeySpace) String() string {
	switch k {
	case Box:
		return "box"
	case Batched:
		return "batched"
	case BatchedV1:
		return "batched-v1"
	}
	return "KeySpace(" + strconv.Itoa(int(k)) + ")"
}

// DerivedKeySize is the size of the key SharedKey and DeriveKey give.
const DerivedKeySize = 32

// Status is a status code of the C interface (capi.h), other than success.
type Status int

// The statuses of the C interface.
const (
	ErrUnknownSet       Status = C.CSIDH_C_UNKNOWN_SET
	ErrNotBelowP        Status = C.CSIDH_C_NOT_BELOW_P
	ErrNotSupersingular Status = C.CSIDH_C_NOT_SUPERSINGULAR
	ErrExponentRange    Status = C.CSIDH_C_EXPONENT_RANGE
	ErrBadText          Status = C.CSIDH_C_BAD_TEXT
	ErrBadArgument      Status = C.CSIDH_C_BAD_ARGUMENT
	ErrNullPointer      Status = C.CSIDH_C_NULL_POINTER
	ErrOverlap          Status = C.CSIDH_C_OVERLAP
	ErrNoRandomDevice   Status = C.CSIDH_C_NO_RANDOM_DEVICE
	ErrRandomFailed     Status = C.CSIDH_C_RANDOM_FAILED
)

var statusText = map[Status]string{
	ErrUnknownSet:       "unknown parameter set",
	ErrNotBelowP:        "not a public key: the value is not below p",
	ErrNotSupersingular: "not a public key: the curve is not supersingular",
	ErrExponentRange:    "a private key outside its key space, which the constant-time exchange refuses",
	ErrBadText:          "not a typed text of the kind asked for",
	ErrBadArgument:      "bad argument",
	ErrNullPointer:      "null pointer",
	ErrOverlap:          "overlapping buffers",
	ErrNoRandomDevice:   "the random device cannot be opened",
	ErrRandomFailed:     "the random source failed",
}

func (s Status) Error() string {
	if t, ok := statusText[s]; ok {
		return "csidh: " + t
	}
	return "csidh: status " + strconv.Itoa(int(s))
}

// ErrWiped is the error of a method called on a private key or shared secret after
// its Wipe.
var ErrWiped = errors.New("csidh: the value has been wiped")

// Error is a failure of an operation: the operation, the C interface's status and,
// where there is one, the parser's one-line reason or the caller's reader's error.
// errors.Is matches its Status and the reader's error.
type Error struct {
	Op     string // the function or method, as "GenerateKey" or "PublicKey.UnmarshalText"
	Status Status
	Detail string // for ErrBadText: the reason, as the key tool gives it
	Err    error  // for a failing reader of GenerateKey: what it returned
}

func (e *Error) Error() string {
	msg := "csidh: " + e.Op + ": "
	if e.Detail != "" {
		msg += e.Detail
	} else {
		msg += e.Status.Error()[len("csidh: "):]
	}
	if e.Err != nil {
		msg += ": " + e.Err.Error()
	}
	return msg
}

// Unwrap gives the status, so that errors.Is(err, csidh.ErrBadText) holds.
func (e *Error) Unwrap() error { return e.Status }

// Is matches the reader's error too.
func (e *Error) Is(target error) bool { return e.Err != nil && errors.Is(e.Err, target) }

func failure(op string, status C.int) error {
	if status == C.CSIDH_C_OK {
		return nil
	}
	return &Error{Op: op, Status: Status(status)}
}

// The sizes of each set's records, from the C interface.
type sizes struct{ private, batched, public, batchedV1 int }

// recordOf is the size of a key space's record.
func (z sizes) recordOf(space KeySpace) int {
	switch space {
	case Batched:
		return z.batched
	case BatchedV1:
		return z.batchedV1
	}
	return z.private
}

var setSizes = func() map[Set]sizes {
	if s := C.csidh_go_install_source(); s != C.CSIDH_C_OK {
		panic(fmt.Sprintf("csidh: cannot install the random source: status %d", int(s)))
	}
	m := make(map[Set]sizes)
	for _, s := range Sets() {
		var priv, pub, batched, v1 C.size_t
		if C.csidh_c_sizes(C.int(s), &priv, &pub) != C.CSIDH_C_OK ||
			C.csidh_c_batched_key_bytes(C.int(s), &batched) != C.CSIDH_C_OK ||
			C.csidh_c_batched_v1_key_bytes(C.int(s), &v1) != C.CSIDH_C_OK {
			panic("csidh: the library lacks the set " + s.String())
		}
		m[s] = sizes{int(priv), int(batched), int(pub), int(v1)}
	}
	return m
}()

func sizesOf(op string, s Set) (sizes, error) {
	z, ok := setSizes[s]
	if !ok {
		return z, &Error{Op: op, Status: ErrUnknownSet}
	}
	return z, nil
}

// ptr is the C view of b's first byte (b must not be empty).
func ptr(b []byte) *C.uint8_t { return (*C.uint8_t)(unsafe.Pointer(&b[0])) }

// wipe zeroes b; the stores stay, since b is reachable until KeepAlive.
func wipe(b []byte) {
	for i := range b {
		b[i] = 0
	}
	runtime.KeepAlive(b)
}

// PrivateKey is a private key of a set and key space. It keeps its record in a
// buffer of its own, which Wipe zeroes; the garbage collector's finalizer wipes it
// too, when the key becomes unreachable. The zero PrivateKey holds no key: use it
// only to unmarshal one into.
type PrivateKey struct {
	mu    sync.RWMutex
	set   Set
	space KeySpace
	b     []byte // nil for the zero key and after Wipe
}

func newPrivateKey(set Set, space KeySpace, record []byte) *PrivateKey {
	k := &PrivateKey{set: set, space: space, b: record}
	runtime.SetFinalizer(k, (*PrivateKey).Wipe)
	return k
}

// readerCall holds a GenerateKey's reader and the first error it gave.
type readerCall struct {
	r   io.Reader
	err error
}

//export csidhGoFill
func csidhGoFill(handle C.uintptr_t, buf *C.uint8_t, n C.size_t) C.int {
	call := cgo.Handle(handle).Value().(*readerCall)
	if _, err := io.ReadFull(call.r, unsafe.Slice((*byte)(unsafe.Pointer(buf)), int(n))); err != nil {
		if call.err == nil {
			call.err = err
		}
		return 1
	}
	return 0
}

// GenerateKey returns a fresh private key of the set, drawn uniformly from the key
// space. Its random bytes come from rand, or from the system (getrandom) when rand
// is nil; the same bytes from rand give the same key. rand is read only during the
// call, from the calling goroutine, and must not keep the slices it is given. A
// reader that fails or ends gives an *Error with ErrRandomFailed and its error.
//
// The exchanges draw random points from the system; they do not change results.
func GenerateKey(rand io.Reader, set Set, space KeySpace) (*PrivateKey, error) {
	const op = "GenerateKey"
	z, err := sizesOf(op, set)
	if err != nil {
		return nil, err
	}
	n, batched := z.private, 0
	if space == Batched {
		n, batched = z.batched, 1
	} else if space == BatchedV1 {
		return nil, &Error{Op: op, Status: ErrBadArgument, Detail: "keys of the first batched key spaces are no longer drawn"}
	} else if space != Box {
		return nil, &Error{Op: op, Status: ErrBadArgument, Detail: "unknown key space " + space.String()}
	}
	record := make([]byte, n)
	var handle cgo.Handle
	var call readerCall
	if rand != nil {
		call.r = rand
		handle = cgo.NewHandle(&call)
		defer handle.Delete()
	}
	status := C.csidh_go_keygen(C.uintptr_t(handle), C.int(set), C.int(batched), ptr(record))
	if status != C.CSIDH_C_OK {
		return nil, &Error{Op: op, Status: Status(status), Err: call.err}
	}
	return newPrivateKey(set, space, record), nil
}

// ParsePrivateKey returns the private key whose record (formats.md: a 4-bit exponent
// per prime) is record, of the set and key space given. The record is copied; the
// key must lie in its key space only when it is used.
func ParsePrivateKey(set Set, space KeySpace, record []byte) (*PrivateKey, error) {
	const op = "ParsePrivateKey"
	z, err := sizesOf(op, set)
	if err != nil {
		return nil, err
	}
	if space != Box && space != Batched && space != BatchedV1 {
		return nil, &Error{Op: op, Status: ErrBadArgument, Detail: "unknown key space " + space.String()}
	}
	n := z.recordOf(space)
	if len(record) != n {
		return nil, &Error{Op: op, Status: ErrBadArgument,
			Detail: fmt.Sprintf("%d bytes, but a %s key of the %s set has %d", len(record), space, set, n)}
	}
	return newPrivateKey(set, space, append([]byte(nil), record...)), nil
}

// Set is the key's parameter set.
func (k *PrivateKey) Set() Set { return k.set }

// KeySpace is the key's key space.
func (k *PrivateKey) KeySpace() KeySpace { return k.space }

// String names the key's set and key space, never its value.
func (k *PrivateKey) String() string {
	return "csidh" + k.set.String() + " " + k.space.String() + " private key"
}

// Wipe zeroes the key's record; every later use of the key fails with ErrWiped.
func (k *PrivateKey) Wipe() {
	k.mu.Lock()
	defer k.mu.Unlock()
	wipe(k.b)
	k.b = nil
}

// use runs f on the key's record under the read lock, or fails with ErrWiped.
func (k *PrivateKey) use(f func(record []byte) error) error {
	k.mu.RLock()
	defer k.mu.RUnlock()
	if k.b == nil {
		return ErrWiped
	}
	return f(k.b)
}

// Public returns the key's public key, by the constant-time exchange of its key
// space from the starting curve.
func (k *PrivateKey) Public() (*PublicKey, error) {
	pub := make([]byte, setSizes[k.set].public)
	err := k.use(func(record []byte) error {
		switch k.space {
		case Batched:
			return failure("PrivateKey.Public", C.csidh_c_public_batched(C.int(k.set), 0, ptr(pub), ptr(record)))
		case BatchedV1:
			return failure("PrivateKey.Public", C.csidh_c_public_batched_v1(C.int(k.set), 0, ptr(pub), ptr(record)))
		}
		return failure("PrivateKey.Public", C.csidh_c_public(C.int(k.set), 0, ptr(pub), ptr(record)))
	})
	if err != nil {
		return nil, err
	}
	return &PublicKey{set: k.set, b: pub}, nil
}

// Shared returns the shared secret of the key and the other party's public key,
// which is validated first (ErrNotSupersingular if it fails), by the constant-time
// exchange. Use the derived key (SharedKey, DeriveKey) as a key, not the secret.
func (k *PrivateKey) Shared(other *PublicKey) (*SharedSecret, error) {
	const op = "PrivateKey.Shared"
	if other == nil || other.b == nil {
		return nil, &Error{Op: op, Status: ErrNullPointer}
	}
	if other.set != k.set {
		return nil, &Error{Op: op, Status: ErrBadArgument,
			Detail: "a public key of the " + other.set.String() + " set, but the private key is of the " +
				k.set.String() + " set"}
	}
	secret := make([]byte, len(other.b))
	err := k.use(func(record []byte) error {
		switch k.space {
		case Batched:
			return failure(op, C.csidh_c_shared_batched(C.int(k.set), 0, ptr(secret), ptr(record), ptr(other.b)))
		case BatchedV1:
			return failure(op, C.csidh_c_shared_batched_v1(C.int(k.set), 0, ptr(secret), ptr(record), ptr(other.b)))
		}
		return failure(op, C.csidh_c_shared(C.int(k.set), 0, ptr(secret), ptr(record), ptr(other.b)))
	})
	if err != nil {
		return nil, err
	}
	return newSharedSecret(k.set, secret), nil
}

// SharedKey returns the 32-byte key derived from the shared secret of the key and
// the other party's public key, the set and both public keys: what the key tool's
// shared command prints, and the same for both parties.
func (k *PrivateKey) SharedKey(other *PublicKey) ([]byte, error) {
	secret, err := k.Shared(other)
	if err != nil {
		return nil, err
	}
	defer secret.Wipe()
	own, err := k.Public()
	if err != nil {
		return nil, err
	}
	return DeriveKey(secret, own, other)
}

// Equal reports whether both keys are of the same set and key space with the same
// record, in time independent of the records' bytes.
func (k *PrivateKey) Equal(other *PrivateKey) bool {
	if k == other {
		return true
	}
	var a, b []byte
	_ = k.use(func(r []byte) error { a = append(a, r...); return nil })
	_ = other.use(func(r []byte) error { b = append(b, r...); return nil })
	defer wipe(a)
	defer wipe(b)
	return k.set == other.set && k.space == other.space && a != nil && b != nil && subtle.ConstantTimeCompare(a, b) == 1
}

// Bytes returns a copy of the key's record, the caller's to wipe.
func (k *PrivateKey) Bytes() ([]byte, error) {
	var out []byte
	err := k.use(func(r []byte) error { out = append([]byte(nil), r...); return nil })
	return out, err
}

// MarshalBinary gives the key space (0 box, 1 batched, 2 batched-v1), the set as two bytes, most
// significant first, and the record: the record alone does not tell its set (the
// 2048 and 4096 sets' box keys both have 81 bytes) or its key space. The bytes are
// the caller's to wipe.
func (k *PrivateKey) MarshalBinary() ([]byte, error) {
	var out []byte
	err := k.use(func(r []byte) error {
		out = append([]byte{byte(k.space), byte(k.set >> 8), byte(k.set)}, r...)
		return nil
	})
	return out, err
}

// UnmarshalBinary reads what MarshalBinary writes into the key, which must not be in
// use by other goroutines.
func (k *PrivateKey) UnmarshalBinary(data []byte) error {
	if len(data) < 3 {
		return &Error{Op: "PrivateKey.UnmarshalBinary", Status: ErrBadArgument,
			Detail: "fewer than 3 bytes, the key space and the set"}
	}
	parsed, err := ParsePrivateKey(Set(int(data[1])<<8|int(data[2])), KeySpace(data[0]), data[3:])
	if err != nil {
		var e *Error
		if errors.As(err, &e) {
			e.Op = "PrivateKey.UnmarshalBinary"
		}
		return err
	}
	k.adopt(parsed)
	return nil
}

// adopt moves parsed's record into k, wiping what k held.
func (k *PrivateKey) adopt(parsed *PrivateKey) {
	k.mu.Lock()
	defer k.mu.Unlock()
	wipe(k.b)
	if k.b == nil {
		runtime.SetFinalizer(k, (*PrivateKey).Wipe)
	}
	k.set, k.space, k.b = parsed.set, parsed.space, parsed.b
	runtime.SetFinalizer(parsed, nil)
	parsed.b = nil
}

// MarshalText gives the key's typed text, csidh512-secret-key:… or
// csidh512-batched-secret-key:…, the key tool's key file without its line feed.
// The text is the caller's to wipe.
func (k *PrivateKey) MarshalText() ([]byte, error) {
	kind := C.CSIDH_C_SECRET_KEY
	if k.space == Batched {
		kind = C.CSIDH_C_BATCHED_SECRET_KEY
	} else if k.space == BatchedV1 {
		kind = C.CSIDH_C_BATCHED_SECRET_KEY_V1
	}
	var out []byte
	err := k.use(func(r []byte) error {
		var e error
		out, e = formatText("PrivateKey.MarshalText", kind, k.set, r)
		return e
	})
	return out, err
}

// UnmarshalText reads a private key of either key space from its typed text (or,
// for the 512, 1024 and 1792 sets' box keys, its bare digits), white space around
// it allowed, into the key, which must not be in use by other goroutines. A text
// that is not one gives ErrBadText, with the key tool's reason as the Detail.
func (k *PrivateKey) UnmarshalText(text []byte) error {
	kinds := 1<<C.CSIDH_C_SECRET_KEY | 1<<C.CSIDH_C_BATCHED_SECRET_KEY | 1<<C.CSIDH_C_BATCHED_SECRET_KEY_V1
	kind, set, record, err := parseText("PrivateKey.UnmarshalText", kinds, text)
	if err != nil {
		return err
	}
	space := Box
	if kind == C.CSIDH_C_BATCHED_SECRET_KEY {
		space = Batched
	} else if kind == C.CSIDH_C_BATCHED_SECRET_KEY_V1 {
		space = BatchedV1
	}
	n := setSizes[set].recordOf(space)
	defer wipe(record)
	k.adopt(newPrivateKey(set, space, append([]byte(nil), record[:n]...)))
	return nil
}

// PublicKey is a public key: the curve coefficient A below p, of a set. Its methods
// do not change it.
type PublicKey struct {
	set Set
	b   []byte
}

// Set is the key's parameter set.
func (p *PublicKey) Set() Set { return p.set }

// setOfElement is the set whose public keys and shared secrets have n bytes.
func setOfElement(op string, n int) (Set, error) {
	for s, z := range setSizes {
		if z.public == n {
			return s, nil
		}
	}
	return 0, &Error{Op: op, Status: ErrUnknownSet,
		Detail: fmt.Sprintf("%d bytes, but a public key or shared secret has 64, 128, 224, 256 or 512", n)}
}

// element reads a public key or shared secret's bytes (its set known from their
// number), which must be below p.
func element(op string, data []byte) (Set, []byte, error) {
	set, err := setOfElement(op, len(data))
	if err != nil {
		return 0, nil, err
	}
	if err := failure(op, C.csidh_c_below_p(C.int(set), ptr(data))); err != nil {
		return 0, nil, err
	}
	return set, append([]byte(nil), data...), nil
}

// Validate reports whether the key's curve is supersingular (nil) or not
// (ErrNotSupersingular). Shared validates the other party's key itself.
func (p *PublicKey) Validate() error {
	return failure("PublicKey.Validate", C.csidh_c_validate(C.int(p.set), ptr(p.b)))
}

// Equal reports whether both are the same key of the same set.
func (p *PublicKey) Equal(other *PublicKey) bool {
	return p.set == other.set && subtle.ConstantTimeCompare(p.b, other.b) == 1
}

// String is the key's typed text.
func (p *PublicKey) String() string {
	t, err := p.MarshalText()
	if err != nil {
		return "csidh: invalid public key"
	}
	return string(t)
}

// MarshalBinary gives the value of A, most significant byte first, in the set's
// size (64 bytes for 512, … 512 bytes for 4096), which tells the set.
func (p *PublicKey) MarshalBinary() ([]byte, error) { return append([]byte(nil), p.b...), nil }

// UnmarshalBinary reads what MarshalBinary writes; the value must be below p
// (ErrNotBelowP otherwise). It is not validated: Validate or Shared does that.
func (p *PublicKey) UnmarshalBinary(data []byte) error {
	set, b, err := element("PublicKey.UnmarshalBinary", data)
	if err != nil {
		return err
	}
	p.set, p.b = set, b
	return nil
}

// MarshalText gives the key's typed text, csidh512-public-key:….
func (p *PublicKey) MarshalText() ([]byte, error) {
	return formatText("PublicKey.MarshalText", C.CSIDH_C_PUBLIC_KEY, p.set, p.b)
}

// UnmarshalText reads a public key from its typed text (or, in the 512, 1024 and
// 1792 sets, its bare digits), as the key tool reads a .pub file.
func (p *PublicKey) UnmarshalText(text []byte) error {
	_, set, b, err := parseText("PublicKey.UnmarshalText", 1<<C.CSIDH_C_PUBLIC_KEY, text)
	if err != nil {
		return err
	}
	p.set, p.b = set, append([]byte(nil), b[:setSizes[set].public]...)
	return nil
}

// SharedSecret is the shared secret of an exchange: a curve coefficient, not a
// uniform bit string; DeriveKey turns it into a key. It keeps its bytes in a buffer
// of its own, which Wipe zeroes (and the finalizer, once it is unreachable).
type SharedSecret struct {
	mu  sync.RWMutex
	set Set
	b   []byte
}

func newSharedSecret(set Set, b []byte) *SharedSecret {
	s := &SharedSecret{set: set, b: b}
	runtime.SetFinalizer(s, (*SharedSecret).Wipe)
	return s
}

// Set is the secret's parameter set.
func (s *SharedSecret) Set() Set { return s.set }

// Wipe zeroes the secret; every later use fails with ErrWiped.
func (s *SharedSecret) Wipe() {
	s.mu.Lock()
	defer s.mu.Unlock()
	wipe(s.b)
	s.b = nil
}

func (s *SharedSecret) use(f func(b []byte) error) error {
	s.mu.RLock()
	defer s.mu.RUnlock()
	if s.b == nil {
		return ErrWiped
	}
	return f(s.b)
}

// Equal reports whether both are the same secret, in time independent of their bytes.
func (s *SharedSecret) Equal(other *SharedSecret) bool {
	equal := false
	_ = s.use(func(a []byte) error {
		if s == other {
			equal = true
			return nil
		}
		return other.use(func(b []byte) error {
			equal = s.set == other.set && subtle.ConstantTimeCompare(a, b) == 1
			return nil
		})
	})
	return equal
}

// MarshalBinary gives the secret's bytes as a public key's, the caller's to wipe.
func (s *SharedSecret) MarshalBinary() ([]byte, error) {
	var out []byte
	err := s.use(func(b []byte) error { out = append([]byte(nil), b...); return nil })
	return out, err
}

// UnmarshalBinary reads what MarshalBinary writes (below p, its set from its size)
// into the secret, which must not be in use by other goroutines.
func (s *SharedSecret) UnmarshalBinary(data []byte) error {
	set, b, err := element("SharedSecret.UnmarshalBinary", data)
	if err != nil {
		return err
	}
	s.adopt(set, b)
	return nil
}

func (s *SharedSecret) adopt(set Set, b []byte) {
	s.mu.Lock()
	defer s.mu.Unlock()
	wipe(s.b)
	if s.b == nil {
		runtime.SetFinalizer(s, (*SharedSecret).Wipe)
	}
	s.set, s.b = set, b
}

// MarshalText gives the typed text csidh512-shared-secret:…, the key tool's
// shared --raw; the caller's to wipe.
func (s *SharedSecret) MarshalText() ([]byte, error) {
	var out []byte
	err := s.use(func(b []byte) error {
		var e error
		out, e = formatText("SharedSecret.MarshalText", C.CSIDH_C_SHARED_SECRET, s.set, b)
		return e
	})
	return out, err
}

// UnmarshalText reads a shared secret's typed text (or bare digits) into the secret,
// which must not be in use by other goroutines.
func (s *SharedSecret) UnmarshalText(text []byte) error {
	_, set, b, err := parseText("SharedSecret.UnmarshalText", 1<<C.CSIDH_C_SHARED_SECRET, text)
	if err != nil {
		return err
	}
	defer wipe(b)
	s.adopt(set, append([]byte(nil), b[:setSizes[set].public]...))
	return nil
}

// DeriveKey returns the 32-byte key derived from the secret and both parties' public
// keys, in either order: SHAKE256 of a label, the set, the public keys in increasing
// order and the secret (formats.md). All three must be of one set.
func DeriveKey(secret *SharedSecret, publicA, publicB *PublicKey) ([]byte, error) {
	const op = "DeriveKey"
	if secret == nil || publicA == nil || publicB == nil || publicA.b == nil || publicB.b == nil {
		return nil, &Error{Op: op, Status: ErrNullPointer}
	}
	if publicA.set != secret.set || publicB.set != secret.set {
		return nil, &Error{Op: op, Status: ErrBadArgument, Detail: "values of different sets"}
	}
	key := make([]byte, DerivedKeySize)
	err := secret.use(func(b []byte) error {
		return failure(op, C.csidh_c_derive_key(C.int(secret.set), ptr(key), ptr(b), ptr(publicA.b), ptr(publicB.b)))
	})
	if err != nil {
		return nil, err
	}
	return key, nil
}

// formatText is the typed text of a value of the kind and set with bytes b.
func formatText(op string, kind int, set Set, b []byte) ([]byte, error) {
	line := make([]byte, 2*len(b)+64)
	var n C.size_t
	status := C.csidh_c_format_text((*C.char)(unsafe.Pointer(&line[0])), C.size_t(len(line)), &n, C.int(kind),
		C.int(set), ptr(b))
	if status != C.CSIDH_C_OK {
		wipe(line)
		return nil, failure(op, status)
	}
	out := append([]byte(nil), line[:n]...)
	wipe(line)
	return out, nil
}

// largestValue is the size of the largest record any text may hold.
var largestValue = func() int {
	n := 0
	for _, z := range setSizes {
		for _, m := range []int{z.private, z.batched, z.public, z.batchedV1} {
			if m > n {
				n = m
			}
		}
	}
	return n
}()

// parseText reads one typed text of the kinds in the mask, of any set: the kind, the
// set and a buffer whose first bytes are the value (the caller's to wipe).
func parseText(op string, kinds int, text []byte) (int, Set, []byte, error) {
	var kind, set C.int
	out := make([]byte, largestValue)
	message := make([]byte, 200)
	in := text
	if len(in) == 0 {
		in = []byte{0} // a pointer to pass; n is still 0
	}
	status := C.csidh_c_parse_text(&kind, &set, ptr(out), C.size_t(len(out)),
		(*C.char)(unsafe.Pointer(&message[0])), C.size_t(len(message)), C.uint(kinds), 0,
		(*C.char)(unsafe.Pointer(&in[0])), C.size_t(len(text)))
	if status != C.CSIDH_C_OK {
		e := &Error{Op: op, Status: Status(status)}
		if n := indexZero(message); n > 0 {
			e.Detail = string(message[:n])
		}
		return 0, 0, nil, e
	}
	return int(kind), Set(set), out, nil
}

func indexZero(b []byte) int {
	for i, c := range b {
		if c == 0 {
			return i
		}
	}
	return len(b)
}
