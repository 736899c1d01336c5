#include "cpu.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

extern "C" {
[[gnu::weak]] extern int const csidh_cpu_check_deferred;
}

namespace csidh {

namespace {

bool detect_bmi2_adx()
{
#if defined(__x86_64__) || defined(__i386__)
    // Leaf 7 exists only when the highest standard leaf reaches it; asking for a
    // leaf above the maximum returns another leaf's data on some processors.
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    unsigned const bmi2 = 1U << 8, adx = 1U << 19;
    return (ebx & (bmi2 | adx)) == (bmi2 | adx);
#else
    return false;
#endif
}

#if CSIDH_FP_ASM
// Priority 101, the first one open to programs: the check runs before every C++
// static initialiser of the program it is linked into, which could otherwise reach
// a field operation first. A program that defines csidh_cpu_check_deferred (cpu.h)
// does the check itself; the weak reference is null in every other program.
__attribute__((constructor(101))) void check_cpu_for_asm()
{
    if (&csidh_cpu_check_deferred != nullptr && csidh_cpu_check_deferred != 0)
        return;
    check_cpu_for_field();
}
#endif

} // namespace

// The remembered answer: 0 before the first call, then 1 (no) or 2 (yes). A plain
// atomic rather than a function-local static, whose guard would need the C++ runtime
// (__cxa_guard_acquire) in every program that links the library, C programs included;
// racing first calls each ask CPUID and store the same answer.
constinit static std::atomic<int> cpu_answer{0};

bool cpu_has_bmi2_adx()
{
    int answer = cpu_answer.load(std::memory_order_relaxed);
    if (answer == 0) {
        answer = detect_bmi2_adx() ? 2 : 1;
        cpu_answer.store(answer, std::memory_order_relaxed);
    }
    return answer == 2;
}

void require_bmi2_adx(bool has_bmi2_adx)
{
    if (has_bmi2_adx)
        return;
    std::fputs("csidh: this build needs a processor with BMI2 and ADX (MULX, ADCX, ADOX); rebuild with "
               "-DCSIDH_FP_ASM=OFF for the portable path\n",
               stderr);
    std::exit(70);
}

// CSIDH_ASSUME_BMI2_ADX=1 in the environment skips the check: valgrind executes
// ADCX and ADOX but its CPUID hides ADX, and the constant-time tests run under it.
void check_cpu_for_field()
{
#if CSIDH_FP_ASM
    char const *assume = std::getenv("CSIDH_ASSUME_BMI2_ADX");
    if (assume && assume[0] == '1' && assume[1] == 0)
        return;
    require_bmi2_adx(cpu_has_bmi2_adx());
#endif
}

} // namespace csidh
