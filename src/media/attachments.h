// Attachment lookup and listing: the $FILE attachments of a note found by
// name, their descriptors (dates, sizes, compression), their bytes read into
// memory, their removal, and the list of a note's attachment names.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

constexpr DWORD kAttachmentNameSize = 256;  // name fields: 255 characters and a NUL

// One attachment of a note in the list CollectAttachmentNames builds (plain
// new, zero-filled). The caller owns the list and frees it node by node.
struct AttachmentNameNode {
  // The name to show: the stored name less a trailing "." followed by
  // digits ("report.pdf.2" shows as "report.pdf").
  char shortName[kAttachmentNameSize];
  char storedName[kAttachmentNameSize];             // as stored, cut to 255 characters
  char shortNameTranslated[kAttachmentNameSize];    // both translated into the caller's
  char storedNameTranslated[kAttachmentNameSize];   // character set
  int referenced;  // 0 when built; callers mark attachments they find referenced
  AttachmentNameNode* next;
};

// The first attachment whose stored name matches name (name_length bytes;
// 0: the text's length). Its stored name is copied, NUL-terminated, into
// stored_name (which holds name_length + 1 bytes; may be null). 0 when
// found, 257 when name is null, else the walk's status (546: none matches).
STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, WORD name_length, char* stored_name);

// 1 when an attachment's stored name matches name, else 0. With translate
// the name is first translated from UTF-8 into the platform's text (used as
// given when that fails or fills 256 bytes). With take_first and an empty
// name the first attachment's stored name is copied into name, which then
// holds 256 bytes (cut to 255 characters), and 1 is returned.
int FindAttachmentByName(NOTEHANDLE note, char* name, int take_first, int translate);

// Removes one attachment and returns 1 when it was removed, else 0. The
// attachment whose stored name matches name is taken; only when none does
// and the name holds a ".", the first whose stored name is at least as long,
// begins with the part before the last "." and ends with the part after it
// (both ignoring case): "img.gif" removes "img_2.gif" when no "img.gif"
// exists. With take_first and an empty name the first attachment is taken
// and its stored name copied into name (256 bytes, cut to 255 characters).
int RemoveAttachmentByName(NOTEHANDLE note, char* name, int take_first);

// Fills the outputs (each may be null) from every attachment of that name;
// with several the last one wins. 0 when note or name is missing or all
// three outputs are null; else the walk's final status (546 after a whole
// walk).
STATUS GetAttachmentDatesAndSize(NOTEHANDLE note, const char* name, TIMEDATE* created,
                                 TIMEDATE* modified, DWORD* size);

// The compression type of the first attachment of that name. 0 when the
// output is null or the attachment was found; else the walk's status.
STATUS GetAttachmentCompression(NOTEHANDLE note, const char* name, WORD* compression);

// The file size of the first attachment of that name, or with stored_size
// the size of its stored object (DbGetObjectSize, whose status is then
// returned). 0 when the output is null; the walk's status when absent.
STATUS GetAttachmentSize(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* size,
                         int stored_size);

// Reads the file bytes of the first attachment of that name into a new
// buffer (plain new[], file size + 1 bytes, a NUL after the bytes) that
// the caller frees with delete[]. The bytes come through the platform's
// extraction: a compressed attachment is read inflated. *size gets the file
// size. On success, with delete_item, the $FILE item is deleted from the
// note. Returns 0; 1028 when data is null; 263 when the buffer cannot be
// had; the walk's status when absent; when the extraction fails or does not
// give exactly the file's size (ERR_QV_CORRUPT) the failure is logged
// with the note's universal id, *data is null and the status returned.
STATUS ReadAttachedFile(NOTEHANDLE note, const char* name, char** data, DWORD* size,
                        int delete_item);

// Lists the note's attachments in item order into *list (null when there
// are none): names of 8 characters or more that begin "mime" and end ".htm"
// are skipped; an empty attachment whose name does not end in a letter is
// removed from the note and not listed; every other gets a node with its
// names translated into the character set cset_id. Returns 0 (a walk that
// ends with 546 too), 257 when list is null, 263 when a value cannot be
// locked or a node cannot be had (the nodes made so far are in *list), else
// the walk's status. flag is not read (0 in this system).
STATUS CollectAttachmentNames(LSXLsiSession* session, NOTEHANDLE note, WORD cset_id,
                              AttachmentNameNode** list, int flag);

}  // namespace qv
