// The request rules every describer shares (describe.cpp).
#pragma once
#include "options/describe.h"
#include "platform/status.h"

namespace qv::describe {

// The request is for index or for all.
bool Asked(const DescribeRequest& r, int index);
// index's done flag is set.
bool Done(const DescribeRequest& r, int index);
void MarkDone(const DescribeRequest& r, int index);
// Asked and not yet done.
bool Wanted(const DescribeRequest& r, int index);
// 0, or 263 when the text could not grow.
STATUS Result(const DescribedText* out);

}  // namespace qv::describe
