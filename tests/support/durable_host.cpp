/*
 * Records, inside the child process, what a power cut after each wrapped host call would leave on
 * disk. StartRecording takes the two directories as durable and then puts the Recording functions
 * into host. Those make the real call through real_host and pass a description to Cut, which
 * writes a cut point to the record file. MakeDurable moves the durable copies forward after a
 * successful fsync, and TakeStates builds the three combinations from them. All of this shares the
 * global recorder, and the recorder's own file access uses the system calls directly, so it is not
 * recorded.
 */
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

#include "host/host.h"

namespace power {

const char* CombinationName(Combination combination) {
  switch (combination) {
    case Combination::kAllUnsyncedLost:
      return "all unsynced lost";
    case Combination::kNamesKeptDataLost:
      return "names kept, unsynced data lost";
    case Combination::kUnsyncedKept:
      return "unsynced kept";
  }
  return "?";
}

namespace {

// ---------------------------------------------------------------------------
// The recorder, in the child that runs the program.

using InodeKey = std::pair<dev_t, ino_t>;

// The history of one inode. It hangs on the inode and not on a name, so a rename or a second link
// keeps the durable bytes.
struct FileObject {
  // A descriptor of the recorder's own: the inode can be read after its
  // last name is gone, and its number is not given to a new file while the
  // run goes on (which would mix two files' histories).
  int held = -1;
  std::string durable;  // the bytes a power cut keeps
};

// The durable names point to inodes, not to bytes: syncing a directory fixes which file a name
// means and says nothing about that file's data.
struct TrackedDirectory {
  std::string path;   // absolute
  std::string label;  // "store", "work"
  InodeKey key;
  std::map<std::string, InodeKey> durable;  // the names a power cut keeps
};

struct Recorder {
  std::string root;  // the drive, for labels of other paths
  std::vector<TrackedDirectory> directories;
  std::map<InodeKey, FileObject> objects;
  std::map<int, std::string> labels;  // descriptor -> the name it was opened by
  int calls = 0;
  int fsyncs = 0;
  int skip_fsync = 0;
  int out = -1;
  // Numbers the states already written out, so that a state seen again is referred to by its
  // number and not written twice.
  std::map<Files, int> known;
  // The state numbers of the latest cut, indexed by Combination; calls that change nothing reuse
  // them.
  int current[kCombinations] = {};
};

Recorder* recorder = nullptr;  // exists in the child only

// Writes all the bytes, going on after short writes and interrupts. Any other failure ends the
// child with status 249, so the run does not go on with a gap in its record.
void Emit(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(recorder->out, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(249);
    done += size_t(n);
  }
}

// The length in front lets the text hold line breaks: "abc" is written as "T 3", a newline and
// "abc".
void Trouble(const std::string& what) { Emit("T " + std::to_string(what.size()) + "\n" + what); }

// Reads from offset 0 with pread, because a held descriptor is read again at later cuts and its
// file position must not matter. After a read error it reports trouble and returns what it has so
// far.
std::string ReadAll(int fd) {
  std::string bytes;
  char block[8192];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Trouble("cannot read a recorded file: " + std::string(strerror(errno)));
      break;
    }
    if (n == 0) break;
    bytes.append(block, size_t(n));
    at += n;
  }
  return bytes;
}

// The object of an inode, held from its first sight on. A file seen at the
// start is on disk as it is; one that appears later has nothing on disk
// until it is synced.
FileObject& ObjectOf(const InodeKey& key, const std::string& open_path, bool at_start) {
  auto found = recorder->objects.find(key);
  if (found != recorder->objects.end()) return found->second;
  // The entry stays even if the open below fails; held is then -1 and the durable bytes stay
  // empty.
  FileObject& object = recorder->objects[key];
  object.held = ::open(open_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (object.held < 0) Trouble("cannot hold " + open_path + ": " + strerror(errno));
  if (at_start && object.held >= 0) object.durable = ReadAll(object.held);
  return object;
}

// The regular files of a directory as they stand, by name.
std::map<std::string, InodeKey> NamesNow(const TrackedDirectory& directory, bool at_start) {
  std::map<std::string, InodeKey> names;
  DIR* dir = ::opendir(directory.path.c_str());
  if (dir == nullptr) {
    Trouble("cannot list " + directory.path);
    return names;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = directory.path + "/" + name;
    struct stat st;
    // lstat does not follow links, so symbolic links, like subdirectories, stay out of the states.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    InodeKey key{st.st_dev, st.st_ino};
    // Holds the file from now on. TakeStates looks the key up afterwards and needs the entry to
    // exist with its descriptor open.
    ObjectOf(key, path, at_start);
    names[name] = key;
  }
  ::closedir(dir);
  return names;
}

// Gives the number of a state and writes the state out on first sight. State 3 with the single
// file work/a holding "xy" becomes "S 3 1", a newline, "6 2", a newline and "work/axy".
int StateId(const Files& files) {
  auto found = recorder->known.find(files);
  if (found != recorder->known.end()) return found->second;
  // Taken before the insertion, so numbers run 0, 1, 2 in the order in which the states are
  // written.
  int id = int(recorder->known.size());
  recorder->known[files] = id;
  std::string bytes = "S " + std::to_string(id) + " " + std::to_string(files.size()) + "\n";
  for (auto& [name, content] : files)
    bytes +=
        std::to_string(name.size()) + " " + std::to_string(content.size()) + "\n" + name + content;
  Emit(bytes);
  return id;
}

// Builds the three combinations. The first pairs durable names with durable bytes, the second
// present names with durable bytes, the third present names with present bytes.
void TakeStates() {
  Files lost, names_kept, kept;
  for (const TrackedDirectory& directory : recorder->directories) {
    // A name unlinked or replaced since the last directory fsync is still listed here, and its
    // object still has the bytes.
    for (auto& [name, key] : directory.durable)
      lost[directory.label + "/" + name] = recorder->objects[key].durable;
    for (auto& [name, key] : NamesNow(directory, false)) {
      const FileObject& object = recorder->objects[key];
      names_kept[directory.label + "/" + name] = object.durable;
      kept[directory.label + "/" + name] = object.held >= 0 ? ReadAll(object.held) : "";
    }
  }
  recorder->current[int(Combination::kAllUnsyncedLost)] = StateId(lost);
  recorder->current[int(Combination::kNamesKeptDataLost)] = StateId(names_kept);
  recorder->current[int(Combination::kUnsyncedKept)] = StateId(kept);
}

// One cut point: the power fails right after the call. Only a call that may
// change a file or a name takes the states anew.
void Cut(const std::string& call, bool may_change, int fsync_number = 0,
         const std::string& site = "") {
  // Listing, reading and writing below may change errno, which belongs to the recorded call.
  int saved = errno;
  int index = recorder->calls;
  // New states are written before the cut line that refers to them by number.
  if (may_change) TakeStates();
  // The line holds the call index, the fsync number, the three state numbers in Combination order
  // and the two text lengths: "C 4 0 0 1 2 12 0", a newline and "close work/a".
  std::string bytes = "C " + std::to_string(index) + " " + std::to_string(fsync_number);
  for (int state : recorder->current) bytes += " " + std::to_string(state);
  bytes += " " + std::to_string(call.size()) + " " + std::to_string(site.size()) + "\n" + call +
           site;
  Emit(bytes);
  errno = saved;
}

// The place that asked for the fsync in progress: "deletion.cpp:71".
std::string SyncSite() {
  std::string file = host_sync_caller.file_name();
  size_t slash = file.find_last_of('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return file.empty() ? "(unknown)" : file + ":" + std::to_string(host_sync_caller.line());
}

std::string Label(const std::string& path) {
  // The followed directories are tried first, so a path inside one gets its short label even where
  // that directory lies within the drive.
  for (const TrackedDirectory& directory : recorder->directories) {
    if (path == directory.path) return directory.label + "/";
    // The added slash keeps a sibling such as "/d/store2" from matching "/d/store".
    if (path.rfind(directory.path + "/", 0) == 0)
      return directory.label + "/" + path.substr(directory.path.size() + 1);
  }
  // A relative path is taken as relative to the work directory, the current directory of the run:
  // "./NEWS.NEW" becomes "work/NEWS.NEW".
  if (!path.empty() && path[0] != '/') {
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) rest = rest.substr(2);
    return rest == "." ? "work/" : "work/" + rest;
  }
  if (path.rfind(recorder->root, 0) == 0) return "drive" + path.substr(recorder->root.size());
  return path;
}

std::string LabelOf(int fd) {
  if (fd == 0) return "stdin";
  if (fd == 1) return "stdout";
  if (fd == 2) return "stderr";
  // Filled by open and openat; a descriptor that came another way shows as, say, "fd 7".
  auto found = recorder->labels.find(fd);
  return found != recorder->labels.end() ? found->second : "fd " + std::to_string(fd);
}

// " failed (No such file or directory)" for a failed call, else "".
std::string Outcome(bool failed, int error) {
  return failed ? std::string(" failed (") + strerror(error) + ")" : std::string();
}

std::string Bytes(ssize_t n) { return " " + std::to_string(n) + " bytes"; }

std::string OpenWay(int flags) {
  std::string way;
  if ((flags & O_DIRECTORY) != 0) way += " directory";
  if ((flags & O_CREAT) != 0) way += (flags & O_EXCL) != 0 ? " create-new" : " create";
  if ((flags & O_TRUNC) != 0) way += " truncate";
  // The access mode is a small number and not a set of flags, and O_RDONLY is 0, so it has to be
  // masked out and compared.
  if ((flags & O_ACCMODE) != O_RDONLY) way += " for writing";
  return way;
}

// Sets the pattern of the wrappers: make the real call, save errno, count the call, record the
// cut, and put errno back so that the program sees the result it would have had unrecorded. The
// count must go up before Cut, which uses it as the index.
int RecordingOpen(const char* path, int flags, mode_t mode) {
  int fd = real_host.open(path, flags, mode);
  int error = errno;
  std::string label = Label(path);
  if (fd >= 0) recorder->labels[fd] = label;
  ++recorder->calls;
  // Opening an existing file changes nothing on disk, even for writing; creating or truncating
  // does, so just these take the states anew.
  Cut("open " + label + OpenWay(flags) + Outcome(fd < 0, error),
      fd >= 0 && (flags & (O_CREAT | O_TRUNC)) != 0);
  errno = error;
  return fd;
}

int RecordingClose(int fd) {
  // Looked up before the entry is erased below; the system may hand the same number to the next
  // file opened.
  std::string label = LabelOf(fd);
  int result = real_host.close(fd);
  int error = errno;
  recorder->labels.erase(fd);
  ++recorder->calls;
  Cut("close " + label + Outcome(result != 0, error), false);
  errno = error;
  return result;
}

ssize_t RecordingRead(int fd, void* buffer, size_t count) {
  ssize_t n = real_host.read(fd, buffer, count);
  int error = errno;
  ++recorder->calls;
  Cut("read " + LabelOf(fd) + (n >= 0 ? Bytes(n) : Outcome(true, error)), false);
  errno = error;
  return n;
}

ssize_t RecordingWrite(int fd, const void* buffer, size_t count) {
  ssize_t n = real_host.write(fd, buffer, count);
  int error = errno;
  ++recorder->calls;
  // Output to the standard descriptors is not part of a state, and a write of no bytes changes
  // nothing, so both keep the old state numbers.
  Cut("write " + LabelOf(fd) + (n >= 0 ? Bytes(n) : Outcome(true, error)), fd > 2 && n > 0);
  errno = error;
  return n;
}

ssize_t RecordingPread(int fd, void* buffer, size_t count, off_t at) {
  ssize_t n = real_host.pread(fd, buffer, count, at);
  int error = errno;
  ++recorder->calls;
  Cut("pread " + LabelOf(fd) + (n >= 0 ? Bytes(n) : Outcome(true, error)) + " at " +
          std::to_string(at),
      false);
  errno = error;
  return n;
}

ssize_t RecordingPwrite(int fd, const void* buffer, size_t count, off_t at) {
  ssize_t n = real_host.pwrite(fd, buffer, count, at);
  int error = errno;
  ++recorder->calls;
  Cut("pwrite " + LabelOf(fd) + (n >= 0 ? Bytes(n) : Outcome(true, error)) + " at " +
          std::to_string(at),
      n > 0);
  errno = error;
  return n;
}

off_t RecordingLseek(int fd, off_t at, int whence) {
  off_t result = real_host.lseek(fd, at, whence);
  int error = errno;
  ++recorder->calls;
  // Shows the resulting offset, not the requested one; a failed seek shows -1 and the error.
  Cut("lseek " + LabelOf(fd) + " to " + std::to_string(result) + Outcome(result < 0, error), false);
  errno = error;
  return result;
}

int RecordingFstat(int fd, struct stat* st) {
  int result = real_host.fstat(fd, st);
  int error = errno;
  ++recorder->calls;
  Cut("fstat " + LabelOf(fd) + Outcome(result != 0, error), false);
  errno = error;
  return result;
}

int RecordingStat(const char* path, struct stat* st) {
  int result = real_host.stat(path, st);
  int error = errno;
  ++recorder->calls;
  Cut("stat " + Label(path) + Outcome(result != 0, error), false);
  errno = error;
  return result;
}

int RecordingLstat(const char* path, struct stat* st) {
  int result = real_host.lstat(path, st);
  int error = errno;
  ++recorder->calls;
  Cut("lstat " + Label(path) + Outcome(result != 0, error), false);
  errno = error;
  return result;
}

int RecordingFtruncate(int fd, off_t length) {
  int result = real_host.ftruncate(fd, length);
  int error = errno;
  ++recorder->calls;
  // A truncation shows at once in the kept combination, while the durable bytes keep their old
  // length until the file is synced.
  Cut("ftruncate " + LabelOf(fd) + " to " + std::to_string(length) + Outcome(result != 0, error),
      result == 0);
  errno = error;
  return result;
}

// What an fsync makes durable: a directory's names as they stand, or a
// file's bytes as they stand.
void MakeDurable(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  InodeKey key{st.st_dev, st.st_ino};
  if (S_ISDIR(st.st_mode)) {
    // Matched by inode, so it does not matter by which path the program opened the directory. The
    // files named need no sync of their own to be listed, but their durable bytes stay as they
    // were.
    for (TrackedDirectory& directory : recorder->directories)
      if (directory.key == key) directory.durable = NamesNow(directory, false);
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  // Opening through /proc works without knowing a name for the file. A file outside both
  // directories gets its object here too, so its synced bytes are known if it is later renamed
  // into one of them.
  FileObject& object = ObjectOf(key, "/proc/self/fd/" + std::to_string(fd), false);
  if (object.held >= 0) object.durable = ReadAll(object.held);
}

int RecordingFsync(int fd) {
  int number = ++recorder->fsyncs;
  ++recorder->calls;
  std::string site = SyncSite();
  // Numbers start at 1, so a skip_fsync of 0 matches none. The chosen call reports success without
  // a real fsync and without MakeDurable, and the states stay as they were.
  if (number == recorder->skip_fsync) {
    Cut("fsync " + LabelOf(fd) + " (removed: does nothing)", false, number, site);
    return 0;
  }
  int result = real_host.fsync(fd);
  int error = errno;
  // Has to come before Cut, so that the states at this cut already count the sync.
  if (result == 0) MakeDurable(fd);
  Cut("fsync " + LabelOf(fd) + Outcome(result != 0, error), result == 0, number, site);
  errno = error;
  return result;
}

int RecordingRename(const char* from, const char* to) {
  int result = real_host.rename(from, to);
  int error = errno;
  ++recorder->calls;
  // A rename moves the present names; the durable ones wait for a directory fsync. If work/a is
  // durable and becomes store/b, the first combination still shows work/a, and the other two show
  // store/b.
  Cut("rename " + Label(from) + " to " + Label(to) + Outcome(result != 0, error), result == 0);
  errno = error;
  return result;
}

int RecordingLink(const char* from, const char* to) {
  int result = real_host.link(from, to);
  int error = errno;
  ++recorder->calls;
  // Both names lead to one inode and so to one object: an fsync through either covers the data of
  // both.
  Cut("link " + Label(from) + " to " + Label(to) + Outcome(result != 0, error), result == 0);
  errno = error;
  return result;
}

int RecordingUnlink(const char* path) {
  int result = real_host.unlink(path);
  int error = errno;
  ++recorder->calls;
  // The object and its held descriptor outlive the name, so the first combination can still give
  // the file back until the directory is synced.
  Cut("unlink " + Label(path) + Outcome(result != 0, error), result == 0);
  errno = error;
  return result;
}

// A name in an open directory, labelled as its path would be.
std::string LabelAt(int directory, const char* path) {
  // As with the system calls themselves, an absolute path ignores the directory descriptor.
  if (directory == AT_FDCWD || path[0] == '/') return Label(path);
  std::string label = LabelOf(directory);
  // A followed directory is labelled with a final slash, as in "store/", so the name is added
  // directly; other labels need the slash put in.
  return label.back() == '/' ? label + path : label + "/" + path;
}

int RecordingOpenat(int directory, const char* path, int flags, mode_t mode) {
  int fd = real_host.openat(directory, path, flags, mode);
  int error = errno;
  std::string label = LabelAt(directory, path);
  if (fd >= 0) recorder->labels[fd] = label;
  ++recorder->calls;
  Cut("openat " + label + OpenWay(flags) + Outcome(fd < 0, error),
      fd >= 0 && (flags & (O_CREAT | O_TRUNC)) != 0);
  errno = error;
  return fd;
}

int RecordingRenameat(int from_directory, const char* from, int to_directory, const char* to) {
  int result = real_host.renameat(from_directory, from, to_directory, to);
  int error = errno;
  ++recorder->calls;
  Cut("renameat " + LabelAt(from_directory, from) + " to " + LabelAt(to_directory, to) +
          Outcome(result != 0, error),
      result == 0);
  errno = error;
  return result;
}

int RecordingUnlinkat(int directory, const char* path, int flags) {
  int result = real_host.unlinkat(directory, path, flags);
  int error = errno;
  ++recorder->calls;
  Cut("unlinkat " + LabelAt(directory, path) + Outcome(result != 0, error), result == 0);
  errno = error;
  return result;
}

int RecordingMkdir(const char* path, mode_t mode) {
  int result = real_host.mkdir(path, mode);
  int error = errno;
  ++recorder->calls;
  // The new directory itself never appears in a state, since NamesNow takes regular files alone.
  Cut("mkdir " + Label(path) + Outcome(result != 0, error), result == 0);
  errno = error;
  return result;
}

DIR* RecordingOpendir(const char* path) {
  DIR* dir = real_host.opendir(path);
  int error = errno;
  ++recorder->calls;
  Cut("opendir " + Label(path) + Outcome(dir == nullptr, error), false);
  errno = error;
  return dir;
}

struct dirent* RecordingReaddir(DIR* dir) {
  struct dirent* entry = real_host.readdir(dir);
  int error = errno;
  ++recorder->calls;
  Cut(std::string("readdir") + (entry != nullptr ? std::string(" ") + entry->d_name : " (end)"),
      false);
  // readdir returns null both at the end and on an error, and the caller can tell them apart by
  // errno alone, so it must come through unchanged.
  errno = error;
  return entry;
}

int RecordingClosedir(DIR* dir) {
  int result = real_host.closedir(dir);
  int error = errno;
  ++recorder->calls;
  Cut("closedir", false);
  errno = error;
  return result;
}

int RecordingFlock(int fd, int operation) {
  int result = real_host.flock(fd, operation);
  int error = errno;
  ++recorder->calls;
  Cut("flock " + LabelOf(fd) + ((operation & LOCK_EX) != 0 ? " exclusive" : " shared") +
          Outcome(result != 0, error),
      false);
  errno = error;
  return result;
}

// In the child, before the entry runs: everything on the drive now is on
// disk; from here on every file call is recorded.
void StartRecording(const Drive& drive, const std::string& record_path, int skip_fsync) {
  // The wrappers use the recorder without checking it, so it must be complete before host is
  // changed at the end.
  recorder = new Recorder;
  recorder->root = drive.root();
  recorder->skip_fsync = skip_fsync;
  recorder->out = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Without the record file there is nowhere to report trouble, so the child ends with status 248.
  if (recorder->out < 0) _exit(248);
  for (auto [path, label] : {std::pair{drive.store(), "store"}, std::pair{drive.work(), "work"}}) {
    TrackedDirectory directory;
    directory.path = path;
    directory.label = label;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) Trouble("no directory " + path);
    // Lets MakeDurable recognise the directory from an open descriptor.
    directory.key = {st.st_dev, st.st_ino};
    recorder->directories.push_back(directory);
  }
  for (TrackedDirectory& directory : recorder->directories)
    directory.durable = NamesNow(directory, true);
  // Gives cut 0, the drive before the run. It must take the states, as no earlier ones exist; with
  // the files held and unchanged, all three combinations are state 0.
  Cut("(before the first call)", true);
  host.open = RecordingOpen;
  host.close = RecordingClose;
  host.read = RecordingRead;
  host.write = RecordingWrite;
  host.pread = RecordingPread;
  host.pwrite = RecordingPwrite;
  host.lseek = RecordingLseek;
  host.fstat = RecordingFstat;
  host.stat = RecordingStat;
  host.lstat = RecordingLstat;
  host.ftruncate = RecordingFtruncate;
  host.fsync = RecordingFsync;
  host.rename = RecordingRename;
  host.unlink = RecordingUnlink;
  host.link = RecordingLink;
  host.openat = RecordingOpenat;
  host.renameat = RecordingRenameat;
  host.unlinkat = RecordingUnlinkat;
  host.mkdir = RecordingMkdir;
  host.opendir = RecordingOpendir;
  host.readdir = RecordingReaddir;
  host.closedir = RecordingClosedir;
  host.flock = RecordingFlock;
}

}  // namespace

namespace detail {
// Makes the function of the unnamed namespace reachable from other files. The full qualification
// is needed, because a plain StartRecording here would call itself.
void StartRecording(const Drive& drive, const std::string& record_path, int skip_fsync) {
  ::power::StartRecording(drive, record_path, skip_fsync);
}
}  // namespace detail

}  // namespace power
