/*
 * Keeps a linked list of attachment names on the item's state, and the functions here all reach it
 * through that one pointer. ListItemAttachments has to fill it first; until then naming does
 * nothing and the lookups answer -1 or an empty string. DropItemAttachments frees the nodes, so a
 * name pointer returned earlier dangles afterwards.
 */
#include "attachment_names.h"

#include <cstdio>
#include <cstring>

#include "media/attachments.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/rtitemstate.h"

namespace qv::testing {
namespace {

AttachmentNameNode* Listed(const VexilRTItem* item, const char* stored) {
  if (item == nullptr || item->state == nullptr) return nullptr;
  for (AttachmentNameNode* n = item->state->attachmentNames; n != nullptr; n = n->next)
    if (std::strcmp(n->storedName, stored) == 0) return n;
  return nullptr;
}

}  // namespace

bool ListItemAttachments(VexilRTItem* item, NOTEHANDLE note) {
  // A list already present is refused, since overwriting its head would leak the nodes.
  if (item == nullptr || item->state == nullptr || item->state->attachmentNames != nullptr)
    return false;
  AttachmentNameNode* list = nullptr;
  const STATUS s = CollectAttachmentNames(item->session, note, CSET_UTF8, &list, 0);
  // Stored whatever the status, so DropItemAttachments can free any nodes returned alongside an
  // error.
  item->state->attachmentNames = list;
  return s == NOERROR && list != nullptr;
}

void NameListedAttachment(VexilRTItem* item, const char* stored, const char* shown) {
  AttachmentNameNode* n = Listed(item, stored);
  if (n == nullptr) return;
  // A name longer than the buffer is cut to fit and still terminated.
  std::snprintf(n->shortName, sizeof n->shortName, "%s", shown);
  std::snprintf(n->shortNameTranslated, sizeof n->shortNameTranslated, "%s", shown);
}

int ListedAttachmentUsed(const VexilRTItem* item, const char* stored) {
  const AttachmentNameNode* n = Listed(item, stored);
  // A referenced value of 3 gives 1.
  return n == nullptr ? -1 : n->referenced != 0 ? 1 : 0;
}

const char* ListedAttachmentShown(const VexilRTItem* item, const char* stored) {
  const AttachmentNameNode* n = Listed(item, stored);
  return n == nullptr ? "" : n->shortNameTranslated;
}

void DropItemAttachments(VexilRTItem* item) {
  if (item == nullptr || item->state == nullptr) return;
  AttachmentNameNode* n = item->state->attachmentNames;
  item->state->attachmentNames = nullptr;
  while (n != nullptr) {
    // Read before the delete, which ends the node's lifetime.
    AttachmentNameNode* next = n->next;
    delete n;
    n = next;
  }
}

}  // namespace qv::testing
