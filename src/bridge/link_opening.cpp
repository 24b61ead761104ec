/*
 * Checks link targets and hands them to desktop programs. The two halves are separate: run_openers
 * does not call link_allowed, so its caller has to check the URL first. An opener is looked up in
 * the search path, run to its end and judged by its wait status. The first exit with status 0 ends
 * the loop; until then the failures are gathered into one text.
 */
#include "bridge/link_opening.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/child_wait.hpp"
#include "common/process_status.hpp"
#include "common/spawn_setup.hpp"

extern char** environ;

namespace bq {
namespace {

// The first executable regular file named `program` in the search path;
// empty entries mean the current directory, as for the shell.
std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
  std::size_t start = 0;
  // The bound is inclusive so that an empty last entry still gets its round: for "/bin:" the
  // second round starts at 5, equal to the size, and looks in ".". An empty search path gets one
  // such round too.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string dir(search_path.substr(start, end - start));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
    struct stat info;
    // Directories usually pass the X_OK test as well, so the file type has to be checked
    // separately.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Runs the program to its end. Nothing when it could not be started; else
// its wait status.
std::optional<int> run_quietly(const std::string& file, const std::vector<std::string>& argv) {
  SpawnSetup setup;
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  // posix_spawn wants a null-terminated array of pointers; these point into argv, which must stay
  // unchanged until the call returns.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int spawn_error =
      posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attributes, args.data(), environ);
  if (spawn_error != 0) return std::nullopt;
  return wait_for_child(pid);
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool link_allowed(std::string_view url, const std::regex& pattern) {
  if (url.size() > kMaxLinkLength || has_control_character(url)) return false;
  // A match anywhere in the URL is enough, so a pattern meant for the whole target needs its own
  // anchors.
  return std::regex_search(url.begin(), url.end(), pattern);
}

const std::vector<Opener>& desktop_openers() {
  static const std::vector<Opener> openers = {
      {"xdg-open", {}}, {"gio", {"open"}}, {"gnome-open", {}}, {"kde-open", {}}, {"wslview", {}},
  };
  return openers;
}

std::optional<Opener> find_desktop_opener(std::string_view program) {
  for (const Opener& opener : desktop_openers()) {
    if (opener.program == program) return opener;
  }
  return std::nullopt;
}

OpenOutcome run_openers(std::string_view url, const std::vector<Opener>& openers,
                        std::string_view search_path) {
  std::string tries;
  for (const Opener& opener : openers) {
    if (!tries.empty()) tries += "; ";
    std::optional<std::string> file = find_program(opener.program, search_path);
    if (!file) {
      tries += opener.program + " not found";
      continue;
    }
    // argv[0] is the bare program name, while the file that runs is the path found above. For gio
    // the vector is "gio", "open", URL.
    std::vector<std::string> argv{opener.program};
    argv.insert(argv.end(), opener.leading_args.begin(), opener.leading_args.end());
    argv.emplace_back(url);
    std::optional<int> status = run_quietly(*file, argv);
    if (!status) {
      tries += opener.program + " could not be started";
    } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      return {true, opener.program};
    } else {
      // Failures are joined in order, for example "xdg-open not found; gio could not be started".
      tries += opener.program + " " + exit_status_phrase(*status);
    }
  }
  return {false, tries.empty() ? std::string("no opener to try") : tries};
}

std::string program_search_path() {
  const char* path = std::getenv("PATH");
  // A PATH that is set but empty is returned as it is, and find_program then looks in the current
  // directory.
  if (path) return path;
  return "/bin:/usr/bin";
}

}  // namespace bq
