// The news reader: the entry with its commands, and the display of one
// article of the newspaper.
#pragma once

#include <cstdint>

#include "store/store.h"

// The reader's page limit for the newspaper table.
inline constexpr int kReaderPageLimit = 22;

// Shows article n (1-based, already tested against the newspaper's count):
// its header block, its text with a pause after every page, the end line.
void ShowArticle(uint8_t n);

// The program's entry: vestril LIST | L | READ | R [number] | KILL | K [number].
int VestrilMain(int argc, char** argv);
