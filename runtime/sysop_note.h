// One line on standard error for the sysop, for a step that must not stop
// the run and still failed (the undo of a failed change, say): the program,
// the host path, what could not be done and why. Standard output stays the
// board users' own.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/short_string.h"

// `error` is the pending error of the step that failed; the reason is the
// host's own text for it where the layer still knows it.
void TellSysopAbout(const String& name, std::string_view what, uint16_t error);

// A command word the program does not know: what it writes stays as it is
// (its banner, its help), and the sysop learns which words there are.
void TellUnknownCommand(const String& word, std::string_view known);
