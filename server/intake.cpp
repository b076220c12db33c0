#include "server/server.h"
// PLACEHOLDER: replaced by the intake and filing work.
void CheckIncoming() {}
void ValidateIncoming() {}
void IntakeMessages() {}
FilingResult FileArticle(const ShortString<80>&, const ShortString<80>&, const ShortString<80>&,
                         const ShortString<6>&, const ShortString<80>&, const ShortString<6>&) {
  return FilingResult::kAccepted;
}
bool CallsignAllowed(const String&) { return true; }
bool ArticleExists(const ShortString<80>&, const ShortString<6>&, const ShortString<80>&,
                   const ShortString<6>&) {
  return false;
}
