package csidh_test

import (
	"bytes"
	"errors"
	"fmt"

	"example.com/csidh"
)

// Two parties, each with a private key, exchange public keys over an authentic
// channel and arrive at the same key.
func Example() {
	alice, err := csidh.GenerateKey(nil, csidh.Set512, csidh.Box)
	if err != nil {
		panic(err)
	}
	defer alice.Wipe()
	bob, err := csidh.GenerateKey(nil, csidh.Set512, csidh.Box)
	if err != nil {
		panic(err)
	}
	defer bob.Wipe()

	alicePublic, err := alice.Public() // Alice sends this to Bob
	if err != nil {
		panic(err)
	}
	bobPublic, err := bob.Public() // Bob sends this to Alice
	if err != nil {
		panic(err)
	}

	aliceKey, err := alice.SharedKey(bobPublic)
	if err != nil {
		panic(err)
	}
	bobKey, err := bob.SharedKey(alicePublic)
	if err != nil {
		panic(err)
	}
	fmt.Println(len(aliceKey), bytes.Equal(aliceKey, bobKey))
	// Output: 32 true
}

// A key of the batched key space of a post-quantum set, written as the key tool's
// key file and read back.
func ExampleGenerateKey() {
	key, err := csidh.GenerateKey(nil, csidh.Set2048, csidh.Batched)
	if err != nil {
		panic(err)
	}
	defer key.Wipe()
	text, err := key.MarshalText()
	if err != nil {
		panic(err)
	}
	var again csidh.PrivateKey
	if err := again.UnmarshalText(text); err != nil {
		panic(err)
	}
	defer again.Wipe()
	fmt.Println(string(text[:len("csidh2048-batched-secret-key:")]), len(text), again.Equal(key))
	// Output: csidh2048-batched-secret-key: 491 true
}

// A text that is not a public key is refused with the key tool's reason, and the
// error matches the C interface's status.
func ExamplePublicKey_UnmarshalText() {
	var pub csidh.PublicKey
	err := pub.UnmarshalText([]byte("csidh512-shared-secret:" + string(bytes.Repeat([]byte("0"), 128))))
	fmt.Println(errors.Is(err, csidh.ErrBadText))
	fmt.Println(err)
	// Output:
	// true
	// csidh: PublicKey.UnmarshalText: a csidh512-shared-secret, where a public key of any set is expected
}
