// Fuzz target: the server's batch job over an arbitrary NEWS.NEW, into a
// store that already holds an article. Whatever the file holds, the run
// ends, the store is sound afterwards, the article that was there is still
// there, and a run that ends normally has erased NEWS.NEW and its body
// temporary.
#include <cstdint>

#include "server/server.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/storecheck.h"

namespace {

// One article in the newspaper before the intake: record and text.
std::string Record(const std::string& author, const std::string& date, const std::string& title) {
  std::string out;
  auto field = [&](const std::string& value, size_t room) {
    out += char(value.size());
    out += value;
    out.append(room - value.size(), '\0');
  };
  field(author, 6);
  field(date, 6);
  field(title, 80);
  field("251222", 6);
  return out;
}

const std::string kIndex = Record("N0OLD", "251220", "Already here");
const std::string kText = "-[@] N0OLD 251220 Already here\r\nOld text.\r\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup("intake");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Clear();
  // Room for two more: the newspaper fills and the rest waits.
  fuzz::WriteFile(fuzz::store_dir + "/NEWS.CFG", "NumOfNews=3\r\nVerbose=ON\r\n");
  fuzz::WriteFile(fuzz::store_dir + "/CallSign.NOT", "N0BAD\r\n");
  fuzz::WriteFile(fuzz::store_dir + "/NEWS.DT1", kIndex);
  fuzz::WriteFile(fuzz::store_dir + "/NEWS.TX1", kText);
  fuzz::WriteFile(fuzz::store_dir + "/NEWS.NEW",
                  std::string(reinterpret_cast<const char*>(data), size));
  int status = fuzz::RunEntry(QuiraxMain, {});
  StoreCheckResult check = CheckStore(false);
  if (!check.sound()) fuzz::Finding("the intake left an unsound store", check.report);
  std::string index = fuzz::ReadFile(fuzz::store_dir + "/NEWS.DT1");
  if (index.compare(0, kIndex.size(), kIndex) != 0)
    fuzz::Finding("the article already in the newspaper is gone", check.report);
  if (status == 0 && (fuzz::Exists(fuzz::store_dir + "/NEWS.NEW") ||
                      fuzz::Exists(fuzz::work_dir + "/quirax.$$$")))
    fuzz::Finding("a normal end left NEWS.NEW or quirax.$$$", check.report);
  return 0;
}
