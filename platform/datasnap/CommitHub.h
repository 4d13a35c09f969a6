// Tells whoever listens which rows a change set changed, once it has committed: the web face
// uses it to tell its other sessions. Nothing is told for a change set that rolled back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace datasnap {

struct CommittedChange {
  std::string table;  // stored name (upper case unless delimited)
  std::string kind;   // "insert", "modify" or "delete"
  // Each changed row's key fields as a JSON object text, e.g. {"CODIGO":12}.
  std::vector<std::string> keys;
  bool all = false;  // some row's key is unknown: any row of the table may have changed
};

// `origin` is what the committing thread's CommitOriginScope named (null: none).
using CommitListener =
    std::function<void(const std::vector<CommittedChange>& changes, const void* origin)>;

// Listens until the returned handle is released; releasing it waits for a call in progress.
std::shared_ptr<void> ListenToCommits(CommitListener listener);

// Called by the apply paths right after their commit, on the committing thread.
void AnnounceCommit(const std::vector<CommittedChange>& changes);

// While alive, commits on this thread are announced as coming from `origin`.
class CommitOriginScope {
 public:
  explicit CommitOriginScope(const void* origin);
  ~CommitOriginScope();
  CommitOriginScope(const CommitOriginScope&) = delete;
  CommitOriginScope& operator=(const CommitOriginScope&) = delete;

 private:
  const void* saved_;
};

}  // namespace datasnap
