// The sample-aware outputs from a hand-made table: counts summed over the
// records an OTU lists (a record may spread over several samples), the
// shared lines, the OTU table and the BIOM text with names that JSON must
// escape.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "output/samples.h"

namespace {

TEST(SampleOutputs, CountsByRecordAndTheThreeFormats) {
  // Reads 0..2 at input positions 2, 0, 1; position 0 spreads over both
  // samples (as a count table row may).
  SampleTable st;
  st.names = {"S\"1", "S2"};
  st.AddRecord({{0, 3}, {1, 4}});  // position 0
  st.AddRecord({{1, 2}});          // position 1
  st.AddRecord({{0, 1}});          // position 2
  std::vector<int> seqID = {2, 0, 1};
  std::vector<int> freq = {1, 7, 2};
  const ReadView rv{nullptr, nullptr, freq.data(), seqID.data()};
  std::vector<OtuView> otus(2);
  otus[0].reads = {1, 0};
  otus[1].reads = {2};
  const std::vector<std::vector<int64_t>> counts = OtuSampleCounts(otus, rv, st);
  EXPECT_EQ(counts, (std::vector<std::vector<int64_t>>{{4, 4}, {0, 2}}));

  std::ostringstream shared, tab, biom;
  WriteSharedHeader(shared, 3);
  WriteSharedLevel(shared, "0.030", counts, st);
  EXPECT_EQ(shared.str(),
            "label\tGroup\tnumOtus\tOtu1\tOtu2\tOtu3\n"
            "0.030\tS\"1\t2\t4\t0\n"
            "0.030\tS2\t2\t4\t2\n");
  WriteOtuTab(tab, counts, st);
  EXPECT_EQ(tab.str(), "#OTU ID\tS\"1\tS2\nOtu1\t4\t4\nOtu2\t0\t2\n");
  WriteBiom(biom, counts, st, "tarnwick x", "2001-09-09T01:46:40");
  const std::string b = biom.str();
  EXPECT_NE(b.find("{\"id\":\"S\\\"1\", \"metadata\":null}"), std::string::npos) << b;
  EXPECT_NE(b.find("\"shape\":[2,2],\n"), std::string::npos) << b;
  // Zero cells are left out of the sparse matrix.
  EXPECT_NE(b.find("\"data\":[\n\t\t[0,0,4],\n\t\t[0,1,4],\n\t\t[1,1,2]\n\t]\n}\n"),
            std::string::npos)
      << b;
}

}  // namespace
