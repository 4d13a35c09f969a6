#include "platform/datasnap/CommitHub.h"

#include <list>
#include <mutex>
#include <shared_mutex>

namespace datasnap {
namespace {

thread_local const void* commit_origin = nullptr;

struct Hub {
  std::shared_mutex mutex;
  std::list<CommitListener> listeners;
};

Hub& TheHub() {
  static Hub* hub = new Hub;  // outlives every static that might still announce
  return *hub;
}

}  // namespace

std::shared_ptr<void> ListenToCommits(CommitListener listener) {
  Hub& hub = TheHub();
  std::unique_lock lock(hub.mutex);
  auto it = hub.listeners.insert(hub.listeners.end(), std::move(listener));
  return std::shared_ptr<void>(nullptr, [it](void*) {
    Hub& h = TheHub();
    std::unique_lock lock(h.mutex);
    h.listeners.erase(it);
  });
}

void AnnounceCommit(const std::vector<CommittedChange>& changes) {
  if (changes.empty()) return;
  Hub& hub = TheHub();
  std::shared_lock lock(hub.mutex);
  // The change set has committed: a listener's failure must not turn it into an error reply.
  for (const CommitListener& listener : hub.listeners) {
    try {
      listener(changes, commit_origin);
    } catch (...) {
    }
  }
}

CommitOriginScope::CommitOriginScope(const void* origin) : saved_(commit_origin) {
  commit_origin = origin;
}

CommitOriginScope::~CommitOriginScope() { commit_origin = saved_; }

}  // namespace datasnap
