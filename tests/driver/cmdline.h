// A parsed command line for the option tests: the options point into the
// arguments it keeps; what the parser printed on standard error is kept too.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/options.h"

class Cmd {
 public:
  explicit Cmd(std::vector<std::string> args) : args_(std::move(args)) {
    args_.insert(args_.begin(), "tarnwick");
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    testing::internal::CaptureStderr();
    ParseOptions(static_cast<int>(args_.size()), argv_.data(), opt);
    err = testing::internal::GetCapturedStderr();
  }
  Cmd(const Cmd&) = delete;
  Cmd& operator=(const Cmd&) = delete;
  Options opt;
  std::string err;

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};
