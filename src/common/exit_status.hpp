#pragma once

namespace bq {

// The exit status of a fatal start-up error: standard output refuses the
// first line, or the application cannot be prepared or its window built.
inline constexpr int kFatalStatus = 101;

}  // namespace bq
