// Import and export filters and CD files: a filter registered in NOTES.INI
// found for a file extension and run, the CD files the filters read and
// write, an image import rewritten to keep the image's own bytes, and an
// item written as a CD file.
//
// CD file: the 16-bit type word 1, then records in stored form, each padded
// to an even length. The work files of this file are made in the engine's
// temporary directory under unique names, created exclusively and readable
// by their owner only, and removed on every way out.
#pragma once
#include <string>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;
struct RTActionContext;

// The filter of NOTES.INI "EDITIMP1" to "EDITIMP99" (import) or "EDITEXP1"
// to "EDITEXP99" (export) whose text holds the extension (case ignored):
// text is the extension itself (is_extension set) or a file name whose part
// from its last "." (at most 15 characters) is taken. Each setting is a
// comma-separated text: description, a second field, the module name, a
// field handed to the filter, the extensions. 1 with the module name and
// the fourth field filled; 0 when none qualifies (or the name has no ".").
int FindImportExportFilter(LSXLsiSession* session, const char* text, std::string* module,
                           std::string* fourth, int import, int is_extension);

// Runs the import filter module on the file at source into a new CD file
// whose path goes to *cd_path (the caller removes it). With image set and a
// module whose name holds "IJPEG" (type 2) or "IGIF" (type 1), the CD file
// is rewritten by BuildImageCDFile to hold the image's own bytes (the
// filter's file removed); when the rewrite fails the filter's file stays.
// The filter's status (its text raised to the host as "ORSAN: ..."), or
// the module's load status; nothing is left behind on failure.
STATUS RunImportFilter(const char* source, const char* module, const char* fourth,
                       std::string* cd_path, int image);

// Runs the export filter module on the CD file at cd_path, writing target;
// the file the filter wrote goes to *written. The filter's status (raised
// and logged with its arguments), or the module's load status.
STATUS CallExportFilter(const char* target, const char* module, const char* fourth,
                        const char* cd_path, std::string* written);

// Writes a new CD file at output (created exclusively: 1028 when it cannot
// be) of the type word, the filter's first record (a graphic record, its
// version set to 2), an image header of the given type, the width and
// height of the filter's bitmap header and the image file's size, and the
// image's bytes in segments of 10,240. 0; 0xFFFF when the image file is
// missing or empty; 1028 when the filter's CD file cannot be read or does
// not begin with a graphic record and a bitmap header held whole in it.
STATUS BuildImageCDFile(const char* image_path, const char* filter_cd_path, const char* output,
                        WORD type);

// Writes the item as a CD file at path (as a new file that takes the name
// once written whole): the type word, the note's "$Fonts" value, then the
// value of every item of the item's name in order, each less its type word.
// 0; 257 when "$Fonts" or a same-named item is not rich text (the latter
// also sets the item's own code 20026); 0xFFFF when the file cannot be
// written (nothing left behind); 1028 for a missing argument.
STATUS WriteItemToCDFile(VexilRTItem* item, const char* path);

}  // namespace qv
