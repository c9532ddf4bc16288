// The names of a run's output files and the check that none of them is an
// input.
#pragma once
#include <string>
#include <vector>

#include "driver/options.h"

// Base name B of the outputs: the -o value as given; when -o names a folder
// (an existing one, or a name ending in '/'), that folder followed by the
// input's file name without its extension; without -o, the input path
// without a trailing ".gz" and then without its extension.
std::string OutputBase(const Options& opt);

// B.ext.
std::string OutputName(const std::string& base, const std::string& ext);

// B.OTU, B.Cluster_List, B.Clusters, B.tree, in this order.
std::vector<std::string> OutputNames(const std::string& base);

// True when both names denote the same file (equal strings, or both exist and
// are one file).
bool SameFile(const std::string& a, const std::string& b);
