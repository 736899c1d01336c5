package csidh_test

import (
	"bufio"
	"bytes"
	"crypto/sha256"
	"encoding/binary"
	"encoding/hex"
	"errors"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"sync"
	"testing"

	"example.com/csidh"
)

// The known-answer vectors: records of "name = value" lines between blank lines.
func vectors(t *testing.T) []map[string]string {
	path := os.Getenv("CSIDH_KAT")
	if path == "" {
		path = filepath.Join("..", "tests", "vectors", "kat.txt")
	}
	f, err := os.Open(path)
	if err != nil {
		t.Fatal(err)
	}
	defer f.Close()
	var found []map[string]string
	record := map[string]string{}
	scanner := bufio.NewScanner(f)
	for scanner.Scan() {
		line := scanner.Text()
		switch {
		case strings.HasPrefix(line, "#"):
		case line == "":
			if len(record) > 0 {
				found = append(found, record)
			}
			record = map[string]string{}
		default:
			name, value, ok := strings.Cut(line, " = ")
			if !ok {
				t.Fatalf("%s: a line that is not name = value: %q", path, line)
			}
			record[name] = value
		}
	}
	if len(record) > 0 {
		found = append(found, record)
	}
	return found
}

func TestKnownAnswersInEverySetAndKeySpace(t *testing.T) {
	covered := map[string]bool{}
	for _, r := range vectors(t) {
		r := r
		covered[r["set"]+"/"+r["space"]] = true
		t.Run(r["set"]+"/"+r["space"]+"/"+r["vector"], func(t *testing.T) {
			t.Parallel()
			if testing.Short() && r["set"] == "4096" {
				t.Skip("the 4096 set in -short")
			}
			var key csidh.PrivateKey
			if err := key.UnmarshalText([]byte(r["secret-key"])); err != nil {
				t.Fatal(err)
			}
			if key.Set().String() != r["set"] || key.KeySpace().String() != r["space"] {
				t.Fatalf("read as %v, %v", key.Set(), key.KeySpace())
			}
			public, err := key.Public()
			if err != nil {
				t.Fatal(err)
			}
			if public.String() != r["public-key"] {
				t.Errorf("public key %s", public)
			}
			var other csidh.PublicKey
			if err := other.UnmarshalText([]byte(r["other-public-key"])); err != nil {
				t.Fatal(err)
			}
			secret, err := key.Shared(&other)
			if err != nil {
				t.Fatal(err)
			}
			if text, _ := secret.MarshalText(); string(text) != r["shared-secret"] {
				t.Errorf("shared secret %s", text)
			}
			derived, err := csidh.DeriveKey(secret, &other, public) // either order
			if err != nil || hex.EncodeToString(derived) != r["derived-key"] {
				t.Errorf("derived key %x, %v", derived, err)
			}

			// Every value through its binary form and back.
			keyBytes, _ := key.MarshalBinary()
			var key2 csidh.PrivateKey
			if err := key2.UnmarshalBinary(keyBytes); err != nil || !key2.Equal(&key) {
				t.Errorf("private key through MarshalBinary: %v", err)
			}
			pubBytes, _ := public.MarshalBinary()
			var public2 csidh.PublicKey
			if err := public2.UnmarshalBinary(pubBytes); err != nil || !public2.Equal(public) {
				t.Errorf("public key through MarshalBinary: %v", err)
			}
			secretBytes, _ := secret.MarshalBinary()
			var secret2 csidh.SharedSecret
			if err := secret2.UnmarshalBinary(secretBytes); err != nil || !secret2.Equal(secret) {
				t.Errorf("shared secret through MarshalBinary: %v", err)
			}
		})
	}
	for _, s := range csidh.Sets() {
		for _, space := range []csidh.KeySpace{csidh.Box, csidh.Batched, csidh.BatchedV1} {
			if !covered[s.String()+"/"+space.String()] {
				t.Errorf("no vector for %v/%v", s, space)
			}
		}
	}
}

// keytool runs the key tool in dir and returns its standard output.
func keytool(t *testing.T, tool, dir string, args ...string) string {
	t.Helper()
	cmd := exec.Command(tool, args...)
	cmd.Dir = dir
	var stderr bytes.Buffer
	cmd.Stderr = &stderr
	out, err := cmd.Output()
	if err != nil {
		t.Fatalf("csidh-keytool %s: %v: %s", strings.Join(args, " "), err, stderr.String())
	}
	return strings.TrimSpace(string(out))
}

func TestTwoPartyExchangeAgreesWithTheKeyTool(t *testing.T) {
	tool := os.Getenv("CSIDH_KEYTOOL")
	if tool == "" {
		var err error
		if tool, err = exec.LookPath("csidh-keytool"); err != nil {
			t.Skip("no csidh-keytool: set CSIDH_KEYTOOL or put it on PATH")
		}
	}
	cases := []struct {
		set        csidh.Set
		alice, bob csidh.KeySpace
	}{
		{csidh.Set512, csidh.Box, csidh.Box},
		{csidh.Set512, csidh.Batched, csidh.Box},
		{csidh.Set1024, csidh.Box, csidh.Batched},
		{csidh.Set2048, csidh.Batched, csidh.Box},
	}
	for _, c := range cases {
		c := c
		t.Run(c.set.String()+"/"+c.alice.String()+"-"+c.bob.String(), func(t *testing.T) {
			t.Parallel()
			dir := t.TempDir()
			// Alice in Go, Bob with the key tool; each reads the other's public key file.
			alice, err := csidh.GenerateKey(nil, c.set, c.alice)
			if err != nil {
				t.Fatal(err)
			}
			alicePublic, err := alice.Public()
			if err != nil {
				t.Fatal(err)
			}
			aliceText, _ := alicePublic.MarshalText()
			if err := os.WriteFile(filepath.Join(dir, "alice.pub"), append(aliceText, '\n'), 0o644); err != nil {
				t.Fatal(err)
			}
			keytool(t, tool, dir, "keygen", "--set", c.set.String(), "--keyspace", c.bob.String(), "-o", "bob.key")
			var bobPublic csidh.PublicKey
			if err := bobPublic.UnmarshalText([]byte(keytool(t, tool, dir, "public", "bob.key") + "\n")); err != nil {
				t.Fatal(err)
			}
			aliceKey, err := alice.SharedKey(&bobPublic)
			if err != nil {
				t.Fatal(err)
			}
			if bobKey := keytool(t, tool, dir, "shared", "bob.key", "alice.pub"); bobKey != hex.EncodeToString(aliceKey) {
				t.Fatalf("Go's derived key %x, the key tool's %s", aliceKey, bobKey)
			}

			// Alice's key as a key file: the key tool derives her public key from it.
			keyText, _ := alice.MarshalText()
			if err := os.WriteFile(filepath.Join(dir, "alice.key"), keyText, 0o600); err != nil {
				t.Fatal(err)
			}
			if got := keytool(t, tool, dir, "public", "alice.key"); got != string(aliceText) {
				t.Fatalf("the key tool's public key of Go's key %s, Go's %s", got, aliceText)
			}
		})
	}
}

// counterReader gives SHA-256 of (seed, block number), block after block.
type counterReader struct {
	seed  string
	block uint64
	buf   []byte
}

func (r *counterReader) Read(p []byte) (int, error) {
	n := 0
	for n < len(p) {
		if len(r.buf) == 0 {
			var b [8]byte
			binary.BigEndian.PutUint64(b[:], r.block)
			r.block++
			sum := sha256.Sum256(append([]byte(r.seed), b[:]...))
			r.buf = sum[:]
		}
		k := copy(p[n:], r.buf)
		r.buf = r.buf[k:]
		n += k
	}
	return n, nil
}

type failingReader struct{ err error }

func (r failingReader) Read([]byte) (int, error) { return 0, r.err }

func keyText(t *testing.T, k *csidh.PrivateKey) string {
	t.Helper()
	text, err := k.MarshalText()
	if err != nil {
		t.Fatal(err)
	}
	return string(text)
}

func TestTheCallersReaderMakesTheKeyEvenWithGoroutinesAtOnce(t *testing.T) {
	// Each goroutine's keys come from its own reader alone: with one process-wide
	// source they would take each other's bytes.
	const goroutines, keys = 8, 20
	want := make([][]string, goroutines)
	for g := range want {
		r := &counterReader{seed: string(rune('a' + g))}
		for i := 0; i < keys; i++ {
			k, err := csidh.GenerateKey(r, csidh.Set512, csidh.KeySpace(i%2))
			if err != nil {
				t.Fatal(err)
			}
			want[g] = append(want[g], keyText(t, k))
		}
	}
	if want[0][0] == want[1][0] {
		t.Fatal("two seeds gave the same key")
	}
	var wg sync.WaitGroup
	got := make([][]string, goroutines)
	for g := range got {
		g := g
		wg.Add(1)
		go func() {
			defer wg.Done()
			r := &counterReader{seed: string(rune('a' + g))}
			for i := 0; i < keys; i++ {
				// Goroutines that draw from the system at the same time must not disturb it.
				if _, err := csidh.GenerateKey(nil, csidh.Set512, csidh.Box); err != nil {
					t.Error(err)
					return
				}
				k, err := csidh.GenerateKey(r, csidh.Set512, csidh.KeySpace(i%2))
				if err != nil {
					t.Error(err)
					return
				}
				got[g] = append(got[g], keyText(t, k))
			}
		}()
	}
	wg.Wait()
	for g := range want {
		for i := range want[g] {
			if i >= len(got[g]) || got[g][i] != want[g][i] {
				t.Fatalf("goroutine %d, key %d differs from the same reader's key alone", g, i)
			}
		}
	}
}

func TestErrorsWrapTheirStatus(t *testing.T) {
	readerErr := errors.New("the reader's own failure")
	_, err := csidh.GenerateKey(failingReader{readerErr}, csidh.Set1024, csidh.Batched)
	if !errors.Is(err, csidh.ErrRandomFailed) || !errors.Is(err, readerErr) {
		t.Errorf("a failing reader: %v", err)
	}
	_, err = csidh.GenerateKey(bytes.NewReader([]byte{1, 2, 3}), csidh.Set512, csidh.Box)
	if !errors.Is(err, csidh.ErrRandomFailed) {
		t.Errorf("a reader that ends: %v", err)
	}
	if _, err := csidh.GenerateKey(nil, csidh.Set(768), csidh.Box); !errors.Is(err, csidh.ErrUnknownSet) {
		t.Errorf("an unknown set: %v", err)
	}

	// p of the 512 set, and one below it: the curve y² = x³ + x² + x is not supersingular there.
	p512, _ := hex.DecodeString("65b48e8f740f89bffc8ab0d15e3e4c4ab42d083aedc88c425afbfcc69322c9cda7aac6c567f35507516730cc1f0b4f25c2721bf457aca8351b81b90533c6c87b")
	one := make([]byte, 64)
	one[63] = 1
	var pub csidh.PublicKey
	if err := pub.UnmarshalBinary(p512); !errors.Is(err, csidh.ErrNotBelowP) {
		t.Errorf("p as a public key: %v", err)
	}
	if err := pub.UnmarshalBinary(make([]byte, 65)); !errors.Is(err, csidh.ErrUnknownSet) {
		t.Errorf("65 bytes as a public key: %v", err)
	}
	if err := pub.UnmarshalBinary(one); err != nil {
		t.Fatal(err)
	}
	if err := pub.Validate(); !errors.Is(err, csidh.ErrNotSupersingular) {
		t.Errorf("A = 1 validated: %v", err)
	}
	key, err := csidh.GenerateKey(nil, csidh.Set512, csidh.Box)
	if err != nil {
		t.Fatal(err)
	}
	if _, err := key.Shared(&pub); !errors.Is(err, csidh.ErrNotSupersingular) {
		t.Errorf("an exchange with A = 1: %v", err)
	}

	// An exponent 7 is outside the box bound 5 of the 512 set: the constant-time exchange refuses it.
	record := make([]byte, 37)
	record[0] = 0x07
	outside, err := csidh.ParsePrivateKey(csidh.Set512, csidh.Box, record)
	if err != nil {
		t.Fatal(err)
	}
	if _, err := outside.Public(); !errors.Is(err, csidh.ErrExponentRange) {
		t.Errorf("an exponent outside the bound: %v", err)
	}

	// Texts of the wrong kind, and bad digits, with the key tool's reasons.
	texts := []struct {
		name, text, detail string
		into               interface{ UnmarshalText([]byte) error }
	}{
		{"a public key read as a private key", "csidh512-public-key:" + strings.Repeat("0", 128),
			"a csidh512-public-key, where a secret key", &csidh.PrivateKey{}},
		{"a private key read as a public key", "csidh512-secret-key:" + strings.Repeat("0", 74),
			"a csidh512-secret-key, where a public key", &csidh.PublicKey{}},
		{"a character that is not hex", strings.Repeat("0", 9) + "g" + strings.Repeat("0", 64),
			"character 10 ('g') is not a hexadecimal digit", &csidh.PrivateKey{}},
		{"the empty text", "", "0 hexadecimal digits", &csidh.SharedSecret{}},
	}
	for _, c := range texts {
		err := c.into.UnmarshalText([]byte(c.text))
		var e *csidh.Error
		if !errors.As(err, &e) || e.Status != csidh.ErrBadText || !strings.Contains(e.Detail, c.detail) {
			t.Errorf("%s: %v, want ErrBadText with %q", c.name, err, c.detail)
		}
	}
}

func TestWipedValuesRefuseEveryUse(t *testing.T) {
	key, err := csidh.GenerateKey(nil, csidh.Set512, csidh.Batched)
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
	key.Wipe()
	secret.Wipe()
	if _, err := key.Public(); !errors.Is(err, csidh.ErrWiped) {
		t.Errorf("Public after Wipe: %v", err)
	}
	if _, err := key.MarshalText(); !errors.Is(err, csidh.ErrWiped) {
		t.Errorf("MarshalText after Wipe: %v", err)
	}
	if _, err := csidh.DeriveKey(secret, public, public); !errors.Is(err, csidh.ErrWiped) {
		t.Errorf("DeriveKey after Wipe: %v", err)
	}
}
