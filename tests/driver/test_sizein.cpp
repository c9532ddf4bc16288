// Read names and abundance annotations in FASTA headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/readname.h"
#include "driver/sizein.h"

namespace {

// Checks on literal headers how the read name is cut off at the first white space, and how an
// abundance is taken from that name, either from a ;size= field or from a trailing _N.
TEST(ReadName, FirstWordOfTheHeader) {
  EXPECT_EQ(ReadName("r1 sample=x"), "r1");
  EXPECT_EQ(ReadName("r1\tsample=x"), "r1");
  EXPECT_EQ(ReadName("r1;size=3;"), "r1;size=3;");
  EXPECT_EQ(ReadName(" desc"), "");
  EXPECT_EQ(ReadName(""), "");
}

TEST(SizeAnnotation, ConventionsAndFaults) {
  struct Case {
    const char* label;
    int result;  // 1 found, 0 none, -1 malformed
    int size;
  };
  // 2147483647 is the largest size accepted, and one more is malformed. A bad number after ;size=
  // is a fault, while a tail such as _7x is simply no annotation. _7 has no name before the
  // underscore and gives none either.
  const std::vector<Case> cases = {
      {"a;size=3;", 1, 3},
      {"a;size=3", 1, 3},
      {"a;size=12;sample=x;", 1, 12},
      {"a;sample=x;size=5", 1, 5},
      {"a;size=7 desc;size=9", 1, 7},
      {"a_7", 1, 7},
      {"a_b_12 x", 1, 12},
      {"a;size=2147483647", 1, 2147483647},
      {"a;size=4;x_9", 1, 4},  // ;size= wins over a trailing _N
      {"a", 0, 0},
      {"a b;size=3", 0, 0},  // only the read name counts
      {"a b_3", 0, 0},
      {"a_", 0, 0},
      {"_7", 0, 0},
      {"a_x7", 0, 0},
      {"a_7x", 0, 0},
      {"", 0, 0},
      {"a;size=;", -1, 0},
      {"a;size=", -1, 0},
      {"a;size=0;", -1, 0},
      {"a;size=-3;", -1, 0},
      {"a;size=3x;", -1, 0},
      {"a;size=2147483648", -1, 0},
      {"a;size=99999999999999999999", -1, 0},
      {"a_0", -1, 0},
      {"a_2147483648", -1, 0},
  };
  for (const Case& c : cases) {
    int size = 0;
    EXPECT_EQ(SizeAnnotation(c.label, &size), c.result) << c.label;
    // The size is compared only when one was found.
    if (c.result == 1) {
      EXPECT_EQ(size, c.size) << c.label;
    }
  }
}

}  // namespace
