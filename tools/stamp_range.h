// The checker's lines on the stamps of each store: the oldest and newest
// day on which its articles were filed or promoted.
#pragma once

#include <string>

// One line for each store that has an index, ending in LF, for example
// "Newspaper stamps: oldest 261101 (2026-11-01), newest 261220 (2026-12-20)".
// Reads the indexes only, for reading; a file it cannot read gives no line.
std::string StampRangeLines();
