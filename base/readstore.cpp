/*
 * Defines the process-wide read arrays, and allocates and frees the basic ones. AllocReadTable
 * leaves SeqStrs alone, but FreeReadTable frees it with its strings, which must therefore come
 * from malloc.
 */
#include "base/readstore.h"

#include <cstdlib>

#include "base/util.h"

char** SeqStrs = nullptr;
char** LabelStrs = nullptr;
int* SeqLens = nullptr;
int* Freq = nullptr;
int* SeqID = nullptr;
int SeqNum = 0;
int64_t SumFreq = 0;
float AveSeqLen = 0.0f;
std::vector<int> DupStart, DupPos;
int64_t** KmerTabs = nullptr;
void** KmerTabsNarrow = nullptr;
uint8_t* KmerTabsBytes = nullptr;
int** KmerReadTabs = nullptr;
KmerList** KmerUniq = nullptr;
uint8_t** KmerTabs4 = nullptr;
uint8_t** KmerTabs8 = nullptr;
BlockStore ReadKmerBlocks;

void AllocReadTable(int n) {
  SeqNum = n;
  // One slot more, so that an empty store still owns its arrays.
  const size_t slots = static_cast<size_t>(n) + 1;
  SeqID = static_cast<int*>(Malloc(sizeof(int) * slots));
  Freq = static_cast<int*>(Malloc(sizeof(int) * slots));
  SeqLens = static_cast<int*>(Malloc(sizeof(int) * slots));
  for (size_t i = 0; i < slots; ++i) {
    Freq[i] = 1;
    SeqID[i] = static_cast<int>(i);
  }
}

// Holds pointers into the store, not copies, so it must not be used after FreeReadTable.
ReadRecords StoreRecords() { return ReadRecords(SeqID, &DupStart, &DupPos); }

void FreeReadTable() {
  // Needs SeqNum as it was set, so the strings go before the count is reset.
  for (int i = 0; i < SeqNum; ++i) free(SeqStrs[i]);
  free(SeqStrs);
  free(SeqLens);
  free(Freq);
  free(SeqID);
  // With null pointers and a count of 0, a second call frees nothing.
  SeqStrs = nullptr;
  SeqLens = Freq = SeqID = nullptr;
  SeqNum = 0;
  DupStart.clear();
  DupPos.clear();
}
