#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bq {

// Scripts for the webview before its first load has been committed would be
// lost; they wait here until it commits. Main thread only.
class HeldScripts {
 public:
  // The script back when it may be evaluated now; otherwise it is held.
  std::optional<std::string> submit(std::string script);
  // The first load committed: every held script, in order of submission.
  // Later calls return nothing.
  std::vector<std::string> release();

 private:
  bool committed_ = false;
  std::vector<std::string> held_;
};

}  // namespace bq
