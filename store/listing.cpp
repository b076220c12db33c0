#include "store/store.h"
// PLACEHOLDER: replaced by the listing and deletion work.
void ListNewspaper(int) {}
void DeleteArticle(uint16_t) {}
