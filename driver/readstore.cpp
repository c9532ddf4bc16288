/*
 * Defines the global read store, which starts out empty: null arrays and zero counts.
 */
#include "driver/readstore.h"

char** SeqStrs = nullptr;
char** LabelStrs = nullptr;
int* SeqLens = nullptr;
int* Freq = nullptr;
int* SeqID = nullptr;
int SeqNum = 0;
int64_t SumFreq = 0;
float AveSeqLen = 0.0f;
int** KmerTabs = nullptr;
int** KmerUniq = nullptr;
uint8_t** KmerTabs8 = nullptr;
