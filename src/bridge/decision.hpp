#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands.hpp"
#include "bridge/link_opening.hpp"
#include "bridge/reply.hpp"

namespace bq {

// Work that runs on the background pool; its outcome is a reply script.
struct OpenLinkTask {
  std::string url;  // already checked against the link-opening pattern
  std::vector<Opener> openers;
};
struct ReadFileTask {
  std::filesystem::path path;
  bool as_text;
};
struct WriteFileTask {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};
struct CreateDirectoryTask {
  std::filesystem::path path;
  bool recursive;
};
struct BackgroundTask {
  std::variant<OpenLinkTask, ReadFileTask, WriteFileTask, CreateDirectoryTask> work;
  ReplyIds reply;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "json", "txt"
};
struct SaveDialogRequest {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// What the window must do with one posted message. The native half decides;
// the window only carries it out.

// Nothing for the page; write the line to standard error when there is one.
struct DropMessage {
  std::optional<std::string> stderr_line;
};
// A document announced itself with its URL; run the page-load hooks (the
// application registers none).
struct PageLoaded {};
// Evaluate the script in the window's webview (a reply, or a console line).
struct EvaluateScript {
  std::string script;
};
// Hand an application command's work to the program, which carries it out
// on the main thread (submit_form's does not return).
struct RunCommand {
  CommandWork work;
};
// Run the task on the background pool, then evaluate its reply script on the
// main thread.
struct RunInBackground {
  BackgroundTask task;
};
// Show the save dialog on the main thread, then evaluate
// save_dialog_reply_script() with the outcome.
struct ShowSaveDialog {
  SaveDialogRequest request;
  ReplyIds reply;
};

// The window carries out each alternative in shell/bridge_host.cpp, one arm
// apiece, so an alternative without its arm does not compile.
using Decision = std::variant<DropMessage, PageLoaded, EvaluateScript, RunCommand, RunInBackground,
                              ShowSaveDialog>;

}  // namespace bq
