#pragma once
#include "platform/core/Types.h"

// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick count.
DWORD GetTickCount();
