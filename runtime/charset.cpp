// What standard output's bytes are: code page 437 as the board takes them,
// or, for a sysop's UTF-8 terminal, each byte as the character code page 437
// shows for it, control bytes as their pictures, so that no byte of an
// article can drive the terminal. A terminal shown code page 437 gets the
// bytes as they are but the control bytes, which it would obey: those are
// shown in caret notation (ESC as ^[, BEL as ^G, 127 as ^?).
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

#include "runtime/layer.h"

namespace {

// The character code page 437 shows for each byte. CR and LF stay line
// ends; NUL is a blank; every other control byte, and 127, is its picture.
constexpr char32_t kCodePage437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x000A, 0x2642, 0x2640, 0x000D, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The UTF-8 bytes of each byte's character, worked out once at compile time.
struct Shown {
  unsigned char length;
  unsigned char bytes[3];
};

constexpr Shown Encode(char32_t c) {
  if (c < 0x80) return {1, {static_cast<unsigned char>(c), 0, 0}};
  if (c < 0x800)
    return {2, {static_cast<unsigned char>(0xC0 | (c >> 6)),
                static_cast<unsigned char>(0x80 | (c & 0x3F)), 0}};
  return {3, {static_cast<unsigned char>(0xE0 | (c >> 12)),
              static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<unsigned char>(0x80 | (c & 0x3F))}};
}

struct ShownTable {
  Shown of[256];
  constexpr ShownTable() : of() {
    for (int b = 0; b < 256; ++b) of[b] = Encode(kCodePage437[b]);
  }
};
constexpr ShownTable kShown;

static_assert(kShown.of[0x1B].length == 3 && kShown.of[0x1B].bytes[2] == 0x90,
              "ESC shows as the left arrow");
static_assert(kShown.of[0xC4].length == 3, "the single line is a box-drawing character");

// Hands the bytes to the host a slice at a time, each byte as `show` puts
// it (at most three bytes) into the slice's room.
template <typename Show>
bool WriteSliced(int fd, const unsigned char* bytes, size_t count, bool console,
                 std::string_view host_path, Show show) {
  constexpr size_t kSlice = 4096;
  unsigned char shown[3 * kSlice];
  while (count > 0) {
    size_t take = count < kSlice ? count : kSlice;
    size_t length = 0;
    for (size_t i = 0; i < take; ++i) length += show(bytes[i], shown + length);
    if (!io_detail::WriteAll(fd, shown, length, console, host_path)) return false;
    bytes += take;
    count -= take;
  }
  return true;
}

// As UTF-8: each byte as the character code page 437 shows for it.
bool WriteShown(int fd, const unsigned char* bytes, size_t count, bool console,
                std::string_view host_path) {
  return WriteSliced(fd, bytes, count, console, host_path, [](unsigned char b, unsigned char* to) {
    const Shown& c = kShown.of[b];
    for (int k = 0; k < c.length; ++k) to[k] = c.bytes[k];
    return size_t(c.length);
  });
}

// As they are, but each control byte other than CR, LF and TAB as its caret
// picture.
bool WritePictured(int fd, const unsigned char* bytes, size_t count, bool console,
                   std::string_view host_path) {
  return WriteSliced(fd, bytes, count, console, host_path, [](unsigned char b, unsigned char* to) {
    if ((b < 32 && b != '\r' && b != '\n' && b != '\t') || b == 127) {
      to[0] = '^';
      to[1] = static_cast<unsigned char>(b ^ 0x40);
      return size_t(2);
    }
    to[0] = b;
    return size_t(1);
  });
}

// The character set of the locale the environment names, without changing
// the process's own locale.
bool LocaleIsUtf8() {
  locale_t named = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (named == locale_t(0)) return false;
  std::string_view codeset = nl_langinfo_l(CODESET, named);
  bool utf8 = SameCaseBlind(codeset, "UTF-8") || SameCaseBlind(codeset, "UTF8");
  freelocale(named);
  return utf8;
}

}  // namespace

namespace io_detail {

bool ShowsUtf8(bool terminal) {
  const char* charset = getenv("NEWS_CHARSET");
  std::string_view wanted = charset != nullptr ? charset : "";
  if (SameCaseBlind(wanted, "UTF-8") || SameCaseBlind(wanted, "UTF8")) return true;
  if (SameCaseBlind(wanted, "CP437")) return false;
  // Unset (or a name it does not know): a sysop's UTF-8 terminal is shown
  // UTF-8; a pipe, a file and the board get the bytes as they are.
  return terminal && LocaleIsUtf8();
}

bool WriteHeld(TextState& file, bool console) {
  if (file.translate) return WriteShown(file.fd, file.buffer, file.tail, console, file.host_path);
  if (file.pictures) return WritePictured(file.fd, file.buffer, file.tail, console, file.host_path);
  return WriteAll(file.fd, file.buffer, file.tail, console, file.host_path);
}

}  // namespace io_detail
