// Each user's marks of what they have read (the format: store/read_marks.h),
// in the store's MARKS directory: the directory mode 700, each file mode
// 600, made fresh and never through a link. A file is replaced whole
// (written beside it, synced, renamed over it) while the directory's own
// lock is held, so that two sessions of one call sign, a kill at any moment
// or a power cut leave the old marks or the new ones, never a mix; at worst
// the mark of the last moment is lost. A missing or damaged file is "all
// new", never a failed visit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The marks of a user (MarksName); none when there are none or the file is
// damaged.
std::vector<uint64_t> LoadMarks(const std::string& name);

// Adds `add` to the user's marks and keeps only those of articles in
// `newspaper`. Waits a second at most for another session's write; false,
// after telling the sysop why, when the marks could not be written.
bool SaveMark(const std::string& name, const std::vector<uint64_t>& newspaper, uint64_t add);

// Clears a user's marks (their file and any temporary of it). False, after
// telling the sysop why, when they could not be removed.
bool ForgetMarks(const std::string& name, bool& had_marks);
