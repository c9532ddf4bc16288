#include "driver/outputnames.h"

#include <filesystem>

#include "base/util.h"

std::string OutputBase(const Options& opt) {
  if (opt.outBase) return opt.outBase;
  std::string base = opt.input;
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".gz") == 0) base.resize(base.size() - 3);
  return base;
}

std::vector<std::string> OutputNames(const std::string& base) {
  std::vector<std::string> names;
  std::string name = base;
  for (const char* ext : {"OTU", "Cluster_List", "Clusters", "tree"}) {
    RepExt(name, ext);
    names.push_back(name);
  }
  return names;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}
