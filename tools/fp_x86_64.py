#!/usr/bin/env python3
"""Writes fpNNN_x86_64.S for one parameter set: the fully unrolled Montgomery
multiplication modulo p for x86-64 with BMI2 (MULX) and ADX (ADCX/ADOX), and the
modular addition and subtraction, which compilers turn into poor carry chains.

    python3 tools/fp_x86_64.py 512 > src/fp512_x86_64.S     (likewise 1024, 1792, 2048, 4096)

The primes are read from the table of struct paramsNNN in include/csidh/params.h;
p = 4*prod(primes) - 1, the word count N = ceil(bits(p)/64), R = 2^(64N) and
-p^-1 mod 2^64 are derived here, so the assembly cannot drift from the
parameter set unnoticed (the tests check all three routines against GMP too).
The functions are csidh_fpNNN_mul3_adx, csidh_fpNNN_add3_adx and
csidh_fpNNN_sub3_adx, extern "C" with the System V ABI.

Every word of the second operand is loaded with a plain MOV before its MULX:
that operand is usually the result of the multiplication just before, still on
its way from the store buffer, and on Zen 3 a load folded into MULX waits for
such a store about 10 cycles per multiplication longer.

Multiplication for N = 8, layout of one round i (word a_i of the first operand):
  - T += a_i * b: MULX into (hi, lo), lo words on the ADCX (carry) chain and
    hi words on the ADOX (overflow) chain, both ending in t8;
  - q = t0 * (-p^-1) mod 2^64 (the low half of a MULX), the quotient that makes
    the low word vanish;
  - T += q * p in the same way; t0 is now zero;
  - T >>= 64 moves no data: the nine accumulator registers rotate, and the
    register that held the zero t0 becomes the next round's zero t8.
The q is the same as (t0 + lo(a_i*b0)) * (-p^-1) taken before either addition,
so the result is bit for bit that of the textbook word-serial algorithm.

Multiplication for larger N: the accumulator T (N words, T < 2p) lives on the
stack, and the first operand is taken in strips of w <= 8 words (16 = 8 + 8,
28 = 7 + 7 + 7 + 7). Each strip A does
  - T += A * b, scanning the N words b_j of b with b_j in RDX and the w + 1
    words of T at positions j .. j + w in registers: T's word j enters at the
    bottom on the ADOX chain, the w products b_j * A land on both chains, and
    the finished word j leaves for the stack. The w top words are parked on
    the stack afterwards.
  - T += Q * p for the w quotient words Q that clear T's low w words: w rows
    as in the 8-word routine against p's low w words, computing and saving Q,
    then a scan of p's words w .. N - 1 in RDX against the saved Q, and the
    parked top words added at the end; T's base moves up w words.
The window never overflows its w + 1 registers: with T's words < j added, the
value it holds at position j is below 2^64 + (2^(64w) - 1) * 2^64 = 2^(64(w+1)).
After each strip T < (2p + (2^(64w) - 1) * 2p) / 2^(64w) = 2p, since b < p;
the first operand can be any N-word integer.

Multiplication for N = 28 (even N >= 24): the product first, by one level of
Karatsuba on halves of h = N/2 words, then a separate Montgomery reduction.
  - DY = |yL - yH| and DZ = |zL - zH|, each as (d ^ m) - m with m the borrow
    mask of d = lo - hi (the subtraction of the all-m word vector adds 1 when
    m is all ones); U = ~(mY ^ mZ) is all ones when the differences have the
    same sign, and then (yL - yH)(zL - zH) = +DY*DZ.
  - P = PL + PH * 2^(64N) with PL = yL*zL, PH = yH*zH, and DY*DZ, each an
    h x h product in strips as above (without a reduction): 3h^2 MULX.
  - M = yL*zH + yH*zL = PL + PH - (yL - yH)(zL - zH) = PL + PH + (DY*DZ ^ U) - U
    over N + 1 words (M < 2^(64N + 1)), computed exactly: the carry chain over
    PH starts with CF = 1 when U is all ones; then P += M * 2^(64h), the carry
    running to P's top word. P = y*z < p * 2^(64N).
  - The reduction of P in strips of w <= 10 words: per strip the w quotient
    rows against p's low words as in the interleaved routine, the scan of p's
    words w .. N - 1 against Q with T's words entering at the bottom, and the
    window's top w words added to T's words base + N .. base + N + w - 1 with
    the carry out of the previous strip (kept in a register). Afterwards
    T = (P + Q*p) / 2^(64N) < 2p, and no carry is left above it.
  The windows close their carry chains with ADC $0, where both chains have
  ended: no register holds zero, and the reduction's windows can be 11
  registers wide. MULX count: 3h^2 + N^2 + N instead of 2N^2 + N.
"""

import os
import re
import sys


def read_primes(bits):
    """The table of struct params<bits> in params.h, parsed from its text."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "include", "csidh", "params.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"struct params%d \{(.*?)\n\};" % bits, text, re.S)
    if not m:
        sys.exit(f"{path}: no struct params{bits}")
    t = re.search(r"primes\[\] = \{(.*?)\};", m.group(1), re.S)
    if not t:
        sys.exit(f"{path}: struct params{bits} has no primes[] table")
    return [int(v) for v in re.findall(r"\d+", t.group(1))]


def modulus(primes):
    prod = 4
    for ell in primes:
        prod *= ell
    return prod - 1


def words(v, n):
    return [(v >> (64 * j)) & (2**64 - 1) for j in range(n)]


def prologue(emit, name, doc):
    emit(f"# {doc[0]}")
    for line in doc[1:]:
        emit(f"#   {line}")
    emit("    .text")
    emit(f"    .globl {name}")
    emit(f"    .type {name}, @function")
    emit("    .balign 32")
    emit(f"{name}:")
    emit("    .cfi_startproc")
    emit("    push %rbx")
    emit("    .cfi_adjust_cfa_offset 8")
    emit("    .cfi_rel_offset %rbx, 0")


def epilogue(emit, name):
    emit("    pop %rbx")
    emit("    .cfi_adjust_cfa_offset -8")
    emit("    .cfi_restore %rbx")
    emit("    ret")
    emit("    .cfi_endproc")
    emit(f"    .size {name}, .-{name}")
    emit("")


# The eight words of a sum or difference live in these registers; the last one
# reuses the register of y's address, which is dead once word 7 has been loaded.
WORDS = ["%rax", "%rcx", "%r8", "%r9", "%r10", "%r11", "%rbx", "%rsi"]


def chain(emit, first, rest, src):
    """r_j = y_j (op) src_j over one carry or borrow chain, y at %rsi."""
    for j, r in enumerate(WORDS):
        emit(f"    mov {8 * j}(%rsi), {r}")
        emit(f"    {first if j == 0 else rest} {src(j)}, {r}")


def add_sub_8(emit, pre, bits):
    """Addition and subtraction for N = 8, every word in a register."""
    pw = f"{pre}_p"
    prologue(emit, f"{pre}_add3_adx", [
        f"void {pre}_add3_adx(uint64_t x[8], uint64_t const y[8], uint64_t const z[8])",
        "x = y + z mod p for y, z < p; x may be y, z or both. Straight-line code.",
        "y + z < 2p < 2^512 never carries; p is subtracted, and the sum kept",
        "(by conditional moves from x, where it was stored) when that borrows."])
    chain(emit, "add", "adc", lambda j: f"{8 * j}(%rdx)")
    for j, r in enumerate(WORDS):
        emit(f"    mov {r}, {8 * j}(%rdi)")
    for j, r in enumerate(WORDS):
        emit(f"    {'sub' if j == 0 else 'sbb'} {pw}+{8 * j}(%rip), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    cmovc {8 * j}(%rdi), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    mov {r}, {8 * j}(%rdi)")
    epilogue(emit, f"{pre}_add3_adx")

    prologue(emit, f"{pre}_sub3_adx", [
        f"void {pre}_sub3_adx(uint64_t x[8], uint64_t const y[8], uint64_t const z[8])",
        "x = y - z mod p for y, z < p; x may be y, z or both. Straight-line code.",
        "The difference is stored, p is added on an ADCX chain (which leaves ZF",
        "alone), and ZF, set from the borrow, picks the stored difference back by",
        "conditional moves when there was no borrow; every word of p is read."])
    chain(emit, "sub", "sbb", lambda j: f"{8 * j}(%rdx)")
    for j, r in enumerate(WORDS):
        emit(f"    mov {r}, {8 * j}(%rdi)")
    emit("    sbb %rdx, %rdx      # all ones on a borrow; ZF set when there was none")
    emit("    clc")
    for j, r in enumerate(WORDS):
        emit(f"    adcx {pw}+{8 * j}(%rip), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    cmovz {8 * j}(%rdi), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    mov {r}, {8 * j}(%rdi)")
    epilogue(emit, f"{pre}_sub3_adx")


def add_sub_n(emit, pre, n):
    """Addition and subtraction for N > 8 words, in passes over x.

    Each pass reads and writes word j of its operands only after word j - 1, so
    x may be y or z: x's word j is written after y's and z's word j were read."""
    pw = f"{pre}_p"
    ty = f"uint64_t x[{n}], uint64_t const y[{n}], uint64_t const z[{n}]"
    prologue(emit, f"{pre}_add3_adx", [
        f"void {pre}_add3_adx({ty})",
        "x = y + z mod p for y, z < p; x may be y, z or both. Straight-line code.",
        f"y + z < 2p < 2^{64 * n} never carries and is stored in x; a borrow chain",
        "computes whether it is below p, and then R - p (R's complement of p) or",
        "zero, chosen by conditional moves, is added on an ADCX chain (which leaves",
        "ZF, the choice, alone); the carry out of R is dropped."])
    r, s = "%rax", "%rcx"
    for j in range(n):
        emit(f"    mov {8 * j}(%rsi), {r}")
        emit(f"    {'add' if j == 0 else 'adc'} {8 * j}(%rdx), {r}")
        emit(f"    mov {r}, {8 * j}(%rdi)")
    for j in range(n):
        emit(f"    mov {8 * j}(%rdi), {r}")
        emit(f"    {'sub' if j == 0 else 'sbb'} {pw}+{8 * j}(%rip), {r}")
    emit("    sbb %rdx, %rdx      # all ones when the sum is below p; ZF set when not")
    emit("    xor %ebx, %ebx")
    emit("    test %rdx, %rdx")   # xor wrote ZF; set it again from the mask, CF = 0
    for j in range(n):
        emit(f"    mov {pre}_negp+{8 * j}(%rip), {r}")
        emit(f"    cmovnz %rbx, {r}")
        emit(f"    mov {8 * j}(%rdi), {s}")
        emit(f"    adcx {r}, {s}")
        emit(f"    mov {s}, {8 * j}(%rdi)")
    epilogue(emit, f"{pre}_add3_adx")

    prologue(emit, f"{pre}_sub3_adx", [
        f"void {pre}_sub3_adx({ty})",
        "x = y - z mod p for y, z < p; x may be y, z or both. Straight-line code.",
        "The difference is stored in x; then p or zero, chosen by conditional",
        "moves from ZF (set from the borrow), is added on an ADCX chain, which",
        "leaves ZF alone; every word of p is read either way."])
    for j in range(n):
        emit(f"    mov {8 * j}(%rsi), {r}")
        emit(f"    {'sub' if j == 0 else 'sbb'} {8 * j}(%rdx), {r}")
        emit(f"    mov {r}, {8 * j}(%rdi)")
    emit("    sbb %rdx, %rdx      # all ones on a borrow; ZF set when there was none")
    emit("    mov $0, %ebx")       # MOV, not XOR: ZF and CF must survive
    emit("    clc")
    for j in range(n):
        emit(f"    mov {pw}+{8 * j}(%rip), {r}")
        emit(f"    cmovz %rbx, {r}")
        emit(f"    mov {8 * j}(%rdi), {s}")
        emit(f"    adcx {r}, {s}")
        emit(f"    mov {s}, {8 * j}(%rdi)")
    epilogue(emit, f"{pre}_sub3_adx")


SAVED = ["%rbx", "%rbp", "%r12", "%r13", "%r14", "%r15"]


def push_saved(emit):
    for r in SAVED:
        emit(f"    push {r}")
        emit("    .cfi_adjust_cfa_offset 8")
        emit(f"    .cfi_rel_offset {r}, 0")


def pop_saved(emit):
    for r in reversed(SAVED):
        emit(f"    pop {r}")
        emit("    .cfi_adjust_cfa_offset -8")
        emit(f"    .cfi_restore {r}")


def mul_8(emit, pre):
    """The nine-register word-serial multiplication for N = 8."""
    name = f"{pre}_mul3_adx"
    pw, pinv = f"{pre}_p", f"{pre}_pinv"
    x, y, z = "%rdi", "%rsi", "%rcx"          # z moves off %rdx, which MULX uses
    zero, zero32 = x, "%edi"
    lo, hi = "%rax", "%rbx"
    acc = ["%rbp", "%r8", "%r9", "%r10", "%r11", "%r12", "%r13", "%r14", "%r15"]

    emit("    .text")
    emit(f"    .globl {name}")
    emit(f"    .type {name}, @function")
    emit("    .balign 32")
    emit(f"{name}:")
    emit("    .cfi_startproc")
    push_saved(emit)
    # x is parked on the stack so that its register can hold zero: the carry into
    # the top word is absorbed with ADCX from it, and q is the low half of a MULX.
    # ADC $0 and IMUL would write every flag in the middle of the ADCX/ADOX chains;
    # on Zen 3 that costs about a tenth of the whole multiplication.
    emit(f"    push {x}")
    emit("    .cfi_adjust_cfa_offset 8")
    emit(f"    mov %rdx, {z}")
    emit(f"    xor {zero32}, {zero32}")

    t = list(acc)
    for i in range(8):
        emit(f"    # round {i}: T += a{i}*b")
        emit(f"    mov {8 * i}({y}), %rdx")
        if i == 0:
            # T is zero: the high halves land directly in their words and only
            # the low halves need the carry chain.
            emit("    xor %eax, %eax")
            emit(f"    mov 0({z}), {t[0]}")
            emit(f"    mulx {t[0]}, {t[0]}, {t[1]}")
            for j in range(1, 8):
                emit(f"    mov {8 * j}({z}), {lo}")
                emit(f"    mulx {lo}, {lo}, {t[j + 1]}")
                emit(f"    adcx {lo}, {t[j]}")
            emit(f"    adcx {zero}, {t[8]}")
        else:
            emit("    xor %eax, %eax")
            for j in range(8):
                emit(f"    mov {8 * j}({z}), {lo}")
                emit(f"    mulx {lo}, {lo}, {hi}")
                emit(f"    adcx {lo}, {t[j]}")
                emit(f"    adox {hi}, {t[j + 1]}")
            emit(f"    adcx {zero}, {t[8]}")
        emit(f"    # round {i}: T += q*p, q = t0*(-p^-1) mod 2^64")
        emit(f"    mov {t[0]}, %rdx")
        emit(f"    mulx {pinv}(%rip), %rdx, {hi}")  # low half only
        emit("    xor %eax, %eax")
        for j in range(8):
            emit(f"    mulx {pw}+{8 * j}(%rip), {lo}, {hi}")
            emit(f"    adcx {lo}, {t[j]}")
            emit(f"    adox {hi}, {t[j + 1]}")
        emit(f"    adcx {zero}, {t[8]}")
        t = t[1:] + t[:1]

    x = y                                     # y is read no more: x comes back there
    emit(f"    pop {x}")
    emit("    .cfi_adjust_cfa_offset -8")
    emit("    # write T, then subtract p once unless that borrows (T < 2p)")
    for j in range(8):
        emit(f"    mov {t[j]}, {8 * j}({x})")
    emit(f"    sub {pw}(%rip), {t[0]}")
    for j in range(1, 8):
        emit(f"    sbb {pw}+{8 * j}(%rip), {t[j]}")
    for j in range(8):
        emit(f"    cmovc {8 * j}({x}), {t[j]}")
    for j in range(8):
        emit(f"    mov {t[j]}, {8 * j}({x})")

    pop_saved(emit)
    emit("    ret")
    emit("    .cfi_endproc")
    emit(f"    .size {name}, .-{name}")
    emit("")


def strips(n, most=8):
    """n words as ceil(n/most) strips of nearly equal width, none above most."""
    k = -(-n // most)
    return [n // k + (1 if s < n % k else 0) for s in range(k)]


def mul_n(emit, pre, n):
    """The strip-wise multiplication for N > 8 (see the module comment).

    The code is kept short enough for the instruction cache (at 28 words the
    straight-line body is several ten thousand bytes): the repeated operand of
    MULX is a folded load, and the pointers are biased by 128 bytes so that
    every displacement fits in a byte."""
    name = f"{pre}_mul3_adx"
    pw, pinv = f"{pre}_p", f"{pre}_pinv"
    y, z, zero = "%rsi", "%rcx", "%rdi"
    lo, hi = "%rax", "%rbx"
    acc = ["%rbp", "%r8", "%r9", "%r10", "%r11", "%r12", "%r13", "%r14", "%r15"]
    widths = strips(n)
    # Stack frame: Q (8 words), T (2N words; strip s works on T[base .. base +
    # N + w - 1], and base moves up w words per strip), then x's address. With
    # strips of at most 7 words, r15 is free and points 128 bytes into the
    # strip's part of T.
    fptr = "%r15" if max(widths) < 8 else None
    qw = lambda k: f"{8 * k}(%rsp)"
    xslot = f"{8 * (2 * n + 8)}(%rsp)"
    frame = 8 * (2 * n + 9)                   # an odd number of words: after the
    assert frame % 16 == 8                    # six pushes, rsp is 16-aligned again
    disp = lambda k: 8 * k - 128
    yw = lambda k: f"{disp(k)}({y})"
    zw = lambda k: f"{disp(k)}({z})"

    emit("    .text")
    emit(f"    .globl {name}")
    emit(f"    .type {name}, @function")
    emit("    .balign 32")
    emit(f"{name}:")
    emit("    .cfi_startproc")
    push_saved(emit)
    emit(f"    sub ${frame}, %rsp")
    emit(f"    .cfi_adjust_cfa_offset {frame}")
    # x's register holds zero: carries into the top word are absorbed with ADCX
    # from it. ADC $0 would write every flag in the middle of the ADCX/ADOX chains.
    emit(f"    mov %rdi, {xslot}")
    emit(f"    lea 128(%rdx), {z}")
    emit(f"    add $128, {y}")
    emit("    xor %edi, %edi")

    def step(t, w, rdx_src, a_src, t_in, t_out):
        """One scan step: window t[0..w] += RDX * A (w words, a_src(k)), with T's
        word t_in added at the bottom first; the bottom word is stored to t_out."""
        emit(f"    mov {rdx_src}, %rdx")
        emit(f"    xor {zero32(t[w])}, {zero32(t[w])}")
        if t_in is not None:
            emit(f"    adox {t_in}, {t[0]}")
        for k in range(w):
            emit(f"    mulx {a_src(k)}, {lo}, {hi}")
            emit(f"    adcx {lo}, {t[k]}")
            emit(f"    adox {hi}, {t[k + 1]}")
        emit(f"    adcx {zero}, {t[w]}")
        emit(f"    mov {t[0]}, {t_out}")
        return t[1:] + t[:1]

    base, a0 = 0, 0
    for s, w in enumerate(widths):
        if fptr:
            emit(f"    lea {8 * (8 + base) + 128}(%rsp), {fptr}")
            tw = lambda k: f"{disp(k - base)}({fptr})"
        else:
            tw = lambda k: f"{8 * (8 + k)}(%rsp)"
        t = acc[:w + 1]
        emit(f"    # strip {s}: T += y[{a0}..{a0 + w - 1}] * z")
        for k in range(w):
            emit(f"    xor {zero32(t[k])}, {zero32(t[k])}")
        for j in range(n):
            t = step(t, w, zw(j), lambda k: yw(a0 + k), tw(base + j) if s > 0 else None, tw(base + j))
        for k in range(w):
            emit(f"    mov {t[k]}, {tw(base + n + k)}")
        emit(f"    # strip {s}: T += Q*p, Q = the {w} words that clear T's low words")
        for k in range(w):
            emit(f"    xor {zero32(t[k])}, {zero32(t[k])}")
        for i in range(w):
            emit(f"    xor {zero32(t[w])}, {zero32(t[w])}")
            emit(f"    adox {tw(base + i)}, {t[0]}")
            emit(f"    mov {t[0]}, %rdx")
            emit(f"    mulx {pinv}(%rip), %rdx, {hi}")  # low half only
            emit(f"    mov %rdx, {qw(i)}")
            for k in range(w):
                emit(f"    mulx {pw}+{8 * k}(%rip), {lo}, {hi}")
                emit(f"    adcx {lo}, {t[k]}")
                emit(f"    adox {hi}, {t[k + 1]}")
            emit(f"    adcx {zero}, {t[w]}")
            t = t[1:] + t[:1]
        for j in range(w, n):
            t = step(t, w, f"{pw}+{8 * j}(%rip)", qw, tw(base + j), tw(base + j))
        # the parked top words of T + A*z come back; the sum is below 2p * 2^(64w)
        for k in range(w):
            emit(f"    {'add' if k == 0 else 'adc'} {tw(base + n + k)}, {t[k]}")
        for k in range(w):
            emit(f"    mov {t[k]}, {tw(base + n + k)}")
        base += w
        a0 += w

    tw = lambda k: f"{8 * (8 + k)}(%rsp)"
    emit("    # x = T - p unless that borrows, else T (T < 2p)")
    emit(f"    mov {xslot}, %rsi")
    for j in range(n):
        emit(f"    mov {tw(base + j)}, {lo}")
        emit(f"    {'sub' if j == 0 else 'sbb'} {pw}+{8 * j}(%rip), {lo}")
        emit(f"    mov {lo}, {8 * j}(%rsi)")
    for j in range(n):
        emit(f"    mov {8 * j}(%rsi), {lo}")
        emit(f"    cmovc {tw(base + j)}, {lo}")
        emit(f"    mov {lo}, {8 * j}(%rsi)")
    emit(f"    add ${frame}, %rsp")
    emit(f"    .cfi_adjust_cfa_offset -{frame}")
    pop_saved(emit)
    emit("    ret")
    emit("    .cfi_endproc")
    emit(f"    .size {name}, .-{name}")
    emit("")


def mul_karatsuba(emit, pre, n):
    """The multiplication for even N > 8 as a one-level Karatsuba product followed
    by a separate Montgomery reduction (see the module comment)."""
    name = f"{pre}_mul3_adx"
    pw, pinv = f"{pre}_p", f"{pre}_pinv"
    h = n // 2
    y, z, zero = "%rsi", "%rcx", "%rdi"
    lo, hi = "%rax", "%rbx"
    acc = ["%rbp", "%r8", "%r9", "%r10", "%r11", "%r12", "%r13", "%r14", "%r15"]
    # Stack frame, in words: Q (10), P (2N: the product, reduced in place), DY and
    # DZ (h each: |yL - yH|, |zL - zH|), M (N + 1: their product, then the middle
    # term), U (the sign mask), x's address. An odd number of words in all.
    o_q, o_p = 0, 10
    o_dy = o_p + 2 * n
    o_dz = o_dy + h
    o_m = o_dz + h
    o_u = o_m + n + 1
    o_x = o_u + 1
    frame = 8 * (o_x + 1)
    assert frame % 16 == 8
    sp = lambda k: f"{8 * k}(%rsp)"
    disp = lambda k: 8 * k - 128
    yw = lambda k: f"{disp(k)}({y})"
    zw = lambda k: f"{disp(k)}({z})"

    emit("    .text")
    emit(f"    .globl {name}")
    emit(f"    .type {name}, @function")
    emit("    .balign 32")
    emit(f"{name}:")
    emit("    .cfi_startproc")
    push_saved(emit)
    emit(f"    sub ${frame}, %rsp")
    emit(f"    .cfi_adjust_cfa_offset {frame}")
    emit(f"    mov %rdi, {sp(o_x)}")
    emit(f"    lea 128(%rdx), {z}")
    emit(f"    add $128, {y}")

    emit(f"    # DY = |yL - yH|, DZ = |zL - zH| (h = {h} words), by (d ^ m) - m with m the")
    emit("    # borrow mask; the masks' combination U is all ones when the two")
    emit("    # differences have the same sign, so that yL*zH + yH*zL = PL + PH - DY*DZ")
    for src, o_d, mreg in ((yw, o_dy, hi), (zw, o_dz, lo)):
        for k in range(h):
            emit(f"    mov {src(k)}, %rdx")
            emit(f"    {'sub' if k == 0 else 'sbb'} {src(h + k)}, %rdx")
            emit(f"    mov %rdx, {sp(o_d + k)}")
        emit(f"    sbb {mreg}, {mreg}")
        for k in range(h):
            emit(f"    xor {mreg}, {sp(o_d + k)}")
        for k in range(h):
            emit(f"    {'sub' if k == 0 else 'sbb'} {mreg}, {sp(o_d + k)}")
    emit(f"    xor {hi}, {lo}")
    emit(f"    not {lo}")
    emit(f"    mov {lo}, {sp(o_u)}")
    emit("    xor %edi, %edi")

    def step(t, w, rdx_src, a_src, t_in, t_out):
        emit(f"    mov {rdx_src}, %rdx")
        emit(f"    xor {zero32(t[w])}, {zero32(t[w])}")
        if t_in is not None:
            emit(f"    adox {t_in}, {t[0]}")
        for k in range(w):
            emit(f"    mulx {a_src(k)}, {lo}, {hi}")
            emit(f"    adcx {lo}, {t[k]}")
            emit(f"    adox {hi}, {t[k + 1]}")
        emit(f"    adc $0, {t[w]}")                 # both chains are closed here
        emit(f"    mov {t[0]}, {t_out}")
        return t[1:] + t[:1]

    def product(a, b, out):
        """out[0 .. 2h) = A * B for h-word A (a(k)) and B (b(j)): strips of A, each
        scanning B's words with a window of w + 1 registers."""
        a0 = 0
        for s, w in enumerate(strips(h)):
            t = acc[:w + 1]
            for k in range(w):
                emit(f"    xor {zero32(t[k])}, {zero32(t[k])}")
            for j in range(h):
                t = step(t, w, b(j), lambda k: a(a0 + k), out(a0 + j) if s > 0 else None, out(a0 + j))
            for k in range(w):
                emit(f"    mov {t[k]}, {out(a0 + h + k)}")
            a0 += w

    emit("    # PL = yL*zL and PH = yH*zH into P, DY*DZ into M")
    product(yw, zw, lambda k: sp(o_p + k))
    product(lambda k: yw(h + k), lambda j: zw(h + j), lambda k: sp(o_p + n + k))
    emit(f"    lea {8 * o_dy + 128}(%rsp), {y}")
    emit(f"    lea {8 * o_dz + 128}(%rsp), {z}")
    product(yw, zw, lambda k: sp(o_m + k))

    emit(f"    # M = PL + PH + ((DY*DZ) ^ U) - U, N + 1 words: the middle term")
    emit(f"    mov {sp(o_u)}, {lo}")
    for k in range(n):
        emit(f"    xor {lo}, {sp(o_m + k)}")
    emit(f"    mov {lo}, {sp(o_m + n)}")
    emit(f"    mov {lo}, {hi}")
    emit("    xor %edx, %edx")                      # CF = OF = 0
    emit(f"    adcx {hi}, {hi}                   # CF = 1 when U is all ones")
    for k in range(n):
        emit(f"    mov {sp(o_p + k)}, {lo}")
        emit(f"    adcx {sp(o_p + n + k)}, {lo}")
        emit(f"    adox {sp(o_m + k)}, {lo}")
        emit(f"    mov {lo}, {sp(o_m + k)}")
    emit(f"    mov {sp(o_m + n)}, {lo}")
    emit(f"    adcx {zero}, {lo}")
    emit(f"    adox {zero}, {lo}")
    emit(f"    mov {lo}, {sp(o_m + n)}")
    emit(f"    # P += M * 2^{64 * h}")
    for k in range(n + 1):
        emit(f"    mov {sp(o_m + k)}, {lo}")
        emit(f"    {'add' if k == 0 else 'adc'} {lo}, {sp(o_p + h + k)}")
    for k in range(h + n + 1, 2 * n):
        emit(f"    adcq $0, {sp(o_p + k)}")

    # Montgomery reduction of P in strips: T = P, then per strip the w quotient
    # words Q that clear T's low words, T += Q*p, T's base up w words.
    widths = strips(n, 10)
    wide = ["%rbp", "%r8", "%r9", "%r10", "%r11", "%r12", "%r13", "%r14", "%r15", "%rdi", "%rcx"]
    carry = y                                  # the carry out of a strip's top words
    qw = lambda k: sp(o_q + k)
    tw = lambda k: sp(o_p + k)
    base = 0
    for s, w in enumerate(widths):
        t = wide[:w + 1]
        emit(f"    # reduction strip {s}: T += Q*p, Q = the {w} words that clear T's low words")
        for k in range(w):
            emit(f"    xor {zero32(t[k])}, {zero32(t[k])}")
        for i in range(w):
            emit(f"    xor {zero32(t[w])}, {zero32(t[w])}")
            emit(f"    adox {tw(base + i)}, {t[0]}")
            emit(f"    mov {t[0]}, %rdx")
            emit(f"    mulx {pinv}(%rip), %rdx, {hi}")  # low half only
            emit(f"    mov %rdx, {qw(i)}")
            for k in range(w):
                emit(f"    mulx {pw}+{8 * k}(%rip), {lo}, {hi}")
                emit(f"    adcx {lo}, {t[k]}")
                emit(f"    adox {hi}, {t[k + 1]}")
            emit(f"    adc $0, {t[w]}")
            t = t[1:] + t[:1]
        for j in range(w, n):
            t = step(t, w, f"{pw}+{8 * j}(%rip)", qw, tw(base + j), tw(base + j))
        # T's words base + N .. base + N + w - 1 and the previous strip's carry
        if s > 0:
            emit(f"    neg {carry}                     # CF = the carry")
        for k in range(w):
            emit(f"    {'add' if k == 0 and s == 0 else 'adc'} {tw(base + n + k)}, {t[k]}")
        if s < len(widths) - 1:
            emit(f"    mov $0, {zero32(carry)}")
            emit(f"    adc {carry}, {carry}")
        for k in range(w):
            emit(f"    mov {t[k]}, {tw(base + n + k)}")
        base += w

    tw = lambda k: sp(o_p + k)
    emit("    # x = T - p unless that borrows, else T (T < 2p)")
    emit(f"    mov {sp(o_x)}, %rsi")
    for j in range(n):
        emit(f"    mov {tw(base + j)}, {lo}")
        emit(f"    {'sub' if j == 0 else 'sbb'} {pw}+{8 * j}(%rip), {lo}")
        emit(f"    mov {lo}, {8 * j}(%rsi)")
    for j in range(n):
        emit(f"    mov {8 * j}(%rsi), {lo}")
        emit(f"    cmovc {tw(base + j)}, {lo}")
        emit(f"    mov {lo}, {8 * j}(%rsi)")
    emit(f"    add ${frame}, %rsp")
    emit(f"    .cfi_adjust_cfa_offset -{frame}")
    pop_saved(emit)
    emit("    ret")
    emit("    .cfi_endproc")
    emit(f"    .size {name}, .-{name}")
    emit("")


def zero32(r):
    """The 32-bit name of a register, for the zeroing XOR."""
    if r in ("%r8", "%r9") or r.startswith("%r1"):
        return r + "d"
    return "%e" + r[2:]


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        sys.exit("usage: fp_x86_64.py 512|1024|1792|2048|4096 > fpNNN_x86_64.S")
    bits = int(sys.argv[1])
    primes = read_primes(bits)
    p = modulus(primes)
    n = -(-p.bit_length() // 64)
    # T < 2p must fit in N words; p = 3 mod 4 for the field's square roots.
    assert p % 4 == 3 and 2 * p < 2**(64 * n) and n >= 8
    if n == 8:
        # the nine-register rounds keep T + a_i*b + q*p below 2^576
        assert p < 2**511
    pinv = (-pow(p, -1, 2**64)) % 2**64
    pre = f"csidh_fp{bits}"
    ty = f"uint64_t x[{n}], uint64_t const y[{n}], uint64_t const z[{n}]"

    out = []
    emit = out.append
    emit(f"# Generated by fp_x86_64.py {bits}; edit the generator, not this file.")
    emit(f"# p = 4*prod(params{bits}::primes) - 1, {p.bit_length()} bits, N = {n} words, R = 2^{64 * n}.")
    emit(f"# void {pre}_mul3_adx({ty})")
    emit(f"#   x = y*z*2^-{64 * n} mod p, fully reduced; y any {64 * n}-bit integer, z < p;")
    emit("#   x may be y, z or both (x is written only after the last read of y and z).")
    emit("#   Straight-line code: no branch, no value-dependent address.")
    emit("")
    emit("    .section .rodata")
    emit("    .balign 64")
    emit(f"{pre}_p:")
    for v in words(p, n):
        emit(f"    .quad 0x{v:016x}")
    emit(f"{pre}_pinv:")
    emit(f"    .quad 0x{pinv:016x}")
    if n > 8:
        emit(f"{pre}_negp:")
        for v in words(2**(64 * n) - p, n):
            emit(f"    .quad 0x{v:016x}")
    emit("")
    if n == 8:
        mul_8(emit, pre)
        add_sub_8(emit, pre, bits)
    else:
        # At 16 words the Karatsuba form saves 64 MULX but its additions cost as
        # much (measured equal); at 28 words it is a few per cent faster.
        if n >= 24 and n % 2 == 0:
            mul_karatsuba(emit, pre, n)
        else:
            mul_n(emit, pre, n)
        add_sub_n(emit, pre, n)
    emit('    .section .note.GNU-stack,"",@progbits')
    print("\n".join(out))


if __name__ == "__main__":
    main()
