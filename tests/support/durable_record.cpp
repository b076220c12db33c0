// The power-loss recorder's record, read back in the test process: the
// states a cut would leave and the cut points, then the files of a state.
#include "tests/support/durable_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "tests/support/durable_host_internal.h"

namespace power {

namespace {

// ---------------------------------------------------------------------------
// Reading the record back, in the test process.

struct Reader {
  // A reference, so the record's bytes must outlive the reader.
  const std::string& bytes;
  size_t at = 0;

  bool Done() const { return at >= bytes.size(); }
  // Skips spaces and stops right after the digits; gives -1 when no digit follows.
  long long Number() {
    while (at < bytes.size() && bytes[at] == ' ') ++at;
    size_t end = at;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    long long value = end > at ? std::stoll(bytes.substr(at, end - at)) : -1;
    at = end;
    return value;
  }
  void LineEnd() {
    while (at < bytes.size() && bytes[at] != '\n') ++at;
    ++at;
  }
  // Works by count and not by a delimiter, so names and contents may hold newlines or the letters
  // that start a record.
  std::string Take(long long n) {
    std::string piece = bytes.substr(at, size_t(n));
    at += size_t(n);
    return piece;
  }
};

// Walks the record from one kind letter to the next. For "S 0 1", "7 2", "store/Ahi" it reads id 0
// and one file, takes 7 bytes as the name and 2 as the content, and stands at the next letter.
void Parse(const std::string& bytes, Recording& recording) {
  Reader in{bytes};
  while (!in.Done()) {
    char kind = bytes[in.at++];
    if (kind == 'S') {
      long long id = in.Number();
      long long count = in.Number();
      in.LineEnd();
      Files files;
      for (long long i = 0; i < count; ++i) {
        long long name_size = in.Number();
        long long content_size = in.Number();
        in.LineEnd();
        std::string name = in.Take(name_size);
        files[name] = in.Take(content_size);
      }
      // Cut points name a state by its position in `states`, so id and position must agree; a
      // mismatch is noted and reading goes on.
      if (id != (long long)recording.states.size()) recording.trouble += "states out of order; ";
      recording.states.push_back(files);
    } else if (kind == 'C') {
      CutPoint cut;
      cut.index = int(in.Number());
      cut.fsync_number = int(in.Number());
      // The ids come in the order of the Combination enum, as Cut writes them.
      for (int& state : cut.state) state = int(in.Number());
      long long size = in.Number();
      long long site_size = in.Number();
      in.LineEnd();
      cut.call = in.Take(size);
      cut.fsync_site = in.Take(site_size);
      // Calls other than fsync carry 0, so the highest number seen is the count of fsyncs.
      if (cut.fsync_number > recording.fsyncs) recording.fsyncs = cut.fsync_number;
      recording.cuts.push_back(cut);
    } else if (kind == 'T') {
      long long size = in.Number();
      in.LineEnd();
      recording.trouble += in.Take(size) + "; ";
    } else {
      // An unknown letter means the cursor is no longer at the start of a record, so the rest
      // cannot be split; what was read so far is kept.
      recording.trouble += "the record is damaged; ";
      return;
    }
  }
}

// A file that cannot be opened gives an empty string, which RecordRun then reports as nothing
// recorded.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace

Recording RecordRun(ProgramEntry entry, const std::vector<std::string>& args, const Drive& drive,
                    const RecordOptions& options) {
  // Together with the process id it keeps the record files of successive runs and of parallel test
  // processes apart.
  static int serial = 0;  // NOLINT: one test thread
  const char* tmp = getenv("TMPDIR");
  std::string record_path = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
                            "/power-record-" + std::to_string(getpid()) + "-" +
                            std::to_string(++serial);
  RunOptions run_options;
  run_options.input = options.input;
  run_options.input_is_null = options.input.empty();
  Recording recording;
  int skip = options.skip_fsync;
  // The hook starts the recording in the child. This process has no recorder of its own, so the
  // results come over through the file alone.
  recording.run = RunEntry(entry, args, drive, run_options, [&drive, record_path, skip] {
    detail::StartRecording(drive, record_path, skip);
  });
  Parse(ReadFileBytes(record_path), recording);
  unlink(record_path.c_str());
  // StartRecording writes a cut before the program's first call, so an empty list means that the
  // child did not get that far.
  if (recording.cuts.empty()) recording.trouble += "nothing was recorded; ";
  // Lets a test use a call's number as its index in `cuts`: three calls give four cuts, 0 to 3.
  for (size_t i = 0; i < recording.cuts.size(); ++i)
    if (recording.cuts[i].index != int(i)) recording.trouble += "cut points out of order; ";
  return recording;
}

// The keys have the same form as those in a recorded state, so the two can be compared directly.
Files FilesOf(const Drive& drive) {
  Files files;
  for (const std::string& name : drive.StoreFiles()) files["store/" + name] = drive.Read(name);
  for (const std::string& name : drive.WorkFiles())
    files["work/" + name] = drive.Read("work/" + name);
  return files;
}

// Store files go by their bare name, hence the 6 characters of "store/" cut off, while work files
// keep their prefix. Nothing is removed, so a file already on the drive that the state lacks would
// stay; hence the fresh drive.
void Materialise(const Files& files, const Drive& drive) {
  for (auto& [name, bytes] : files) {
    if (name.rfind("store/", 0) == 0)
      drive.Write(name.substr(6), bytes);
    else if (name.rfind("work/", 0) == 0)
      drive.Write(name, bytes);
  }
}

std::string Describe(const Files& files) {
  std::string out;
  for (auto& [name, bytes] : files) {
    if (!out.empty()) out += ' ';
    out += name + " (" + std::to_string(bytes.size()) + ")";
  }
  return out;
}

}  // namespace power
