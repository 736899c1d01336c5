#!/usr/bin/env python3
"""Writes fp_x86_64.S: the fully unrolled Montgomery multiplication modulo p for
x86-64 with BMI2 (MULX) and ADX (ADCX/ADOX), and the modular addition and
subtraction, which compilers turn into poor carry chains.

    python3 src/fp_x86_64.py > src/fp_x86_64.S

The modulus and -p^-1 mod 2^64 are derived here from the table of small primes,
so the assembly cannot drift from the field module's constants unnoticed (the
tests compare both paths against GMP as well).

Every word of the second operand is loaded with a plain MOV before its MULX:
that operand is usually the result of the multiplication just before, still on
its way from the store buffer, and on Zen 3 a load folded into MULX waits for
such a store about 10 cycles per multiplication longer.

Multiplication, layout of one round i (word a_i of the first operand):
  - T += a_i * b: MULX into (hi, lo), lo words on the ADCX (carry) chain and
    hi words on the ADOX (overflow) chain, both ending in t8;
  - q = t0 * (-p^-1) mod 2^64 (the low half of a MULX), the quotient that makes
    the low word vanish;
  - T += q * p in the same way; t0 is now zero;
  - T >>= 64 moves no data: the nine accumulator registers rotate, and the
    register that held the zero t0 becomes the next round's zero t8.
The q is the same as (t0 + lo(a_i*b0)) * (-p^-1) taken before either addition,
so the result is bit for bit that of the textbook word-serial algorithm.
"""

PRIMES = [3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67,
          71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131, 137, 139,
          149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223,
          227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293,
          307, 311, 313, 317, 331, 337, 347, 349, 353, 359, 367, 373, 587]


def modulus():
    prod = 4
    for ell in PRIMES:
        prod *= ell
    return prod - 1


def words(n):
    return [(n >> (64 * j)) & (2**64 - 1) for j in range(8)]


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


def add_sub(emit):
    prologue(emit, "csidh_fp512_add3_adx", [
        "void csidh_fp512_add3_adx(fp *x, fp const *y, fp const *z)",
        "x = y + z mod p for y, z < p; x may be y, z or both. Straight-line code.",
        "y + z < 2p < 2^512 never carries; p is subtracted, and the sum kept",
        "(by conditional moves from x, where it was stored) when that borrows."])
    chain(emit, "add", "adc", lambda j: f"{8 * j}(%rdx)")
    for j, r in enumerate(WORDS):
        emit(f"    mov {r}, {8 * j}(%rdi)")
    for j, r in enumerate(WORDS):
        emit(f"    {'sub' if j == 0 else 'sbb'} fp_mul3_p+{8 * j}(%rip), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    cmovc {8 * j}(%rdi), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    mov {r}, {8 * j}(%rdi)")
    epilogue(emit, "csidh_fp512_add3_adx")

    prologue(emit, "csidh_fp512_sub3_adx", [
        "void csidh_fp512_sub3_adx(fp *x, fp const *y, fp const *z)",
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
        emit(f"    adcx fp_mul3_p+{8 * j}(%rip), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    cmovz {8 * j}(%rdi), {r}")
    for j, r in enumerate(WORDS):
        emit(f"    mov {r}, {8 * j}(%rdi)")
    epilogue(emit, "csidh_fp512_sub3_adx")


def main():
    p = modulus()
    assert len(PRIMES) == 74 and p.bit_length() == 511 and p % 4 == 3
    pinv = (-pow(p, -1, 2**64)) % 2**64

    out = []
    emit = out.append
    x, y, z = "%rdi", "%rsi", "%rcx"          # z moves off %rdx, which MULX uses
    zero, zero32 = x, "%edi"
    lo, hi = "%rax", "%rbx"
    acc = ["%rbp", "%r8", "%r9", "%r10", "%r11", "%r12", "%r13", "%r14", "%r15"]

    emit("# Generated by fp_x86_64.py; edit the generator, not this file.")
    emit("# void csidh_fp512_mul3_adx(fp *x, fp const *y, fp const *z)")
    emit("#   x = y*z*2^-512 mod p, fully reduced; y any 512-bit integer, z < p;")
    emit("#   x may be y, z or both (x is written only after the last read of y and z).")
    emit("#   Straight-line code: no branch, no value-dependent address.")
    emit("")
    emit("    .section .rodata")
    emit("    .balign 64")
    emit("fp_mul3_p:")
    for w in words(p):
        emit(f"    .quad 0x{w:016x}")
    emit("fp_mul3_pinv:")
    emit(f"    .quad 0x{pinv:016x}")
    emit("")
    emit("    .text")
    emit("    .globl csidh_fp512_mul3_adx")
    emit("    .type csidh_fp512_mul3_adx, @function")
    emit("    .balign 32")
    emit("csidh_fp512_mul3_adx:")
    emit("    .cfi_startproc")
    for r in ["%rbx", "%rbp", "%r12", "%r13", "%r14", "%r15"]:
        emit(f"    push {r}")
        emit("    .cfi_adjust_cfa_offset 8")
        emit(f"    .cfi_rel_offset {r}, 0")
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
        emit(f"    mulx fp_mul3_pinv(%rip), %rdx, {hi}")  # low half only
        emit("    xor %eax, %eax")
        for j in range(8):
            emit(f"    mulx fp_mul3_p+{8 * j}(%rip), {lo}, {hi}")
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
    emit(f"    sub fp_mul3_p(%rip), {t[0]}")
    for j in range(1, 8):
        emit(f"    sbb fp_mul3_p+{8 * j}(%rip), {t[j]}")
    for j in range(8):
        emit(f"    cmovc {8 * j}({x}), {t[j]}")
    for j in range(8):
        emit(f"    mov {t[j]}, {8 * j}({x})")

    for r in reversed(["%rbx", "%rbp", "%r12", "%r13", "%r14", "%r15"]):
        emit(f"    pop {r}")
        emit("    .cfi_adjust_cfa_offset -8")
        emit(f"    .cfi_restore {r}")
    emit("    ret")
    emit("    .cfi_endproc")
    emit("    .size csidh_fp512_mul3_adx, .-csidh_fp512_mul3_adx")
    emit("")
    add_sub(emit)
    emit('    .section .note.GNU-stack,"",@progbits')
    print("\n".join(out))


if __name__ == "__main__":
    main()
