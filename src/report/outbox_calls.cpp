#include "report/outbox_calls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "common/file_descriptor.hpp"

namespace bq {
namespace {

constexpr OutboxCalls kRealCalls{&write_all, &::fsync, &::mkdir, &::renameat2, &::link};

// Atomic only so that a round's thread never reads a half-written pointer.
std::atomic<const OutboxCalls*> current_calls{&kRealCalls};

}  // namespace

const OutboxCalls& outbox_calls() { return *current_calls.load(std::memory_order_acquire); }

OutboxCallsInPlace::OutboxCallsInPlace(const OutboxCalls& calls)
    : previous_(current_calls.exchange(&calls, std::memory_order_acq_rel)) {}

OutboxCallsInPlace::~OutboxCallsInPlace() {
  current_calls.store(previous_, std::memory_order_release);
}

}  // namespace bq
