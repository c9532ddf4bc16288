// Inputs in every shape other tools produce, through the executable: each
// either runs to complete outputs or stops with a message naming the
// problem, and a stopped run leaves the folder as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/runtool.h"

namespace {

// Runs the executable on one table of inputs and on two larger constructed cases, and judges it by
// exit status, messages and the files it leaves. A table row is written into a scratch folder, the
// folder is listed with its contents, the tool runs, and the folder is listed again. A refused run
// must leave both listings equal. A completed run must add exactly the expected files, which
// ExpectPartitions then checks against the counts printed on standard output. These four
// extensions are the outputs of every completed run.
const char* const kExts[] = {"OTU", "Cluster_List", "Clusters", "tree"};

// Gives the same string for the same seed, so a failing case can be repeated. Without an alphabet
// each byte may take any value, including NUL and line ends; an alphabet must not be empty, since
// its length is the divisor.
std::string Random(size_t n, unsigned seed, const char* alphabet = nullptr) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = alphabet ? alphabet[rng() % strlen(alphabet)] : static_cast<char>(rng() & 0xff);
  return s;
}

// One row of the table. Rows are written as brace lists in the order of these fields, so a new
// field belongs at the end with a default, as the last three have; otherwise the existing rows
// would shift.
struct BadInput {
  // Also the source of the test name, where characters other than letters and digits become
  // underscores. Two rows with the same number of ranks must still differ after that.
  const char* name;
  // Paths may hold folders, which are created first. A row that needs a folder to exist lists a
  // file inside it, such as "sub/keep".
  std::vector<std::pair<std::string, std::string>> files;  // written into the scratch folder
  std::vector<std::string> args;                           // "{dir}" is the scratch folder
  int ranks;                                               // 0: without mpirun
  int status;                                              // expected exit status
  // An empty fragment is found at position 0 of any text, so the test needs no special case for
  // it.
  std::string message;  // fragment of standard error ("" when nothing is required)
  int reads;            // distinct reads of a run that completes (-1: not counted)
  // May hold "{dir}" and has no extension; the names of the four outputs are made from it.
  std::string base;     // output base of a run that completes
  std::vector<std::pair<std::string, int>> modes = {};  // chmod after writing
  // A bash command line instead of args, for pipes and limits: "{run}"
  // stands for the executable (under mpirun when ranks > 0), "{dir}" for the
  // scratch folder.
  std::string shell = "";
  // Given relative to the scratch folder, not to the output base.
  std::vector<std::string> extra = {};  // outputs beyond the four of a complete run
};

std::vector<BadInput> Cases() {
  // As root, permissions do not stop reading or writing: those runs complete.
  const bool root = geteuid() == 0;
  const std::string acgt = "ACGT";
  // Two reads of ten bases that differ in the last two. Most rows share them, and the frequency,
  // group and count files refer to their names a and b in this order.
  const std::pair<std::string, std::string> fa = {"in.fa", ">a\nACGTACGTAA\n>b\nACGTACGTTT\n"};
  const std::vector<std::string> freqRun = {"-f", "{dir}/in.freq", "{dir}/in.fa"};
  // The output base when a run has no -o: the path of the input without its extension.
  const std::string ok = "{dir}/in";
  // The two reads of fa as one gzip member.
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x4b\xe4\x72\x74\x76\x0f\x01\x63"
      "\x47\x2e\xbb\x24\x38\x2f\x24\x84\x0b\x00\xbb\xd9\xb0\x90\x1c\x00\x00\x00",
      37);
  const std::pair<std::string, std::string> fq = {
      "in.fq", "@a\nACGTACGTAA\n+\nIIIIIIIIII\n@b\nACGTACGTTT\n+\nIIIIIIIIII\n"};
  // Earlier outputs under the names of a run, which a refused run must keep.
  const std::vector<std::pair<std::string, std::string>> earlier = {
      fa, {"in.OTU", "earlier\n"}, {"in.Cluster_List", "earlier\n"}, {"in.tree", ""}};
  // The arguments ask for the name list and for OTU files at seven levels. The levels here and in
  // the file list below must stay the same, or the listing of the folder will not match.
  std::vector<std::string> otus = {"--list"};
  for (const char* l : {"0.010", "0.020", "0.030", "0.050", "0.100", "0.120", "0.150"})
    otus.insert(otus.end(), {"--otus", l});
  otus.push_back("{dir}/in.fa");
  // The outputs that this run adds to the usual four: one list file and two files for each of
  // seven levels, 15 in all.
  std::vector<std::string> otuFiles = {"in.list"};
  for (const char* l : {"0.010", "0.020", "0.030", "0.050", "0.100", "0.120", "0.150"}) {
    // The level text is part of the file name, as in in.0.010.otus.fa, so it has to be spelled as
    // in the arguments.
    otuFiles.push_back(std::string("in.") + l + ".otus.fa");
    otuFiles.push_back(std::string("in.") + l + ".otus.tsv");
  }
  // The longest extension, .Cluster_List, has 13 bytes, so this base gives names of up to 253
  // bytes, within the usual limit of 255 for a file name.
  const std::string longBase(240, 'n');
  // With .Cluster_List this makes 263 bytes, beyond the limit of 255, while .OTU would still fit
  // with 254. The run must therefore stop although some of its names are possible.
  const std::string tooLong(250, 'n');
  // A read of a single repeated base ahead of the two usual ones; its row gives it a very high
  // abundance through the frequency file.
  std::string homopolymer = ">poly\n" + std::string(250, 'A') + "\n" + fa.second;
  // Each row gives name, files, arguments, ranks, status, message, unique reads and output base;
  // the last two matter only when the run completes. Unique reads are distinct sequences, not
  // records. In the row with NUL bytes the string is built with a length of 26, since a plain
  // literal would end at the first NUL. With those bytes dropped, record a is ACG, TAC and GT, the
  // same sequence as b, so one unique read is expected.
  std::vector<BadInput> rows = {
      {"binary garbage",
       {{"in.fa", Random(5000, 1)}},
       {"{dir}/in.fa"},
       0,
       1,
       "Invalid file format, expected '>' to start FASTA label",
       0,
       ""},
      {"binary garbage after a '>'",
       {{"in.fa", ">" + Random(5000, 2)}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       -1,
       ok},
      {"NUL bytes inside a sequence",  // the NUL bytes dropped, both records are one read
       {{"in.fa", std::string(">a\nACG\0TAC\0\0GT\n>b\nACGTACGT\n", 26)}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       1,
       ok},
      {"CR-only line ends",
       {{"in.fa", ">a\rACGTACGTAA\r>b\rACGTACGTTT\r"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"CRLF line ends",
       {{"in.fa", ">a\r\nACGTAC\r\nGTAA\r\n>b\r\nACGTACGTTT\r\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"lower case",
       {{"in.fa", ">a\nacgtacgtaa\n>b\nAcGtAcGtTt\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"IUPAC letters and gaps",
       {{"in.fa", ">a\nACGRYKMSWBDHVN-.ACGT\n>b\nAC--GT..ACGT\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a read of only N",
       {{"in.fa", ">n\nNNNNNNNNNN\n>a\nACGTACGTAA\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a record with an empty sequence",
       {{"in.fa", ">e\n>a\nACGTACGTAA\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a header with nothing after it",
       {{"in.fa", ">a\nACGTACGTAA\n>b"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a 1 MB header",
       {{"in.fa", ">" + Random(1 << 20, 3, "abc =;") + "\nACGTAC\n" + fa.second}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       3,
       ok},
      {"a 200,000-base sequence",
       {{"in.fa", ">long\n" + Random(200000, 4, acgt.c_str()) + "\n" + fa.second}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       3,
       ok},
      {"one read", {{"in.fa", ">a\nACGTACGTAA\n"}}, {"{dir}/in.fa"}, 0, 0, "", 1, ok},
      {"two identical sequences",  // one read, both records in its OTU
       {{"in.fa", ">a\nACGTACGTAA\n>b\nACGTACGTAA\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       1,
       ok},
      {"frequency file with fewer counts", {fa, {"in.freq", "a 5\n"}}, freqRun, 0, 0, "", 2, ok},
      {"frequency file with more counts",
       {fa, {"in.freq", "a 5\nb 1\nc 2\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 3",
       0,
       ""},
      {"non-numeric count",
       {fa, {"in.freq", "a five\nb 1\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 1",
       0,
       ""},
      {"zero count",
       {fa, {"in.freq", "a 1\nb 0\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 2",
       0,
       ""},
      {"negative count",
       {fa, {"in.freq", "a -4\nb 1\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 1",
       0,
       ""},
      {"count of 2^31",
       {fa, {"in.freq", "a 1\nb 2147483648\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 2",
       0,
       ""},
      {"counts summing beyond 2^31",
       {fa, {"in.freq", "a 2147483647\nb 2147483647\n"}},
       freqRun,
       0,
       0,
       "",
       2,
       ok},
      {"more ranks than reads", {fa}, {"{dir}/in.fa"}, 3, 0, "", 2, ok},
      {"-o into a folder that does not exist",
       {fa},
       {"-o", "{dir}/none/out", "{dir}/in.fa"},
       0,
       1,
       "Cannot Create Output",
       0,
       ""},
      {"-o into a folder without write permission",
       {fa, {"ro/keep", ""}},
       {"-o", "{dir}/ro/out", "{dir}/in.fa"},
       0,
       root ? 0 : 1,
       root ? "" : "Cannot Create Output",
       2,
       "{dir}/ro/out",
       {{"ro", 0555}}},
      {"an input that is a directory",
       {{"sub/keep", ""}},
       {"{dir}/sub"},
       0,
       1,
       "Cannot open FASTA file {dir}/sub",
       0,
       ""},
      {"an unreadable input",
       {fa},
       {"{dir}/in.fa"},
       0,
       root ? 0 : 1,
       root ? "" : "Cannot open FASTA file {dir}/in.fa",
       2,
       ok,
       {{"in.fa", 0}}},
      {"a truncated gzip file",
       {{"in.fa.gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xb3\x4b\xe4\x72\x74\x76\x0f", 17)}},
       {"{dir}/in.fa.gz"},
       0,
       1,
       "Compressed FASTA file {dir}/in.fa.gz is truncated or damaged",
       0,
       ""},
      {"gzip magic bytes before garbage",
       {{"in.fa", "\x1f\x8b" + Random(3000, 5)}},
       {"{dir}/in.fa"},
       0,
       1,
       "Compressed FASTA file {dir}/in.fa is truncated or damaged",
       0,
       ""},
      {"a path with spaces",
       {{"my reads/in put.fa", fa.second}},
       {"{dir}/my reads/in put.fa"},
       0,
       0,
       "",
       2,
       "{dir}/my reads/in put"},
      {"options after the file name",
       {fa},
       {"{dir}/in.fa", "-o", "{dir}/after", "-l", "0.02"},
       0,
       0,
       "",
       2,
       "{dir}/after"},
      {"standard input without -o",
       {fa},
       {},
       0,
       1,
       "Input - is standard input or a pipe: name the output files with -o",
       0,
       "",
       {},
       "cat {dir}/in.fa | {run} -"},
      {"/dev/stdin redirected from a file, without -o",
       {fa},
       {},
       0,
       1,
       "Input /dev/stdin is standard input or a pipe",
       0,
       "",
       {},
       "{run} /dev/stdin < {dir}/in.fa"},
      {"a pipe through process substitution",
       {fa},
       {},
       0,
       0,
       "",
       2,
       "{dir}/keep",
       {},
       "{run} -o {dir}/keep <(cat {dir}/in.fa)"},
      {"a FIFO",
       {fa},
       {},
       0,
       0,
       "",
       2,
       "{dir}/keep",
       {},
       "f=$(mktemp -u); mkfifo $f; cat {dir}/in.fa > $f & {run} -o {dir}/keep $f; r=$?; rm $f; "
       "exit $r"},
      {"gzip after a member: plain FASTA",
       {{"in.fa.gz", gz + fa.second}},
       {"{dir}/in.fa.gz"},
       0,
       1,
       "Compressed FASTA file {dir}/in.fa.gz has data after the end of its gzip stream",
       0,
       ""},
      {"gzip after a member: one zero byte",
       {{"in.fa.gz", gz + std::string(1, '\0')}},
       {"{dir}/in.fa.gz"},
       0,
       1,
       "is not another gzip member",
       0,
       ""},
      {"two gzip members", {{"in.fa.gz", gz + gz}}, {"{dir}/in.fa.gz"}, 0, 0, "", 2, ok},
      {"FASTQ", {fq}, {"{dir}/in.fq"}, 0, 0, "", 2, ok},
      {"FASTQ with a short quality line",
       {{"in.fq", "@a\nACGTACGTAA\n+\nIIIIIIIII\n@b\nACGTACGTTT\n+\nIIIIIIIIII\n"}},
       {"{dir}/in.fq"},
       0,
       1,
       "FASTQ file {dir}/in.fq: line 5: the record of line 1 has 11 quality characters for 10",
       0,
       ""},
      {"FASTQ cut after its '+' line",
       {{"in.fq", "@a\nACGTACGTAA\n+\nIIIIIIIIII\n@b\nACGTACGTTT\n+\n"}},
       {"{dir}/in.fq"},
       0,
       1,
       "FASTQ file {dir}/in.fq: line 7: the FASTQ record of line 5 ends before its quality line",
       0,
       ""},
      {"frequency file sorted by label",
       {fa, {"in.freq", "b 1\na 5\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 1 (line 1): the label b is not the name of read 1 of "
       "the FASTA file, a",
       0,
       ""},
      {"another sample's frequency file",
       {fa, {"in.freq", "x1 5\nx2 1\n"}},
       freqRun,
       0,
       1,
       "the label x1 is not the name of read 1",
       0,
       ""},
      {"a frequency file of bare counts",
       {fa, {"in.freq", "5\n1\n"}},
       freqRun,
       0,
       1,
       "record 1 (line 1): a record is one line holding the read name and its count",
       0,
       ""},
      {"a frequency file with a third column",
       {fa, {"in.freq", "a 5\nb 1 x\n"}},
       freqRun,
       0,
       1,
       "record 2 (line 2): a record is one line holding the read name and its count, \"name "
       "count\"; this line holds 3 words",
       0,
       ""},
      {"a frequency file that does not exist",
       {fa},
       {"-f", "{dir}/absent.freq", "{dir}/in.fa"},
       0,
       1,
       "Cannot find frequency file {dir}/absent.freq: No such file or directory",
       0,
       ""},
      {"every count near 2^31",
       {fa, {"in.freq", "a 2000000000\nb 2000000000\n"}},
       freqRun,
       0,
       0,
       "",
       2,
       ok},
      {"a 250-A read of abundance 10^7",
       {{"in.fa", homopolymer}, {"in.freq", "poly 10000000\na 10000000\nb 3\n"}},
       freqRun,
       0,
       0,
       "",
       3,
       ok},
      {"an empty record at the end and a matching frequency file",
       {{"in.fa", fa.second + ">e\n"}, {"in.freq", "a 2\nb 3\ne 4\n"}},
       freqRun,
       0,
       0,
       "",
       3,
       ok},
      {"empty records in the middle and at the end with --sizein",
       {{"in.fa", ">x;size=2\n>a;size=3\nACGTACGTAA\n>y;size=4\n"}},
       {"--sizein", "{dir}/in.fa"},
       0,
       0,
       "",
       2,  // the two empty records are one sequence
       ok},
      {"a final output name that is a folder",
       {earlier[0], earlier[1], earlier[2], earlier[3], {"in.Clusters/keep", ""}},
       {"{dir}/in.fa"},
       0,
       1,
       "Cannot Create Output {dir}/in.Clusters: Is a directory",
       0,
       ""},
      {"--list and seven --otus", {fa}, otus, 0, 0, "", 2, ok, {}, "", otuFiles},
      {"unknown options", {fa}, {"-x", "{dir}/in.fa", "--bogus"}, 0, 0, "Unknown option -?", 2, ok},
      {"a second file name",
       {fa, {"in.freq", "a 5\nb 1\n"}},
       {"{dir}/in.fa", "{dir}/in.freq"},
       0,
       1,
       "A second file name: {dir}/in.freq",
       0,
       ""},
      {"an unknown option whose value becomes a second file name",
       {fa},
       {"-n", "5", "{dir}/in.fa"},
       0,
       1,
       "A second file name: {dir}/in.fa",
       0,
       ""},
      {"an option missing its value at the end",
       {fa},
       {"{dir}/in.fa", "-f"},
       0,
       1,
       "Option -f needs a value",
       0,
       ""},
      {"a long option missing its value at the end",
       {fa},
       {"{dir}/in.fa", "--otus"},
       0,
       1,
       "Option --otus needs a value",
       0,
       ""},
      {"-f naming a folder",
       {fa, {"sub/keep", ""}},
       {"-f", "{dir}/sub", "{dir}/in.fa"},
       0,
       1,
       "Option -f: {dir}/sub is a folder",
       0,
       ""},
      {"-f naming a folder, on three ranks",
       {fa, {"sub/keep", ""}},
       {"-f", "{dir}/sub", "{dir}/in.fa"},
       3,
       1,
       "Option -f: {dir}/sub is a folder",
       0,
       ""},
      {"--groups naming a folder",
       {fa, {"sub/keep", ""}},
       {"--groups", "{dir}/sub", "{dir}/in.fa"},
       0,
       1,
       "Option --groups: {dir}/sub is a folder",
       0,
       ""},
      {"trailing garbage in -k",
       {fa},
       {"-k", "5abc", "{dir}/in.fa"},
       0,
       1,
       "Option -k: 5abc is not a whole number",
       0,
       ""},
      {"trailing garbage in -l",
       {fa},
       {"-l", "0.02abc", "{dir}/in.fa"},
       0,
       1,
       "Option -l: 0.02abc is not a number",
       0,
       ""},
      {"a word for -e",
       {fa},
       {"-e", "abc", "{dir}/in.fa"},
       0,
       1,
       "Option -e: abc is not a number",
       0,
       ""},
      {"an empty -s", {fa}, {"-s", "", "{dir}/in.fa"}, 0, 1, "Option -s:  is not a number", 0, ""},
      {"trailing garbage in --threads",
       {fa},
       {"--threads", "2x", "{dir}/in.fa"},
       0,
       1,
       "Option --threads: 2x is not a whole number",
       0,
       ""},
      {"zero threads",
       {fa},
       {"--threads", "0", "{dir}/in.fa"},
       0,
       1,
       "Option --threads: 0 threads",
       0,
       ""},
      {"a negative gap-open penalty",
       {fa},
       {"-g", "-1", "{dir}/in.fa"},
       0,
       1,
       "Option -g: the gap-open penalty -1 must be a finite number",
       0,
       ""},
      {"an infinite gap-open penalty",
       {fa},
       {"-g", "inf", "{dir}/in.fa"},
       0,
       1,
       "Option -g: the gap-open penalty inf",
       0,
       ""},
      {"a gap-extension penalty that is not a number",
       {fa},
       {"-e", "nan", "{dir}/in.fa"},
       0,
       1,
       "Option -e: the gap-extension penalty nan",
       0,
       ""},
      {"a negative gap-extension penalty, on three ranks",
       {fa},
       {"-e", "-0.5", "{dir}/in.fa"},
       3,
       1,
       "Option -e: the gap-extension penalty -0.5",
       0,
       ""},
      {"-k 1, without a k-rate table",
       {fa},
       {"-k", "1", "{dir}/in.fa"},
       0,
       1,
       "Option -k: the k-mer length 1 has no k-rate table; use 3 to 8",
       0,
       ""},
      {"-k 2, without a k-rate table",
       {fa},
       {"-k", "2", "{dir}/in.fa"},
       0,
       1,
       "Option -k: the k-mer length 2 has no k-rate table",
       0,
       ""},
      {"-k 3, the shortest with a table", {fa}, {"-k", "3", "{dir}/in.fa"}, 0, 0, "", 2, ok},
      {"standard input with -o naming a folder",
       {fa, {"outdir/keep", ""}},
       {},
       0,
       1,
       "Input - is standard input or a pipe: -o {dir}/outdir names a folder",
       0,
       "",
       {},
       "cat {dir}/in.fa | {run} -o {dir}/outdir -"},
      {"-o naming an existing folder",
       {fa, {"outdir/keep", ""}},
       {"-o", "{dir}/outdir", "{dir}/in.fa"},
       0,
       0,
       "",
       2,
       "{dir}/outdir/in"},
      {"-o naming a folder with a trailing slash",
       {fa, {"outdir/keep", ""}},
       {"-o", "{dir}/outdir/", "{dir}/in.fa"},
       0,
       0,
       "",
       2,
       "{dir}/outdir/in"},
      {"-o naming a folder that does not exist, with a trailing slash",
       {fa},
       {"-o", "{dir}/none/", "{dir}/in.fa"},
       0,
       1,
       "Cannot Create Output",
       0,
       ""},
      {"a group file without one of the reads",
       {fa, {"in.groups", "a\tS1\n"}},
       {"--groups", "{dir}/in.groups", "{dir}/in.fa"},
       0,
       1,
       "Group file {dir}/in.groups: read b (record 2 of the FASTA file) is not listed",
       0,
       ""},
      {"a group file naming a read that is not in the FASTA file",
       {fa, {"in.groups", "a\tS1\nb\tS2\nc\tS1\n"}},
       {"--groups", "{dir}/in.groups", "{dir}/in.fa"},
       0,
       1,
       "Group file {dir}/in.groups: line 3: 'c' is not a read of the FASTA file",
       0,
       ""},
      {"a group file line without a group",
       {fa, {"in.groups", "a\tS1\nb\n"}},
       {"--groups", "{dir}/in.groups", "{dir}/in.fa"},
       0,
       1,
       "Group file {dir}/in.groups: line 2: 'b' has no group",
       0,
       ""},
      {"a group file named as the shared file it would give",
       {fa, {"in.shared", "a\tS1\nb\tS2\n"}},
       {"--groups", "{dir}/in.shared", "{dir}/in.fa"},
       0,
       1,
       "Output file {dir}/in.shared would overwrite the input file {dir}/in.shared",
       0,
       ""},
      {"a count table named as a level file",
       {fa, {"in.OTU", "Representative_Sequence\ttotal\na\t1\nb\t1\n"}},
       {"--count-table", "{dir}/in.OTU", "{dir}/in.fa"},
       0,
       1,
       "Output file {dir}/in.OTU would overwrite the input file {dir}/in.OTU",
       0,
       ""},
      {"a group file that does not exist",
       {fa},
       {"--groups", "{dir}/none.groups", "{dir}/in.fa"},
       0,
       1,
       "Group file {dir}/none.groups: cannot be read: No such file or directory",
       0,
       ""},
      {"a count table whose group counts miss the total",
       {fa, {"in.ct", "Representative_Sequence\ttotal\tS1\tS2\na\t5\t2\t2\nb\t1\t1\t0\n"}},
       {"--count-table", "{dir}/in.ct", "{dir}/in.fa"},
       0,
       1,
       "Count table {dir}/in.ct: line 2: the group counts of 'a' add up to 4, not to its total 5",
       0,
       ""},
      {"a count table listing a read twice, on three ranks",
       {fa, {"in.ct", "Representative_Sequence\ttotal\na\t5\nb\t1\na\t2\n"}},
       {"--count-table", "{dir}/in.ct", "{dir}/in.fa"},
       3,
       1,
       "Count table {dir}/in.ct: line 4: 'a' is listed twice",
       0,
       ""},
      {"a count table without its header",
       {fa, {"in.ct", "a\t5\nb\t1\n"}},
       {"--count-table", "{dir}/in.ct", "{dir}/in.fa"},
       0,
       1,
       "Count table {dir}/in.ct: line 1: the header must be Representative_Sequence, total",
       0,
       ""},
      {"a count table with a zero total",
       {fa, {"in.ct", "Representative_Sequence\ttotal\na\t0\nb\t1\n"}},
       {"--count-table", "{dir}/in.ct", "{dir}/in.fa"},
       0,
       1,
       "Count table {dir}/in.ct: line 2: the total of 'a' is not a whole number of 1 to",
       0,
       ""},
      {"a count table and -f together",
       {fa, {"in.ct", "Representative_Sequence\ttotal\na\t1\nb\t1\n"}, {"in.freq", "a 1\n"}},
       {"--count-table", "{dir}/in.ct", "-f", "{dir}/in.freq", "{dir}/in.fa"},
       0,
       1,
       "Options --count-table and -f exclude each other",
       0,
       ""},
      {"--shared without sample information",
       {fa},
       {"--shared", "{dir}/in.fa"},
       0,
       1,
       "Option --shared: the run has no sample information",
       0,
       ""},
      {"--shared with samples in the names",
       {{"in.fa", ">a;sample=S1\nACGTACGTAA\n>b;sample=S2\nACGTACGTTT\n"}},
       {"--shared", "{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok,
       {},
       "",
       {"in.shared"}},
      {"a repeated read name with --list",
       {{"in.fa", ">a\nACGTACGTAA\n>b\nACGTAC\n>a x\nACGTACGTTT\n"}},
       {"--list", "{dir}/in.fa"},
       0,
       1,
       "Read name a of record 3 of the FASTA file repeats record 1",
       0,
       ""},
      {"a repeated read name with --newick, on three ranks",
       {{"in.fa", ">a\nACGTACGTAA\n>a\nACGTACGTTT\n"}},
       {"--newick", "{dir}/in.fa"},
       3,
       1,
       "Read name a of record 2 of the FASTA file repeats record 1",
       0,
       ""},
      {"a repeated read name without outputs by name",
       {{"in.fa", ">a\nACGTACGTAA\n>a\nACGTACGTTT\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a comma in a read name with --otus",
       {{"in.fa", ">a,b\nACGTACGTAA\n>c\nACGTACGTTT\n"}},
       {"--otus", "0.03", "{dir}/in.fa"},
       0,
       1,
       "Read a,b (record 1 of the FASTA file) holds a comma",
       0,
       ""},
      {"-o with a dot is used as given",
       {fa},
       {"-o", "{dir}/run.k5", "{dir}/in.fa"},
       0,
       0,
       "",
       2,
       "{dir}/run.k5"},
      {"an output name of 253 bytes",
       {fa},
       {"-o", "{dir}/" + longBase, "{dir}/in.fa"},
       0,
       0,
       "",
       2,
       "{dir}/" + longBase},
      {"an output name beyond the file-name limit",
       {fa},
       {"-o", "{dir}/" + tooLong, "{dir}/in.fa"},
       0,
       1,
       "Cannot Create Output {dir}/" + tooLong + ".Cluster_List: File name too long",
       0,
       ""},
  };
  // The classes where the ranks differ in what they do: each once more on
  // three ranks.
  const std::vector<BadInput> ranked = {
      {"standard input as -",
       {fa},
       {},
       3,
       0,
       "",
       2,
       "{dir}/keep",
       {},
       "cat {dir}/in.fa | {run} -o {dir}/keep -"},
      {"/dev/stdin fed by a pipe",
       {fa},
       {},
       3,
       0,
       "",
       2,
       "{dir}/keep",
       {},
       "cat {dir}/in.fa | {run} -o {dir}/keep /dev/stdin"},
      {"gzip through a pipe",
       {{"in.fa.gz", gz}},
       {},
       3,
       0,
       "",
       2,
       "{dir}/keep",
       {},
       "cat {dir}/in.fa.gz | {run} -o {dir}/keep -"},
      {"FASTQ gzip through a pipe",
       {fq},
       {},
       3,
       0,
       "",
       2,
       "{dir}/keep",
       {},
       "gzip -c {dir}/in.fq | {run} -o {dir}/keep -"},
      {"gzip after a member: plain FASTA",
       {{"in.fa.gz", gz + fa.second}},
       {"{dir}/in.fa.gz"},
       3,
       1,
       "has data after the end of its gzip stream",
       0,
       ""},
      {"FASTQ with a short quality line",
       {{"in.fq", "@a\nACGTACGTAA\n+\nIIIIIIIII\n@b\nACGTACGTTT\n+\nIIIIIIIIII\n"}},
       {"{dir}/in.fq"},
       3,
       1,
       "FASTQ file {dir}/in.fq: line 5",
       0,
       ""},
      {"frequency file sorted by label",
       {fa, {"in.freq", "b 1\na 5\n"}},
       freqRun,
       3,
       1,
       "the label b is not the name of read 1",
       0,
       ""},
      {"every count near 2^31",
       {fa, {"in.freq", "a 2000000000\nb 2000000000\n"}},
       freqRun,
       3,
       0,
       "",
       2,
       ok},
      {"an empty record at the end and a matching frequency file",
       {{"in.fa", fa.second + ">e\n"}, {"in.freq", "a 2\nb 3\ne 4\n"}},
       freqRun,
       3,
       0,
       "",
       3,
       ok},
      {"a final output name that is a folder",
       {earlier[0], earlier[1], earlier[2], earlier[3], {"in.Clusters/keep", ""}},
       {"{dir}/in.fa"},
       3,
       1,
       "Cannot Create Output {dir}/in.Clusters: Is a directory",
       0,
       ""},
      {"--list and seven --otus", {fa}, otus, 3, 0, "", 2, ok, {}, "", otuFiles},
  };
  // Some of these rows repeat the name of a row above. The test names stay distinct because
  // CaseName puts a prefix before rows with ranks.
  rows.insert(rows.end(), ranked.begin(), ranked.end());
  return rows;
}

// Replaces each "{dir}" in a copy of the text and leaves "{run}" alone.
std::string Subst(std::string s, const std::string& dir) {
  // The search starts from the beginning after each replacement, so it would never end if dir
  // itself contained "{dir}". The 5 is the length of that mark.
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

// Every file below dir with its content.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Cutting off the folder leaves a path that starts with a slash, such as "/in.fa". The
    // expected names in the test are built in the same form.
    const std::string rel = e.path().string().substr(dir.size());
    // The content is part of the entry, so a file that was rewritten under its old name makes two
    // listings differ. Entries that are not regular files end in a slash and have no content.
    names.push_back(e.is_regular_file() ? rel + "=" + ReadFile(e.path().string()) : rel + "/");
  }
  // Directory iteration has no defined order, so without sorting two listings of the same folder
  // could compare unequal.
  std::sort(names.begin(), names.end());
  return names;
}

// Every level of a complete run's outputs puts each FASTA record into
// exactly one OTU, the OTU file counts the OTUs of the same level, and the
// OTU sizes of every level are positive and add up to the total abundance.
void ExpectPartitions(const std::string& base, const std::string& out) {
  // The expected numbers come from the run's own report: the number of FASTA records follows this
  // text, and the total abundance stands on a later line. The check thus needs no knowledge of the
  // input.
  const std::string key = "Node 0 read ";
  const size_t at = out.find(key);
  ASSERT_NE(at, std::string::npos) << out;
  // atoi stops at the first character that is not a digit, so the rest of the line does no harm.
  const int reads = atoi(out.c_str() + at + key.size());
  // The search begins at the line found above, and the leading line end makes sure that the word
  // opens a line.
  const size_t total = out.find("\nTotal ", at);
  ASSERT_NE(total, std::string::npos) << out;
  // 7 is the length of the text just searched for, with its line end and blank. The total can pass
  // 2^31, as in the row with two counts of 2147483647, hence the 64-bit value.
  const long long abundance = atoll(out.c_str() + total + 7);
  const std::vector<std::string> clusters = SplitLines(ReadFile(base + ".Clusters"));
  const std::vector<std::string> otus = SplitLines(ReadFile(base + ".OTU"));
  const std::vector<std::string> sizes = SplitLines(ReadFile(base + ".Cluster_List"));
  // Without this, three empty files would pass, since the loops below would have nothing to check.
  ASSERT_FALSE(clusters.empty());
  ASSERT_EQ(otus.size(), clusters.size());
  ASSERT_EQ(sizes.size(), clusters.size());
  for (const std::string& line : sizes) {
    std::istringstream in(line);
    // The level is the first word of the line and has to be read away, or it would be taken for a
    // size.
    std::string level;
    in >> level;
    long long sum = 0;
    // The loop ends at the first word that is not a number or at the end of the line. A line cut
    // short this way shows up in the sum.
    for (long long v; in >> v;) {
      EXPECT_GT(v, 0) << line;
      sum += v;
    }
    EXPECT_EQ(sum, abundance) << line;
  }
  for (size_t l = 0; l < clusters.size(); ++l) {
    const std::string& line = clusters[l];
    // The first bar ends the level text. From "0.010 |0 2|1|" this leaves "0 2|1|" as the groups.
    const size_t bar = line.find(" |");
    ASSERT_NE(bar, std::string::npos) << line;
    std::string groups = line.substr(bar + 2);
    // Each group is closed by a bar, so counting bars counts OTUs. The example has two, and the
    // OTU file must then hold the line "0.010 2".
    const long n = std::count(groups.begin(), groups.end(), '|');
    EXPECT_EQ(otus[l], line.substr(0, bar) + " " + std::to_string(n));
    // Once the bars are blanks, the numbers of all groups can be read as one list; which group a
    // record is in does not matter here.
    std::replace(groups.begin(), groups.end(), '|', ' ');
    std::istringstream in(groups);
    std::vector<int> ids;
    for (int id; in >> id;) ids.push_back(id);
    // After sorting, a partition is exactly 0, 1, 2 and so on up to the number of records less
    // one. A missing record, a repeated one or a number out of range makes the lists differ.
    std::sort(ids.begin(), ids.end());
    std::vector<int> all(static_cast<size_t>(reads));
    // Records are counted here, not unique sequences: two identical reads are one unique read but
    // must both appear, as 0 and 1.
    for (int i = 0; i < reads; ++i) all[static_cast<size_t>(i)] = i;
    EXPECT_EQ(ids, all) << line;
  }
}

// GoogleTest finds this function through the namespace of BadInput and prints the row's name.
// Without it a failure would show the raw bytes of the structure.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it only ties the table rows to the test below, and each test builds
// its own scratch folder.
class BadInputRun : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, RunsCompletelyOrStopsNamingTheProblem) {
  const BadInput& c = GetParam();
  ScratchDir dir;
  for (const auto& f : c.files) {
    const std::string path = dir.file(f.first);
    // Creates missing folders on the way to the file and does nothing when they already exist.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, f.second);
  }
  // Modes are set after all files are written; a folder made read-only earlier would refuse its
  // own file.
  for (const auto& m : c.modes) ASSERT_EQ(chmod(dir.file(m.first).c_str(), m.second), 0);
  std::vector<std::string> args = {TARNWICK_EXE};
  for (const std::string& a : c.args) args.push_back(Subst(a, dir.path()));
  // A copy, because a shell row uses the number of ranks inside its command line and then sets it
  // to zero.
  int ranks = c.ranks;
  if (!c.shell.empty()) {
    std::string run = TARNWICK_EXE;
    // The launcher has to stand inside the shell line, so that pipes and redirections reach it.
    // More ranks than cores must be allowed on small machines, and the launcher refuses to work
    // for root unless told otherwise.
    if (ranks > 0)
      run = std::string(TARNWICK_MPIEXEC) + " --oversubscribe" +
            (geteuid() == 0 ? " --allow-run-as-root" : "") + " -np " + std::to_string(ranks) + " " +
            run;
    // The folder name enters the command without quotes, so the scratch path must not contain
    // blanks.
    std::string line = Subst(c.shell, dir.path());
    // Only the first "{run}" is replaced, and a shell row must contain one: if nothing is found,
    // replace throws.
    line.replace(line.find("{run}"), 5, run);
    // Bash is named explicitly because the row with process substitution uses syntax that a plain
    // POSIX shell does not have.
    args = {"/bin/bash", "-c", line};
    // Otherwise RunTool would start the whole shell line once for each rank.
    ranks = 0;
  }
  // Taken after the files and modes are in place and just before the run, so each later difference
  // is the work of the tool.
  const std::vector<std::string> before = Listing(dir.path());
  const ToolResult r = RunTool(args, ranks, 2);

  // Stops the test here on a wrong status, since the checks that follow depend on whether the run
  // was meant to complete.
  ASSERT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.err.find(Subst(c.message, dir.path())), std::string::npos) << r.err;
  std::vector<std::string> after = Listing(dir.path());
  if (c.status != 0) {
    // Names and contents must both be as before: no partial output, no temporary file, and earlier
    // outputs of the same name unchanged.
    EXPECT_EQ(after, before);
    return;
  }
  // A complete run adds exactly the four outputs (no temporary file stays).
  const std::string base = Subst(c.base, dir.path()).substr(dir.path().size());
  // An entry is new when its name or its content is new, so an input file changed by the run also
  // lands here and fails the comparison. The content after the equals sign is cut off.
  std::vector<std::string> added;
  for (const std::string& a : after)
    if (std::find(before.begin(), before.end(), a) == before.end())
      added.push_back(a.substr(0, a.find('=')));
  std::vector<std::string> want;
  for (const char* ext : kExts) want.push_back(base + "." + ext);
  // These names are relative to the scratch folder, so they need the leading slash that the
  // listing gives.
  for (const std::string& e : c.extra) want.push_back("/" + e);
  // The added names keep the order of the sorted listing, so the expected ones must be sorted
  // before the two can be compared.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(added, want);
  if (c.reads >= 0) {
    // The blanks on both sides make the number match as a whole: 2 does not match 12 or 20.
    EXPECT_NE(r.out.find(" Reads Unique " + std::to_string(c.reads) + " "), std::string::npos)
        << r.out;
  }
  // Runs last, when it is known that the files exist under the expected names.
  ExpectPartitions(Subst(c.base, dir.path()), r.out);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// distinct. "-k 3, the shortest with a table" becomes "_k_3__the_shortest_with_a_table".
std::string CaseName(const testing::TestParamInfo<BadInput>& i) {
  std::string s = i.param.ranks > 0 ? "ThreeRanks_" : "";
  // The cast to unsigned char matters because isalnum is undefined for negative values, which a
  // plain char can hold.
  for (const char* p = i.param.name; *p; ++p)
    s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
}

// Cases() is evaluated while the tests are being registered, before any of them runs, so it must
// not rely on something that a test sets up.
INSTANTIATE_TEST_SUITE_P(Table, BadInputRun, testing::ValuesIn(Cases()), CaseName);

// Families of similar reads and one long random read: the long read holds
// nearly every k-mer, so its k-mer similarity to every read is close to 1.
// It must stay alone at every level, and the families must not collapse
// into one OTU.
class LongReadRun : public testing::TestWithParam<int> {};

TEST_P(LongReadRun, StaysAloneAndLeavesTheFamiliesApart) {
  ScratchDir dir;
  std::mt19937 rng(41);
  // 100 reads in all, with input positions 0 to 99.
  const int families = 5, perFamily = 20;
  std::string fa, freq;
  for (int f = 0; f < families; ++f) {
    // The seed of each centre is drawn from the outer generator, so the families start from
    // unrelated sequences while the whole input stays repeatable.
    const std::string centre = Random(250, rng(), "ACGT");
    for (int m = 0; m < perFamily; ++m) {
      std::string s = centre;
      // About one base in 50 is drawn again, and one draw in four returns the same base. A read of
      // 250 bases thus gets about five draws and under four real changes, which keeps a family
      // close together.
      for (char& c : s)
        if (rng() % 50 == 0) c = "ACGT"[rng() % 4];
      const std::string name = "f" + std::to_string(f) + "_" + std::to_string(m);
      fa += ">" + name + "\n" + s + "\n";
      // The frequency file grows together with the FASTA text because its records must name the
      // reads in the same order.
      freq += name + " " + std::to_string(1 + rng() % 20) + "\n";
    }
  }
  // The long read is appended after all families, so its zero-based input position equals the
  // number of reads before it, 5 * 20 = 100.
  const int longPos = families * perFamily;
  fa += ">long\n" + Random(10000, 43, "ACGT") + "\n";
  // A high abundance next to the 1 to 20 of the family reads; by length and by abundance this read
  // stands out from the rest.
  freq += "long 50\n";
  WriteFile(dir.file("in.fa"), fa);
  WriteFile(dir.file("in.freq"), freq);
  const ToolResult r =
      RunTool({TARNWICK_EXE, "-f", dir.file("in.freq"), "-o", dir.file("run"), dir.file("in.fa")},
              GetParam(), 2);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A number directly between two bars is a group with a single member. The first group has a bar
  // before it as well, so the text "|100|" is found wherever the group stands.
  const std::string alone = "|" + std::to_string(longPos) + "|";
  // Each line is one level, so the long read has to be alone at all of them. The message is cut to
  // 200 characters because a line lists every read.
  for (const std::string& line : SplitLines(ReadFile(dir.file("run.Clusters"))))
    EXPECT_NE(line.find(alone), std::string::npos) << line.substr(0, 200);
  const std::vector<std::string> otus = SplitLines(ReadFile(dir.file("run.OTU")));
  ASSERT_FALSE(otus.empty());
  // The last line is the widest level. There each of the five families should have become one OTU,
  // and with the long read that makes six: fewer would mean merged families, more a family still
  // split.
  EXPECT_EQ(otus.back(), "0.150 " + std::to_string(families + 1));
  // The checks above look only at one group and one count; this one makes sure that no read was
  // lost or counted twice at any level.
  ExpectPartitions(dir.file("run"), r.out);
}

// 0 starts the program directly and 3 starts it under the launcher, with the same input and the
// same expected result.
INSTANTIATE_TEST_SUITE_P(Ranks, LongReadRun, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& i) {
                           // The parameter 0 means a run without the launcher, which is still one
                           // rank.
                           return i.param ? "ThreeRanks" : "OneRank";
                         });

// A 3 Mb read beside 250-base reads under an address-space limit: the
// alignments cannot get their memory; the run stops with the out-of-memory
// message and status 1 and leaves no file (the allocation failure inside a
// container ended it with SIGABRT and four partial files).
TEST(OutOfMemory, StopsWithStatusOneAndLeavesNoFile) {
#if defined(__SANITIZE_ADDRESS__)
  // This returns from the test, so nothing below is run in such a build.
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  ScratchDir dir;
  std::string fa = ">huge\n" + Random(3000000, 5, "ACGT") + "\n";
  // Each short read gets its own seed, from 100 to 139, so they are different sequences.
  for (int i = 0; i < 40; ++i)
    fa += ">r" + std::to_string(i) + "\n" + Random(250, 100 + i, "ACGT") + "\n";
  WriteFile(dir.file("in.fa"), fa);
  // An older output under a name that this run would use; it must survive the failed run with its
  // content.
  WriteFile(dir.file("in.OTU"), "earlier\n");
  const std::vector<std::string> before = Listing(dir.path());
  // The limit is given in units of 1024 bytes, so 1500000 is roughly 1.5 GB. With exec the program
  // takes the place of the shell, so the limit applies to it and the status seen is its own.
  const ToolResult r =
      RunTool({"/bin/bash", "-c",
               "ulimit -v 1500000; exec " + std::string(TARNWICK_EXE) + " " + dir.file("in.fa")},
              0, 4);
  // A status of exactly 1 shows an ordinary exit with a message, not an end by a signal.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Out of Memory Size requested!"), std::string::npos) << r.err;
  // The listing holds contents, so this covers both the older output and any file the run may have
  // begun.
  EXPECT_EQ(Listing(dir.path()), before);
}

}  // namespace
