// Fault injection through the host seam: make the n-th call of a kind fail
// with a chosen errno (once, or from then on), or write short.
#pragma once

#include <string>

enum class HostCall {
  kOpen, kClose, kRead, kWrite, kPread, kPwrite, kLseek, kFstat, kStat,
  kFtruncate, kFsync, kRename, kUnlink, kOpendir, kFlock, kLink,
  // The calls on a name in an open directory (the PG program's read marks).
  kOpenat, kRenameat, kUnlinkat, kMkdir, kCount
};

const char* HostCallName(HostCall call);

struct FaultPlan {
  HostCall call = HostCall::kWrite;
  int nth = 1;               // 1-based number of the call that fails
  int error = 5;             // errno to give (EIO is 5)
  bool from_then_on = false; // every later call of the kind fails too
  bool short_write = false;  // a write takes half the bytes instead of failing
  bool spare_console = true; // calls on fds 0-2 neither count nor fail
  // Calls on the store's journal (NEWS.JNL) and the intake's lock files
  // neither count nor fail, so that the n-th call of a kind is the store's
  // own; the fault matrix of tests/robust faults them too.
  bool spare_journal = true;
  // When set, only calls on the file of this name (its last path part,
  // case-blind: "NEWS.TX1") count towards `nth` and may fail: the plan names
  // the call it fails ("the first fsync of NEWS.TX1") instead of counting
  // every call of its kind, so that an unrelated call added elsewhere
  // cannot move it. A call on a descriptor is on the name it was opened by.
  std::string file = {};
  std::string marker;        // when set, this file is created when the fault fires
};

// Replaces the seam's entries with counting wrappers; call in the child.
void InstallFault(const FaultPlan& plan);
// Counts calls of every kind without failing any; call in the child.
void InstallCounting();
// Whether the installed plan's fault has fired.
bool FaultHasFired();
// The open that InstallFault put in the seam, for a test that wraps it.
int PlannedOpen(const char* path, int flags, mode_t mode);
// How many calls of the kind were made since InstallFault/InstallCounting.
int CallsMade(HostCall call);
