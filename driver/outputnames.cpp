/*
 * Derives the base name of the outputs from the input path and -o, adds the extensions to it, and
 * tells whether two paths lead to one file.
 */
#include "driver/outputnames.h"

#include <filesystem>

#include "base/util.h"

namespace {

// The input path without a trailing ".gz" and then without its extension.
std::string InputStem(std::string input) {
  if (input.size() > 3 && input.compare(input.size() - 3, 3, ".gz") == 0)
    input.resize(input.size() - 3);
  return DropExt(input);
}

}  // namespace

std::string OutputBase(const Options& opt) {
  const std::string stem = InputStem(opt.input ? opt.input : "");
  if (!opt.outBase) return stem;
  std::string base = opt.outBase;
  std::error_code ec;
  const bool folder =
      !base.empty() && (base.back() == '/' || std::filesystem::is_directory(base, ec));
  if (!folder) return base;
  if (base.back() != '/') base += '/';
  const size_t sep = stem.find_last_of('/');
  // A folder takes only the last part of the stem: "data/reads" with -o "out" becomes "out/reads"
  // if out exists.
  return base + (sep == std::string::npos ? stem : stem.substr(sep + 1));
}

std::string OutputName(const std::string& base, const std::string& ext) { return base + "." + ext; }

std::vector<std::string> OutputNames(const std::string& base) {
  std::vector<std::string> names;
  for (const char* ext : {"OTU", "Cluster_List", "Clusters", "tree"})
    names.push_back(OutputName(base, ext));
  return names;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  // The error code keeps a missing file from throwing; it counts as not the same.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}
