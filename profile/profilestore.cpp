#include "profile/profilestore.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/util.h"

ProfileStore Profiles;

// A packed profile: two 32-bit words (columns, mixed columns), one form byte
// per column, padding to a 32-bit boundary, then seven floats per mixed
// column in column order. Form k < 7: the column is the unit vector of
// character k; kMixed: its values follow.

namespace {

constexpr unsigned char kMixed = 7;

struct Header {
  int32_t len;
  int32_t mixed;
};

size_t FormBytes(int len) { return (static_cast<size_t>(len) + 3) & ~size_t{3}; }

// The character k whose unit vector the column is, bit for bit, or kMixed.
unsigned char Form(const ProbChar& col) {
  static const float kOne = 1.0f;
  int at = -1;
  for (int k = 0; k < 7; ++k) {
    uint32_t bits, one;
    memcpy(&bits, &col.prob[k], sizeof bits);
    memcpy(&one, &kOne, sizeof one);
    if (bits == one && at < 0)
      at = k;
    else if (bits != 0)
      return kMixed;
  }
  return at < 0 ? kMixed : static_cast<unsigned char>(at);
}

}  // namespace

ProfileStore::~ProfileStore() { Drop(); }

void ProfileStore::Drop() {
  for (unsigned char* p : packed_) free(p);
  packed_.clear();
}

void ProfileStore::Reset(int first, int count) {
  Drop();
  first_ = first;
  packed_.assign(static_cast<size_t>(count), nullptr);
}

void ProfileStore::Put(int c, const ProbString& p) { PutPacked(c, Pack(p)); }

void ProfileStore::PutPacked(int c, unsigned char* packed) {
  unsigned char*& slot = packed_[static_cast<size_t>(c - first_)];
  free(slot);
  slot = packed;
}

unsigned char* ProfileStore::Pack(const ProbString& p) {
  if (p.len == 0) return nullptr;
  int mixed = 0;
  for (int i = 0; i < p.len; ++i) mixed += Form(p.data[i]) == kMixed;
  const size_t bytes = sizeof(Header) + FormBytes(p.len) + sizeof(ProbChar) * mixed;
  unsigned char* out = static_cast<unsigned char*>(Malloc(bytes));
  Header h{p.len, mixed};
  memcpy(out, &h, sizeof h);
  unsigned char* form = out + sizeof(Header);
  unsigned char* values = form + FormBytes(p.len);
  for (int i = 0; i < p.len; ++i) {
    form[i] = Form(p.data[i]);
    if (form[i] == kMixed) {
      memcpy(values, p.data[i].prob, sizeof(ProbChar));
      values += sizeof(ProbChar);
    }
  }
  return out;
}

size_t ProfileStore::PackedBytes(const unsigned char* packed) {
  if (!packed) return 0;
  Header h;
  memcpy(&h, packed, sizeof h);
  return sizeof(Header) + FormBytes(h.len) + sizeof(ProbChar) * static_cast<size_t>(h.mixed);
}

void ProfileStore::Get(int c, ProbString& out) const {
  const unsigned char* in = packed_[static_cast<size_t>(c - first_)];
  if (!in) {
    out.Clear();
    return;
  }
  Header h;
  memcpy(&h, in, sizeof h);
  if (out.len != h.len) out.Alloc(h.len);
  const unsigned char* form = in + sizeof(Header);
  const unsigned char* values = form + FormBytes(h.len);
  for (int i = 0; i < h.len; ++i) {
    float* col = out.data[i].prob;
    if (form[i] == kMixed) {
      memcpy(col, values, sizeof(ProbChar));
      values += sizeof(ProbChar);
    } else {
      for (int k = 0; k < 7; ++k) col[k] = 0.0f;
      col[form[i]] = 1.0f;
    }
  }
}

void ProfileStore::Clear(int c) {
  unsigned char*& slot = packed_[static_cast<size_t>(c - first_)];
  free(slot);
  slot = nullptr;
}
