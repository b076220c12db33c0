// Fuzz target: the listing, the display, the deletion and the promotion
// over arbitrary store files. The input is an operation byte, a number
// byte, and up to four files (NEWS.DT1, NEWS.TX1, NEWS.DT2, NEWS.TX2)
// separated by "@@@@". No run may crash or hang; the listing and the
// display change no file; and a deletion or a promotion that starts from a
// sound store leaves a sound store with no article lost or doubled.
#include <cstdint>
#include <map>

#include "reader/reader.h"
#include "server/server.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/storecheck.h"

namespace {

const char* const kFiles[] = {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"};

// The keys of both stores, counted.
std::map<std::string, int> Keys() {
  std::map<std::string, int> keys;
  for (const char* name : {"NEWS.DT1", "NEWS.DT2"}) {
    std::string index = fuzz::ReadFile(fuzz::store_dir + "/" + name);
    for (size_t at = 0; at + 102 <= index.size(); at += 102) {
      std::string key;
      for (size_t field : {0, 14, 7}) {
        size_t room = field == 14 ? 80 : 6;
        size_t n = static_cast<unsigned char>(index[at + field]);
        key += index.substr(at + field + 1, n < room ? n : room) + "|";
      }
      ++keys[key];
    }
  }
  return keys;
}

int Total(const std::map<std::string, int>& keys) {
  int n = 0;
  for (auto& [key, count] : keys) n += count;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup("store");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Clear();
  int operation = data[0] % 6;
  int number = data[1];
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t from = 0;
  for (int part = 0; part < 4 && from <= rest.size(); ++part) {
    size_t end = rest.find("@@@@", from);
    std::string bytes = rest.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!bytes.empty()) fuzz::WriteFile(fuzz::store_dir + "/" + kFiles[part], bytes);
    if (end == std::string::npos) break;
    from = end + 4;
  }
  fuzz::WriteFile(fuzz::store_dir + "/NEWS.CFG",
                  "NumOfNews=" + std::to_string(number % 40) + "\r\nVerbose=ON\r\n");
  fuzz::WriteFile(fuzz::store_dir + "/CallSign.NOT", "");
  fuzz::console_input = "\r\n";  // any pause takes its key
  StoreCheckResult before_check = CheckStore(false);
  std::string before = fuzz::StoreBytes();
  std::map<std::string, int> keys_before = Keys();
  const int listed = int(fuzz::ReadFile(fuzz::store_dir + "/NEWS.DT1").size() / 102) % 256;
  std::string n = std::to_string(number % 8);
  int status = 0;
  switch (operation) {
    case 0: status = fuzz::RunEntry(VestrilMain, {"L"}); break;
    case 1: status = fuzz::RunEntry(QuiraxMain, {"L"}); break;
    case 2: status = fuzz::RunEntry(VestrilMain, {"R", n}); break;
    case 3: status = fuzz::RunEntry(VestrilMain, {"K", n}); break;
    case 4: status = fuzz::RunEntry(QuiraxMain, {"K", n}); break;
    default: status = fuzz::RunEntry(QuiraxMain, {}); break;
  }
  if (operation <= 2 && fuzz::StoreBytes() != before)
    fuzz::Finding("a listing or a display changed the store", before_check.report);
  // Only a store this system could have written: its last bodies end in a
  // line end, as every body it stores does.
  bool written_here = before_check.sound() && !before_check.newspaper.open_end &&
                      !before_check.waiting.open_end;
  if (operation >= 3 && written_here) {
    StoreCheckResult after = CheckStore(false);
    if (!after.sound())
      fuzz::Finding("a sound store was left unsound (status " + std::to_string(status) + ")",
                    before_check.report + "--- after ---\n" + after.report);
    std::map<std::string, int> keys_after = Keys();
    for (auto& [key, count] : keys_after)
      if (count > 1) fuzz::Finding("an article stands twice: " + key, after.report);
    int gone = Total(keys_before) - Total(keys_after);
    // A KILL of a listed article takes exactly that one; nothing else goes.
    int k = number % 8;
    bool kills = (operation == 3 || operation == 4) && k >= 1 && k <= listed;
    bool allowed = status == 0 ? gone == (kills ? 1 : 0) : (gone == 0 || (kills && gone == 1));
    if (!allowed)
      fuzz::Finding("articles lost: " + std::to_string(gone) + " (status " +
                        std::to_string(status) + ")",
                    before_check.report + "--- after ---\n" + after.report);
  }
  return 0;
}
