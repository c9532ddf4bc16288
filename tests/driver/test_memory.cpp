// Allocation failure ends the run with status 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/util.h"

namespace {

TEST(MallocDeathTest, ExhaustionEndsWithStatusOne) {
  const size_t huge = SIZE_MAX / 2;
  EXPECT_EXIT(Malloc(huge), testing::ExitedWithCode(1), "Out of Memory Size requested!");
  EXPECT_EXIT(Realloc(nullptr, huge), testing::ExitedWithCode(1), "Out of Memory Size requested!");
}

// A container that cannot grow stops the run the same way, also inside a
// thread other than the main one, instead of ending it with std::bad_alloc.
TEST(MallocDeathTest, FailedContainerGrowthEndsWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports a failed operator new itself";
#endif
  auto grow = [] {
    InstallOutOfMemoryStop();
    std::thread worker([] {
      std::vector<char> v;
      v.reserve(SIZE_MAX / 4);
    });
    worker.join();
  };
  EXPECT_EXIT(grow(), testing::ExitedWithCode(1), "Out of Memory Size requested!");
}

TEST(Malloc, ZeroBytesGiveAUsablePointer) {
  void* p = Malloc(0);
  EXPECT_NE(p, nullptr);
  p = Realloc(p, 64);
  EXPECT_NE(p, nullptr);
  free(p);
}

}  // namespace
