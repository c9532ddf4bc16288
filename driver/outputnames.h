// The names of a run's output files and the check that none of them is an
// input.
#pragma once
#include <string>
#include <vector>

#include "driver/options.h"

// Base name of the outputs: the -o value, or the input path without a
// trailing ".gz".
std::string OutputBase(const Options& opt);

// base.OTU, base.Cluster_List, base.Clusters, base.tree, in this order.
std::vector<std::string> OutputNames(const std::string& base);

// True when both names denote the same file (equal strings, or both exist and
// are one file).
bool SameFile(const std::string& a, const std::string& b);
