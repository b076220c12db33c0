// The DOS read-only attribute on the host, judged for the run's user.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The DOS read-only attribute, emulated from the mode bits.
bool IsReadOnlyAttribute(const struct stat& st);
// The run's effective user: asked of the host once, since a run never
// changes it (a child forked from the run, which may, asks afresh; and so
// does a run whose seam has another geteuid put in).
uid_t RunUser();
