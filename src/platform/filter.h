// Import and export filter modules: the modules that NOTES.INI registers as
// "EDITIMP%d" and "EDITEXP%d" (third field: the module name). This platform
// has a registry of built-in modules and loads nothing from disk; a module
// is found when its name contains (without regard to case):
//   "IGIF"   GIF image import      "IJPEG"  JPEG image import
//   "ITEXT"  text import           "XTEXT"  text export
// Other names give ERR_QV_NO_MODULE.
//
// Imports write a CD file (platform/richtext.h): the image importers a
// graphic record and a bitmap header holding the image's width and height
// (no bitmap data: importers of images rewrite the file with the image's
// own bytes); the text importer one paragraph per line of the text (UTF-8;
// "\n", "\r\n" or "\r" end a line; a last line end makes no empty
// paragraph). The text exporter writes the text of a CD file, each paragraph
// followed by "\n", in UTF-8.
#pragma once
#include "platform/types.h"

namespace qv {

// The record handed to an import routine: file_name, on the way in, is
// where the CD file goes (empty: a new temporary file); on success it names
// the file written. default_font is the font id of imported text.
struct FILTER_IMPORT_DATA {
  char FileName[100] = {};
  DWORD DefaultFont = 0;
};
// The record handed to an export routine: FileName, on the way in, is the
// CD file to export; on success it names the file written.
struct FILTER_EXPORT_DATA {
  char FileName[256] = {};
};

// A module's filter routine: (record, flags 3, module handle, the fourth
// field of the registration, the source file of an import or the target
// file of an export). 0 or a status whose text OSLoadString gives.
using FilterRoutine = STATUS (*)(void* record, WORD flags, DHANDLE module,
                                 const char* fourth_field, const char* file_name);

// Finds the module; *module receives its handle and *routine (a
// FilterRoutine) its filter routine, whatever entry names (each module has
// one routine). ERR_QV_NO_MODULE, with both outputs cleared, when there is
// no such module.
STATUS ModuleLoad(const char* name, const char* entry, DHANDLE* module, void** routine);
// Releases a module handle (any other handle is ignored).
void ModuleFree(DHANDLE module);
// The text of a status of the module (its statuses are the platform's),
// at most size-1 characters and a NUL; returns the length written.
WORD OSLoadString(DHANDLE module, STATUS status, char* buffer, WORD size);

}  // namespace qv
