// A write of many pieces at once, gathered by the host from where they lie:
// the display's pages of a long text and the line ends between them go out
// without being copied into the output buffer first.
#include <sys/uio.h>

#include <cerrno>

#include "platform/host.h"
#include "platform/layer.h"

using io_detail::pending_error;
using io_detail::TextState;

namespace {

// Pieces handed to the host in one call; well under every host's IOV_MAX.
constexpr size_t kPiecesPerCall = 512;
// Fewer bytes than this go through the buffer like any others.
constexpr size_t kWorthGathering = 16 * 1024;

// Hands the pieces to the host, as many at a time as a call takes, on after
// a call that took fewer bytes; false with the error pending.
bool WritePieces(TextState& file, std::span<const std::string_view> pieces) {
  struct iovec vector[kPiecesPerCall];
  size_t next = 0;   // the first piece not written whole
  size_t skip = 0;   // bytes of it written already
  while (next < pieces.size()) {
    size_t count = 0;
    for (size_t i = next; i < pieces.size() && count < kPiecesPerCall; ++i) {
      const size_t from = i == next ? skip : 0;
      if (pieces[i].size() == from) continue;
      vector[count].iov_base = const_cast<char*>(pieces[i].data() + from);
      vector[count].iov_len = pieces[i].size() - from;
      ++count;
    }
    if (count == 0) return true;
    ssize_t n = host.writev(file.fd, vector, int(count));
    if (n < 0) {
      if (errno == EINTR) {
        if (file.console && io_detail::interrupted) return false;
        continue;
      }
      io_detail::RaiseHostError(errno, HostDirection::kWriting, file.host_path);
      return false;
    }
    if (n == 0) {
      RaiseIoError(kDiskWriteError, file.host_path, 0);
      return false;
    }
    file.offset += n;
    // On past what the host took, which may end inside a piece.
    size_t left = size_t(n);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return true;
}

}  // namespace

void TryWriteTextPieces(TextFile& handle, std::span<const std::string_view> pieces) {
  TextState& file = io_detail::StateOf(handle);
  size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  // Translated output is translated in the buffer; a few bytes are cheaper
  // copied than gathered.
  if (file.translate || total < kWorthGathering) {
    for (std::string_view piece : pieces) TryWriteText(handle, piece);
    return;
  }
  if (!io_detail::WritableText(file)) return;
  io_detail::FlushState(file);
  if (pending_error != 0) return;
  WritePieces(file, pieces);
  if (file.console) io_detail::CheckInterrupt();
}
