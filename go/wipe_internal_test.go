package csidh

import "testing"

func TestWipeZeroesTheBuffersThatHeldSecrets(t *testing.T) {
	key, err := GenerateKey(nil, Set1024, Box)
	if err != nil {
		t.Fatal(err)
	}
	public, err := key.Public()
	if err != nil {
		t.Fatal(err)
	}
	secret, err := key.Shared(public)
	if err != nil {
		t.Fatal(err)
	}
	held := [][]byte{key.b, secret.b}
	key.Wipe()
	secret.Wipe()
	for i, b := range held {
		for _, c := range b {
			if c != 0 {
				t.Fatalf("buffer %d not wiped: %x", i, b)
			}
		}
	}
}
