// The design elements an XPage or custom control needs, read from its XML
// source: custom controls (xc:NAME), JavaScript libraries (xp:script src=),
// file resources (xp:bundle src=), image resources (xp:image url=), views
// (xp:dominoView viewName=) and forms (xp:dominoDocument formName=).
//
// Report mode (no target database): each reference is looked up in the
// source database and "NAME exists" / "NAME does not exist in this
// database" (with the kind for images, views and forms) goes to the error
// hook. Copy mode (a target database): each element found in the source is
// copied into the target when the target lacks it, replaces the target's
// copy with "Overwrite=Yes", and is left alone otherwise; every step is
// logged.
//
// Names from the source are outside input: they are only looked up as
// design-element names, never used as paths or formulas.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct HTMLImportContext;
struct HtmlNode;

// The scan's work: the cleaner's context with the parsed source, the two
// databases and what a copy needs.
struct XPageScanContext {
  HTMLImportContext* html = nullptr;
  LSXLsiSession* session = nullptr;
  DBHANDLE source = NULLHANDLE;
  DBHANDLE target = NULLHANDLE;  // none: report mode
  bool overwrite = false;
  const DBID* sourceId = nullptr;
  const TIMEDATE* sourceReplica = nullptr;
  const DBID* targetId = nullptr;
  const TIMEDATE* targetReplica = nullptr;
  STATUS result = 0;
};

// Scans the XML source (length bytes, 0: up to its NUL) against the source
// database; target NULLHANDLE is report mode. Options: "Overwrite=Yes".
// 0 on success (warnings of the parse included); 257 when copy mode lacks
// either replica information, or the source did not parse (errors, too
// large, nested too deep: nothing is scanned then); 259 without a source.
STATUS FindXPageDependencies(LSXLsiSession* session, DBHANDLE source, DBHANDLE target,
                             const DBID* source_id, const TIMEDATE* source_replica,
                             const DBID* target_id, const TIMEDATE* target_replica,
                             const char* xml, DWORD length, const char* options);

// Runs the scan over the parsed document of ctx->html and frees the
// document: 2 after parse errors (nothing scanned), 1 after warnings, else
// the scan's result.
int RunXPageDependencyScan(void* unused, XPageScanContext* ctx);

// The walk: each element of the chain from node, then its children.
void ScanXPageDependencies(XPageScanContext* ctx, HtmlNode* node, int depth);

}  // namespace qv
