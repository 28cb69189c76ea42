#pragma once
#include "platform/core/Types.h"

// Milliseconds since an arbitrary start, wrapping at 2^32 like the design's tick count.
DWORD GetTickCount();
