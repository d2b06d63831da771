#include "core/base/isa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace tarn::core {
namespace {

TEST(Isa, ATestCanPutEachFormInForceAndTheChoiceComesBack) {
  const Isa before = isa();
  const std::vector<Isa> forms = availableIsas();
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.front(), Isa::Portable);
  EXPECT_TRUE(runs(Isa::Portable));
  EXPECT_TRUE(runs(before));
  for (Isa form : {Isa::Portable, Isa::Avx2, Isa::Avx512}) {
    {
      IsaForTesting scope(form);
      // Never a form the processor lacks: the next one down.
      EXPECT_EQ(isa(), runs(form) ? form : forms.back()) << isaName(form);
      {
        IsaForTesting inner(Isa::Portable);
        EXPECT_EQ(isa(), Isa::Portable);
      }
      EXPECT_EQ(isa(), runs(form) ? form : forms.back()) << isaName(form);
    }
    EXPECT_EQ(isa(), before);
  }
}

// The variable is read once per process, so each setting runs in a child.
TEST(Isa, TheEnvironmentLowersTheChoiceButNeverRaisesIt) {
  const std::string self = ::testing::internal::GetArgvs().front();
  struct Case {
    const char* value;
    Isa want;
  } cases[] = {{"portable", Isa::Portable},
               {"avx2", runs(Isa::Avx2) ? Isa::Avx2 : Isa::Portable},
               {"avx512", availableIsas().back()},
               {"AVX2", availableIsas().back()}, // unknown words are ignored
               {"", availableIsas().back()}};
  for (const Case& c : cases) {
    const std::string command = "TARN_ISA='" + std::string(c.value) + "' '" + self +
                                "' --gtest_filter=Isa.DISABLED_ReportsTheFormInForce"
                                " --gtest_also_run_disabled_tests > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.value;
    EXPECT_EQ(WEXITSTATUS(status), 10 + static_cast<int>(c.want)) << c.value;
  }
}

// Run by the test above in a child process: exits with 10 + the form.
TEST(Isa, DISABLED_ReportsTheFormInForce) {
  std::exit(10 + static_cast<int>(isa()));
}

} // namespace
} // namespace tarn::core
