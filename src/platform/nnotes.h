// The platform layer as one header: every family of our stand-in for the
// Notes API. The engine and the server task include this header.
#pragma once
#include "platform/types.h"
#include "platform/status.h"
#include "platform/handles.h"
#include "platform/memory.h"
#include "platform/env.h"
#include "platform/task.h"
#include "platform/cset.h"
#include "platform/nsf.h"
