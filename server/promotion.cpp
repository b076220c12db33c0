#include "server/server.h"
// PLACEHOLDER: replaced by the promotion work.
void CheckWaitingList() {}
void PromoteWaitingArticles() {}
