#pragma once

#include <spawn.h>

namespace bq {

// The file actions and attributes of one posix_spawn call, owned. The child
// gets default signal dispositions and an empty signal mask: we ignore
// SIGPIPE, and an ignored signal would otherwise stay ignored across exec,
// in the child and in whatever it starts in turn.
class SpawnSetup {
 public:
  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace bq
