// The processor features that the assembly field arithmetic needs.
//
// A library built with the assembly path (CSIDH_FP_ASM=1) runs MULX (BMI2), ADCX
// and ADOX (ADX) in every field multiplication. It checks for them once, in a
// constructor that runs before main and before the program's own static
// initialisers; on a processor without them it writes one line to standard error
// and exits with status 70 (EX_SOFTWARE) instead of dying of SIGILL later. There is
// no run-time dispatch: it would put an indirect call into every multiplication.
// The environment setting CSIDH_ASSUME_BMI2_ADX=1 skips the check, for emulators
// (valgrind) that execute the instructions without reporting ADX.
//
// A program with work to do that needs no field (csidh-keytool's --help) takes the
// check over by defining
//     extern "C" int const csidh_cpu_check_deferred = 1;
// The constructor then leaves it out, and the program calls check_cpu_for_field()
// itself before its first field operation.
#pragma once

namespace csidh {

// True when the processor reports both BMI2 and ADX (CPUID leaf 7, EBX bits 8 and
// 19); false on any other architecture. Asks CPUID on the first call only.
bool cpu_has_bmi2_adx();

// Returns if has_bmi2_adx is true; otherwise writes the message above to standard
// error and exits with status 70. The constructor passes cpu_has_bmi2_adx(); tests
// pass either answer.
void require_bmi2_adx(bool has_bmi2_adx);

// The constructor's check, for a program that defers it: in a build with the
// assembly field path, require_bmi2_adx(cpu_has_bmi2_adx()) unless
// CSIDH_ASSUME_BMI2_ADX=1; in a portable build, nothing.
void check_cpu_for_field();

} // namespace csidh
