// The processor-feature check of the assembly field path: CPUID's answer against
// the kernel's view in /proc/cpuinfo, and the message and exit status on a
// processor without BMI2 and ADX (the answer injected).

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cpu.h"

namespace {

// Whether the kernel lists both bmi2 and adx among the first processor's flags;
// nothing when /proc/cpuinfo has no flags line.
std::optional<bool> kernel_lists_bmi2_adx()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line);
        bool bmi2 = false, adx = false;
        for (std::string w; words >> w;) {
            bmi2 = bmi2 || w == "bmi2";
            adx = adx || w == "adx";
        }
        return bmi2 && adx;
    }
    return std::nullopt;
}

TEST(CpuFeatures, DetectionAgreesWithProcCpuinfo)
{
    std::optional<bool> const kernel_says = kernel_lists_bmi2_adx();
    if (!kernel_says)
        GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    EXPECT_EQ(csidh::cpu_has_bmi2_adx(), *kernel_says);
    EXPECT_EQ(csidh::cpu_has_bmi2_adx(), *kernel_says); // the remembered answer
}

TEST(CpuFeatures, CheckFailsWithOneLineAndStatus70OnlyWithoutTheFeatures)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(csidh::require_bmi2_adx(false), ::testing::ExitedWithCode(70),
                "^csidh: this build needs a processor with BMI2 and ADX \\(MULX, ADCX, ADOX\\); rebuild with "
                "-DCSIDH_FP_ASM=OFF for the portable path\n$");
    EXPECT_EXIT(
        {
            csidh::require_bmi2_adx(true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

} // namespace
