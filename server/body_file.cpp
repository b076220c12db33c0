// quirax.$$$, the body of the message in hand.
#include "server/intake_parts.h"

constinit BodyFile body_file;

namespace {

void WriteBodyBlock(BodyFile& body) {
  body.block_at = body.written;
  TryWriteTextAt(body.file, body.block, body.held, body.written);
  if (PendingIoError() != 0) return;
  body.written += body.held;
  body.held = 0;
}

}  // namespace

void BeginBody(BodyFile& body) {
  body.written = 0;
  body.held = 0;
  body.read_at = 0;
  body.block_at = 0;
  body.in_place = nullptr;
  body.length = 0;
}

void PutBody(BodyFile& body, const unsigned char* bytes, size_t count) {
  if (body.discard) {
    body.length += int64_t(count);
    return;
  }
  while (count > 0 && PendingIoError() == 0) {
    if (body.held == kTextBlock) {
      WriteBodyBlock(body);
      continue;
    }
    size_t room = kTextBlock - body.held;
    size_t n = count < room ? count : room;
    std::memcpy(body.block + body.held, bytes, n);
    body.held += uint32_t(n);
    bytes += n;
    count -= n;
  }
}

// The body is complete. One that the block holds whole is filed from the
// block and never written: a write per message would cost more than the
// rest of its intake. A longer one goes to the file whole.
void EndBody(BodyFile& body) {
  if (PendingIoError() != 0 || body.discard) return;
  if (body.written == 0) {
    body.in_place = body.block;
    body.length = body.held;
    return;
  }
  if (body.held > 0) WriteBodyBlock(body);
  body.length = body.written;
}

void BodyInPlace(BodyFile& body, const unsigned char* bytes, int64_t length) {
  body.in_place = bytes;
  body.length = length;
}

// The filing reads the body back from the file; a body that the block held
// whole is taken from the block, as written, and one in place from there.
uint32_t NextFromBody(void* context, const unsigned char** bytes) {
  BodyFile& body = *static_cast<BodyFile*>(context);
  if (body.in_place != nullptr) {
    if (PendingIoError() != 0 || body.read_at >= body.length) return 0;
    body.read_at = body.length;
    *bytes = body.in_place;
    return uint32_t(body.length);
  }
  if (PendingIoError() != 0 || body.read_at >= body.written) return 0;
  if (body.read_at == 0 && body.block_at == 0) {
    body.read_at = body.written;
    *bytes = body.block;
    return uint32_t(body.written);
  }
  int64_t left = body.written - body.read_at;
  size_t want = left < int64_t(kTextBlock) ? size_t(left) : size_t(kTextBlock);
  int64_t n = TryReadTextAt(body.file, body.block, want, body.read_at);
  if (n <= 0) {
    if (PendingIoError() == 0) RaiseIoError(kDiskReadError);
    return 0;
  }
  body.read_at += n;
  *bytes = body.block;
  return uint32_t(n);
}

// The filing reads the body again from its first byte.
void RewindBody(void* context) { static_cast<BodyFile*>(context)->read_at = 0; }
