// The partition tree over cluster ids on a geometric ladder of radii: places
// ids, removes and condenses them, and answers nearest-neighbour queries.
// Changes run in one thread at a time; insertions may run while other
// threads call FindInsertParent; searches (EstimateNN, FindNN) run in many
// threads at once while nothing changes the tree.
#pragma once
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/records.h"
#include "tree/PBPTree.h"

class KmerQuery;

// How far past its best a certifying search measures every cluster. Its
// next search, once the neighbour has merged away, is then mostly answered
// by the clusters its two nearest became part of (NearestFromCertificate)
// instead of a search of the whole tree. Against exact average linkage and
// the work on 20,000 reads: 0.002 agrees less, 0.004 and 0.005 align more
// and compare k-mers no less.
constexpr float kCertifyMargin = 0.003f;

// A search answered from the certificate of the query's last full search.
// A cluster made since by merges lies at least as far as the nearest of its
// parts (average linkage), so only the clusters that seen1 and seen2 are
// now part of can lie closer than reach. Measures those; when the nearest
// lies within reach, the record takes it, the runner-up and the
// certificate narrowed to them, and the answer is true. Else false, and the
// record is as it was.
bool NearestFromCertificate(int query, const ClustRec* recs, SwapRec* rec);

// The k-mer distances from a query to the centres its descent compared, in
// the order compared.
using DescentPlan = std::vector<std::pair<int, float>>;

// Where one descent of a query through the tree takes its k-mer distances:
// from a plan made ahead when the plan has the centre, else compared. A
// planning descent records every distance it compares in its plan.
class DescentDists {
 public:
  DescentDists(KmerQuery& q, const DescentPlan* plan) : q_(q), plan_(plan) {}
  DescentDists(KmerQuery& q, DescentPlan& record) : q_(q), record_(&record) {}
  float Of(int centre);
  // The query's id for the cached alignments; -1 while it has none, and
  // when it follows a plan: a plan is made for a cluster that has no id yet
  // and so no alignment, and its descent compares as the plan did.
  int Id() const;

 private:
  KmerQuery& q_;
  const DescentPlan* plan_ = nullptr;
  DescentPlan* record_ = nullptr;
};

class TreeClust {
 public:
  Tree* root = nullptr;
  float bottom_level;
  float inc;
  float top_level;

  TreeClust(float low, float high);
  ~TreeClust();
  TreeClust(const TreeClust&) = delete;
  TreeClust& operator=(const TreeClust&) = delete;

  // Places id where its descent ends; with the plan of that descent, made
  // before the tree last changed (for the cluster of the merge that gives
  // out id, which nothing has aligned yet), its distances are taken from
  // there.
  Tree* AddSeq(int id, const DescentPlan* plan = nullptr);
  // The descent AddSeq would make for a cluster that has no id yet, q
  // prepared from its tables. Reads the tree only: many threads may plan at
  // once while nothing changes it.
  void PlanDescent(KmerQuery& q, DescentPlan& plan) const;
  Tree* AddSeqAt(int id, Tree* node);
  Tree* AddSeqFrom(int id, int branch_id, Tree* node);
  Tree* CreateBranch(int id, float x);
  Tree* FindInsertParent(int id);
  void RemoveNode(Tree* node);
  Tree* Condense(Tree* node, int id);
  // Replaces the leaves of bottom node `node` whose ids are in `members` by
  // one leaf of `id`; the other leaves stay.
  Tree* CondenseSome(Tree* node, int id, const IdSet& members);
  void ListBottom(std::vector<Tree*>& v);
  // Not called by the clustering run: prints the leaves, for debugging.
  void ListLeaves(FILE* f);

  // The one-alignment guess of query's neighbour: the centre of the
  // smallest ball that holds another cluster, or -1 when the query is alone
  // below the root. EstimateNN puts it and its alignment distance in rec
  // (unchanged when there is none); EstimateNeighbour only names it, so
  // that the distance can be taken later, while the tree changes.
  int EstimateNeighbour(int query, const ClustRec* recs) const;
  void EstimateNN(int query, ClustRec* recs, SwapRec* rec);
  void FindNN(int query, SwapRec* rec, float stop);
  // The nodes every search starts from: the root's children, each followed
  // down its chain of single children. Valid until the tree next changes.
  void ListTop(std::vector<Tree*>& top) const;
  // FindNN starting from `top` as ListTop gave it for the tree as it is: a
  // batch of searches lists it once instead of once a search. With
  // `certify`, the search measures every cluster within kCertifyMargin past
  // its best and leaves the record its certificate (the two nearest it
  // measured, and the distance below which they were all it found); a
  // search stopped early, or without it, leaves none.
  void FindNN(int query, SwapRec* rec, float stop, const std::vector<Tree*>& top,
              bool certify = false);

  // Lays the upper rungs out for the searches, in one thread while nobody
  // reads the tree: every kPackEvery calls, the children of each node down
  // to kPackRungs rungs below the top move into consecutive slots (see
  // Tree::PackChildren), where the nodes that every search opens lay
  // spread over the pool wherever a slot was free when they were made. The
  // tree stays the same tree, the searches the same searches.
  void PackUpper();

  // Moves into `out` the ids that have lost their last node in the tree
  // since the last call: nothing in the tree reads them any more.
  void TakeReleased(std::vector<int>& out);

 private:
  void Created(const Tree* n);
  // Counts out every node of the subtree below and at n, before it goes.
  void Gone(const Tree* n);
  std::vector<int> nodes_;  // tree nodes carrying each id
  std::vector<int> released_;
  static constexpr int kPackRungs = 5;
  static constexpr int kPackEvery = 32;
  int packCalls_ = 0;
};
