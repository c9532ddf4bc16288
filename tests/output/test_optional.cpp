// The optional outputs from a hand-made merge log: the list file, the
// representatives and the OTU table of a level, the Newick trees, and their
// agreement with the "Clusters" lines on a random log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output/levels.h"
#include "output/newick.h"
#include "output/otufiles.h"

namespace {

// Reads 0..n-1 by read index with their abundances, input positions, labels
// (file order) and sequences; pre-clusters and merges take ids from n up.
struct Log {
  std::vector<int> freq, seqID;
  std::vector<std::string> labelText, seqText;
  std::vector<char*> labels, seqs;
  std::vector<MergeEntry> merges;
  std::vector<ClustRec> recs;
  int top;
  float preHeight = 0.0f;

  Log(std::vector<int> f, std::vector<int> ids, std::vector<std::string> fileLabels,
      std::vector<std::string> s)
      : freq(f), seqID(ids), labelText(fileLabels), seqText(s), recs(2 * f.size()) {
    InitRecords(recs.data(), static_cast<int>(recs.size()));
    for (size_t r = 0; r < freq.size(); ++r) {
      recs[r].size = freq[r];
      recs[r].members = {static_cast<uint32_t>(r)};
    }
    for (std::string& t : labelText) labels.push_back(t.data());
    for (std::string& t : seqText) seqs.push_back(t.data());
    top = static_cast<int>(freq.size());
  }
  std::vector<int> dupStart, dupPos;  // further records of each read
  ReadView View() {
    return ReadView{labels.data(), seqs.data(), freq.data(), seqID.data(), &dupStart, &dupPos};
  }
  int PreCluster(const std::vector<int>& reads) {
    int c = top++;
    for (int r : reads) {
      recs[r].members.clear();
      recs[r].mergedInto = c;
      recs[c].members.insert(static_cast<uint32_t>(r));
      recs[c].size += freq[r];
    }
    return c;
  }
  int Merge(int lo, int hi, float dist) {
    int c = top++;
    recs[lo].mergedInto = recs[hi].mergedInto = c;
    recs[c].size = recs[lo].size + recs[hi].size;
    merges.push_back(MergeEntry{lo, hi, dist, 0});
    return c;
  }
  std::string Newick() {
    std::ostringstream os;
    WriteNewick(os, merges.data(), static_cast<int>(merges.size()), recs.data(), top,
                static_cast<int>(freq.size()), View(), preHeight);
    return os.str();
  }
  // Replays the levels; `each` sees the OTUs of every level by label, and
  // `levels` receives the level value of each label.
  std::string Replay(
      float lmin, float lstep, float lmax,
      const std::function<void(const std::string&, const std::vector<OtuView>&)>& each,
      std::map<std::string, float>* levels = nullptr) {
    std::ostringstream otu, list, clusters, progress;
    const ReadView rv = View();
    WriteLevels(merges.data(), static_cast<int>(merges.size()), recs.data(), top, seqID.data(),
                lmin, lstep, lmax, otu, list, clusters, progress,
                [&](float level, const std::string& label, const ClustRec* r, int t) {
                  if (levels) (*levels)[label] = level;
                  each(label, RankOtus(r, t, rv));
                });
    return clusters.str();
  }
};

// Six reads: read index k has input position seqID[k]. Reads 1 and 3 form a
// pre-cluster; 0 and 4 merge at 0.018 and that cluster joins the
// pre-cluster at 0.012, which shows only once its part exists (0.020).
Log SmallLog() {
  Log g({5, 5, 3, 1, 1, 3}, {3, 0, 4, 1, 5, 2},
        {"b1 first", "b2", "a_1", "q'x\tdesc", "c;size=2;", "z"},
        {"AAAA", "CCCC", "GGGG", "TTTT", "ACAC", "GTGT"});
  int p = g.PreCluster({1, 3});
  int m = g.Merge(0, 4, 0.018f);
  g.Merge(m, p, 0.012f);
  return g;
}

TEST(ListFile, OtusByAbundanceThenFirstInputPosition) {
  Log g = SmallLog();
  std::ostringstream list;
  bool header = false;
  g.Replay(0.01f, 0.005f, 0.0251f, [&](const std::string& label, const std::vector<OtuView>& o) {
    if (!header) WriteListHeader(list, static_cast<int>(o.size()));
    header = true;
    WriteListLine(list, label, o, g.View());
  });
  EXPECT_EQ(list.str(),
            "label\tnumOtus\tOtu1\tOtu2\tOtu3\tOtu4\tOtu5\n"
            "0.010\t5\tb1,b2\tq'x\ta_1\tc;size=2;\tz\n"
            "0.015\t5\tb1,b2\tq'x\ta_1\tc;size=2;\tz\n"
            "0.020\t3\tb1,b2,q'x,z\ta_1\tc;size=2;\n"
            "0.025\t3\tb1,b2,q'x,z\ta_1\tc;size=2;\n");
}

TEST(OtuFiles, RepresentativeIsTheMostAbundantReadTiesByInputPosition) {
  Log g = SmallLog();
  std::ostringstream fasta, table;
  g.Replay(0.01f, 0.005f, 0.0251f, [&](const std::string& label, const std::vector<OtuView>& o) {
    if (label != "0.020") return;
    WriteOtuFasta(fasta, o, g.View());
    WriteOtuTable(table, o, g.View());
  });
  // Reads 0 (input 3) and 1 (input 0) both have abundance 5: input 0 wins.
  EXPECT_EQ(fasta.str(),
            ">Otu1;size=12\tb1\nCCCC\n"
            ">Otu2;size=3\ta_1\nGTGT\n"
            ">Otu3;size=3\tc;size=2;\nGGGG\n");
  EXPECT_EQ(table.str(),
            "#OTU ID\tsize\tuniques\trepresentative\tmembers\n"
            "Otu1\t12\t4\tb1\tb1,b2,q'x,z\n"
            "Otu2\t3\t1\ta_1\ta_1\n"
            "Otu3\t3\t1\tc;size=2;\tc;size=2;\n");
}

TEST(Newick, TreesOfTheSmallLog) {
  Log g = SmallLog();
  // The later merge (0.012) stands at the height of its part (0.009), not
  // below it; the pre-cluster (height 0 here) is one node. A read never merged
  // is a root holding one leaf.
  EXPECT_EQ(g.Newick(),
            "('c;size=2;':0.000000);\n"
            "(a_1:0.000000);\n"
            "((b1:0.000000,b2:0.000000):0.009000,('q''x':0.009000,z:0.009000):0.000000);\n");
}

// Readers that need binary trees get them: a pre-cluster of four reads is
// three nested nodes at the pre-cluster height (0.004). Branch lengths are differences of the
// printed heights (0.012346 and 0.005000), so every leaf lies at the printed
// height of its root exactly.
TEST(Newick, BinaryNodesAndBranchesFromPrintedHeights) {
  Log g({1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5}, {"a", "b", "c", "d", "e", "f"},
        {"A", "A", "A", "A", "A", "A"});
  g.preHeight = 0.004f;
  const int p = g.PreCluster({0, 1, 2, 3});
  const int m = g.Merge(4, 5, 0.0099999f);
  g.Merge(p, m, 0.0246913f);
  EXPECT_EQ(g.Newick(),
            "((((a:0.004000,b:0.004000):0.000000,c:0.004000):0.000000,d:0.004000):0.008346,"
            "(e:0.005000,f:0.005000):0.007346);\n");
}

// A read of three identical records is two nested nodes at height 0; a read
// of two records never merged is the root over both.
TEST(Newick, ReadsOfSeveralRecordsAreBinaryToo) {
  Log g({3, 1, 2}, {0, 1, 2}, {"a", "b", "c", "d", "e", "f"}, {"A", "C", "G"});
  g.dupStart = {0, 2, 2, 3};
  g.dupPos = {3, 4, 5};
  g.Merge(0, 1, 0.02f);
  EXPECT_EQ(g.Newick(),
            "(c:0.000000,f:0.000000);\n"
            "(((a:0.000000,d:0.000000):0.000000,e:0.000000):0.010000,b:0.010000);\n");
}

TEST(Newick, NamesQuotedWhereNewickNeedsIt) {
  struct Case {
    const char* name;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"sam1_1", "sam1_1"},     {"r1;size=3;", "'r1;size=3;'"},
      {"it's", "'it''s'"},      {"a(b)", "'a(b)'"},
      {"a,b", "'a,b'"},         {"a:b", "'a:b'"},
      {"a[1]", "'a[1]'"},       {"", "''"},
      {"r1.x-y|z", "r1.x-y|z"},
  };
  for (const Case& c : cases) EXPECT_EQ(NewickName(c.name), c.want) << c.name;
}

TEST(Newick, EmptyLogAndLongChainWithoutRecursion) {
  Log none({}, {}, {}, {});
  EXPECT_EQ(none.Newick(), "");
  // 200000 reads merged one after another: a chain as deep as the reads.
  const int n = 200000;
  std::vector<int> ones(n, 1), ids(n);
  std::vector<std::string> names(n), seqs(n, "A");
  for (int i = 0; i < n; ++i) {
    ids[i] = i;
    names[i] = "r" + std::to_string(i);
  }
  Log chain(ones, ids, names, seqs);
  int c = 0;
  for (int i = 1; i < n; ++i) c = chain.Merge(c, i, 0.02f);
  const std::string text = chain.Newick();
  EXPECT_EQ(std::count(text.begin(), text.end(), '('), n - 1);
  EXPECT_EQ(text.substr(text.size() - 3), ");\n");
}

// ---- Agreement with the level files on a random log ----

struct Node {
  std::string name;  // leaves only
  double length = 0;
  std::vector<Node> kids;
};

class NewickReader {
 public:
  explicit NewickReader(const std::string& s) : s_(s) {}
  Node Tree() {
    Node n = Parse();
    EXPECT_EQ(Get(), ';');
    EXPECT_EQ(Get(), '\n');
    return n;
  }
  bool Done() const { return at_ >= s_.size(); }

 private:
  char Get() { return at_ < s_.size() ? s_[at_++] : '\0'; }
  char Peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  Node Parse() {
    Node n;
    if (Peek() == '(') {
      Get();
      do n.kids.push_back(Parse());
      while (Get() == ',');
    } else if (Peek() == '\'') {
      Get();
      for (;;) {
        char c = Get();
        if (c == '\'' && Peek() != '\'') break;
        if (c == '\'') Get();
        n.name += c;
      }
    } else {
      while (!strchr("(),:;", Peek())) n.name += Get();
    }
    if (Peek() == ':') {
      Get();
      size_t used = 0;
      n.length = std::stod(s_.substr(at_), &used);
      at_ += used;
    }
    return n;
  }
  const std::string& s_;
  size_t at_ = 0;
};

// Height of a node (from its first leaf) and the groups of leaves below the
// cut: maximal subtrees whose height is within `cut`.
double Height(const Node& n) { return n.kids.empty() ? 0 : n.kids[0].length + Height(n.kids[0]); }

void Leaves(const Node& n, std::set<std::string>& out) {
  if (n.kids.empty()) out.insert(n.name);
  for (const Node& k : n.kids) Leaves(k, out);
}

void Cut(const Node& n, double cut, std::set<std::set<std::string>>& groups) {
  if (Height(n) <= cut) {
    std::set<std::string> g;
    Leaves(n, g);
    groups.insert(g);
    return;
  }
  for (const Node& k : n.kids) Cut(k, cut, groups);
}

TEST(OptionalOutputs, AgreeWithTheClustersLinesAtEveryLevel) {
  std::mt19937 rng(11);
  for (int round = 0; round < 5; ++round) {
    const int n = 60;
    std::vector<int> freq(n), ids(n);
    std::vector<std::string> names(n), seqs(n, "ACGT");
    for (int i = 0; i < n; ++i) {
      freq[i] = 1 + static_cast<int>(rng() % 20);
      ids[i] = i;
      names[i] = (i % 7 ? "r" : "r_") + std::to_string(i);
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    Log g(freq, ids, names, seqs);
    std::vector<int> active;
    for (int r = 0; r < n; ++r) active.push_back(r);
    std::shuffle(active.begin(), active.end(), rng);
    for (int k = 0; k < 4; ++k) {  // four pre-clusters of three reads
      std::vector<int> part(active.end() - 3, active.end());
      active.resize(active.size() - 3);
      active.insert(active.begin(), g.PreCluster(part));
    }
    while (active.size() > 6) {
      std::shuffle(active.begin(), active.end(), rng);
      int a = active.back();
      active.pop_back();
      int b = active.back();
      active.pop_back();
      // Distances off the level grid by at least 0.0005.
      float d = 0.0105f + 0.0025f * static_cast<float>(rng() % 64) + 0.001f * (rng() % 2);
      active.push_back(g.Merge(std::min(a, b), std::max(a, b), d));
    }
    const std::string tree = g.Newick();
    std::vector<Node> trees;
    NewickReader reader(tree);
    while (!reader.Done()) trees.push_back(reader.Tree());
    EXPECT_EQ(trees.size(), active.size());
    std::set<std::string> all;
    for (const Node& t : trees) Leaves(t, all);
    EXPECT_EQ(all.size(), static_cast<size_t>(n));

    std::map<std::string, std::set<std::set<std::string>>> listed;
    std::map<std::string, float> levels;
    const std::string clusters = g.Replay(
        0.01f, 0.0025f, 0.15f,
        [&](const std::string& label, const std::vector<OtuView>& o) {
          for (const OtuView& v : o) {
            std::set<std::string> s;
            for (int r : v.reads) s.insert(names[ids[r]]);
            listed[label].insert(s);
          }
        },
        &levels);
    std::istringstream lines(clusters);
    std::string line;
    while (std::getline(lines, line)) {
      const std::string label = line.substr(0, 5);
      std::set<std::set<std::string>> want;
      std::istringstream groups(line.substr(7));
      std::string group;
      while (std::getline(groups, group, '|')) {
        std::istringstream posts(group);
        std::set<std::string> s;
        for (int pos; posts >> pos;) s.insert(names[pos]);
        want.insert(s);
      }
      EXPECT_EQ(listed[label], want) << "round " << round << " level " << label;
      std::set<std::set<std::string>> cut;
      // Heights come back as sums of rounded branch lengths.
      for (const Node& t : trees) Cut(t, levels[label] / 2 + 1e-5, cut);
      EXPECT_EQ(cut, want) << "round " << round << " level " << label << "\n" << tree;
    }
  }
}

}  // namespace
