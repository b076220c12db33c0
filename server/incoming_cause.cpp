// Why a NEWS.NEW that does not begin with a well-formed message was not
// taken in, for the sysop: a file that holds no message at all (the board
// leaves an empty one now and then) is nothing to keep; one whose lines end
// in a lone LF (copied or written by hand on Linux) is told as such.
#include "server/intake_parts.h"

namespace {

// The bytes looked at: enough for the first message's header lines.
constexpr int kLookedAt = 4096;

struct IncomingLook {
  bool blank_only = true;  // blanks, line ends and byte 26 only
  bool has_lf = false;
  bool has_cr = false;
};

IncomingLook LookAtIncoming() {
  IncomingLook look;
  OpenRead(incoming, kIncomingFile);
  for (int i = 0; i < kLookedAt && PeekChar(incoming) >= 0; ++i) {
    const unsigned char c = ReadChar(incoming);
    FatalIoCheck();
    if (c == '\n') look.has_lf = true;
    if (c == '\r') look.has_cr = true;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 26) look.blank_only = false;
  }
  const bool whole = PeekChar(incoming) < 0;
  FatalIoCheck();
  CloseText(incoming);
  look.blank_only = look.blank_only && whole;
  return look;
}

}  // namespace

const char* WhyIncomingIsNotTakenIn() {
  IncomingLook look = LookAtIncoming();
  if (look.blank_only) return nullptr;
  if (look.has_lf && !look.has_cr)
    return "its lines end in a lone LF, not in CR LF as the board writes them; nothing was filed";
  return "no \"From:\" line before the first \"/EX\" line; nothing was filed";
}
