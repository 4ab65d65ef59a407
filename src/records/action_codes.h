// The action codes of the chunk engine by name, from their one table,
// records/actions.def. The table lives in this layer so that the layers
// below the chunk engine that act on a code (the text-span builder, the
// rich-text copier, the text replacement) name it from there as the engine
// does; chunk/actions.h adds the descriptor rows and their traits.
#pragma once
#include "platform/types.h"

namespace qv {

#define QV_NAMED_ACTION(name, code, text, traits, sub) constexpr WORD name = code;
#define QV_ACTION_CODE(name, code) constexpr WORD name = code;
#define QV_ACTION(code, text, traits, sub)
#include "records/actions.def"
#undef QV_NAMED_ACTION
#undef QV_ACTION_CODE
#undef QV_ACTION

}  // namespace qv
