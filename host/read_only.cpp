// The DOS read-only attribute, emulated from the mode bits as they apply to
// the run's user.
#include "host/read_only.h"

#include <pthread.h>

#include <vector>

#include "host/host.h"

namespace {

// Whether the run's effective group or one of its supplementary groups is
// the group.
bool InGroup(gid_t group) {
  if (host.getegid() == group) return true;
  int count = host.getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = host.getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[size_t(i)] == group) return true;
  return false;
}

}  // namespace

namespace {
struct KnownUser {
  bool known = false;
  uid_t user = 0;
  uid_t (*asked)() = nullptr;  // the seam's entry that gave it
};
KnownUser run_user;
// A forked child may become another user before it asks (the programs never
// fork; tests do): what the parent knew is not its answer.
void ForgetRunUser() { run_user.known = false; }
}  // namespace

uid_t RunUser() {
  static const bool watched = pthread_atfork(nullptr, nullptr, ForgetRunUser) == 0;
  if (!watched || !run_user.known || run_user.asked != host.geteuid) {
    run_user.user = host.geteuid();
    run_user.asked = host.geteuid;
    run_user.known = watched;
  }
  return run_user.user;
}

bool IsReadOnlyAttribute(const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  // Root is judged by the mode bits alone; anyone else by the bits that
  // the kernel would apply to them: the owner's, else the group's for a
  // member, else the others'. So a store file that the run may not write is
  // read-only for every change, a rename over it included.
  uid_t user = RunUser();
  if (user == 0) return false;
  if (st.st_uid == user) return (st.st_mode & S_IWUSR) == 0;
  if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) == 0;
  return (st.st_mode & S_IWOTH) == 0;
}
