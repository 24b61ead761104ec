#pragma once

#include <webkit2/webkit2.h>

namespace bq {

// Turns on WebKit's sandbox for the web processes of `context` (bubblewrap:
// namespaces of their own, the user's files out of reach) when bubblewrap
// can make those namespaces here. WebKit gives up on the whole program when
// it cannot, so where it cannot (a container without user namespaces) the
// form still comes, without the sandbox, and standard error says why.
void enable_sandbox(WebKitWebContext* context);

}  // namespace bq
