// The profile store: the profile of every cluster that is not a read, by
// cluster id, kept packed. Most columns of a cluster of similar reads put
// all their mass on one character; such a column takes one byte, any other
// a byte and its seven values. A profile comes back with the values it was
// stored with, bit for bit. Present on every rank; written by one thread at
// a time (the ordered sections of pre-clustering or the control thread),
// read by parallel searches (each reading into a profile of its own).
#pragma once
#include <vector>

#include "profile/ProbModel.h"

class ProfileStore {
 public:
  ProfileStore() = default;
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // Room for the cluster ids first .. first + count - 1, all empty; drops
  // what was kept before.
  void Reset(int first, int count);
  void Put(int c, const ProbString& p);
  // The packed form of p (Malloc'ed; null for an empty profile), made by any
  // thread, and its storing as c's profile (taken).
  static unsigned char* Pack(const ProbString& p);
  // The bytes of a packed profile (0 for none).
  static size_t PackedBytes(const unsigned char* packed);
  void PutPacked(int c, unsigned char* packed);
  // The profile of c into out (empty when none is kept).
  void Get(int c, ProbString& out) const;
  void Clear(int c);

 private:
  void Drop();
  int first_ = 0;
  std::vector<unsigned char*> packed_;
};

extern ProfileStore Profiles;
