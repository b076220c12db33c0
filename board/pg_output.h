// What the PG program sends the board: standard output, gathered into
// blocks; and the sysop's line on standard error, which the board does not
// show its users.
#pragma once

#include <string_view>

// Adds bytes to what goes to the board. The board expands its $ codes in
// what a PG program writes ($I the user's name, $% the users on line) and
// writes $$ as one $: every $ goes as $$, so that users see what was
// written.
void WriteOut(std::string_view bytes);
// Hands the gathered bytes to the board.
void FlushOut();

// One line on standard error: "vestril-pg: PATH: REASON (errno N)".
void TellSysop(std::string_view path, int error);
// The same with a reason of our own: "vestril-pg: PATH: REASON".
void TellSysop(std::string_view path, std::string_view reason);
