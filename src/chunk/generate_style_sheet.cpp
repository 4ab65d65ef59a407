// UseStyleSheet= of a generation: the file resource of that name in the
// chunk item's database read whole, written out to ExportStylesheet= when
// that is given (the page links that file), and its rules filed into the
// render record's style sheet. A sheet that cannot be found or read is
// passed over with a line saying so; the generation goes on without it.
#include <string>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/generate.h"
#include "core/optstring.h"
#include "htmlimport/css_stylesheet.h"
#include "media/file_resource.h"
#include "platform/task.h"
#include "session/xmlprops.h"

namespace qv {

void ApplyStyleSheetOption(VexilRTChunk* chunk, XMLProperties* p) {
  if (chunk == nullptr || p == nullptr || chunk->item == nullptr) return;
  char name[kOptionValueBufferSize] = {};
  if (GetTokenOptionValue(p->option_tokens, p->option_token_lengths, p->option_token_count,
                          "UseStyleSheet=", name) == 0 ||
      name[0] == '\0')
    return;
  VexilRTItem* item = chunk->item;
  if (item->databasePath == nullptr || item->databasePath[0] == '\0') {
    TaskLogMessage("Style sheet '%s' not read: the item has no database", 0, name);
    return;
  }
  VexilRTItem sheet(chunk->session);
  if (sheet.ConnectFileResource(item->server != nullptr ? item->server : "", item->databasePath,
                                name, nullptr) != NOERROR ||
      !sheet.isConnected) {
    TaskLogMessage("Style sheet '%s' not found in '%s': the page goes on without it", 0, name,
                   item->databasePath);
    return;
  }
  std::string text;
  const char* why = "";
  const STATUS read = ReadFileResource(sheet.noteHandle, &text, &why);
  if (read != NOERROR) {
    TaskLogMessage("Style sheet '%s' not read: %s", read, name, why);
    return;
  }
  if (text.empty()) return;
  char path[kOptionValueBufferSize] = {};
  if (GetTokenOptionValue(p->option_tokens, p->option_token_lengths, p->option_token_count,
                          "ExportStylesheet=", path) != 0 &&
      path[0] != '\0')
    SaveFileResourceToFile(sheet.noteHandle, path);
  ParseStyleSheet(nullptr, p, text.data(), static_cast<DWORD>(text.size()));
}

}  // namespace qv
