// What the PG program sends the board: standard output, gathered into
// blocks; and the sysop's line on standard error, which the board does not
// show its users.
#pragma once

#include <string_view>

// Adds bytes to what goes to the board.
void WriteOut(std::string_view bytes);
// Hands the gathered bytes to the board.
void FlushOut();

// One line on standard error: "vestril-pg: PATH: REASON (errno N)".
void TellSysop(std::string_view path, int error);
