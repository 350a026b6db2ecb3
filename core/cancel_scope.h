// What a cancellation reaches: one piece of work and everything started within it. Tool runs carry the
// scope they belong to, so that cancelling a job ends exactly its own children; the outermost scope of a
// host holds the table of that host's running children.
#pragma once

#include <atomic>
#include <memory>

namespace plenatrix {

class ChildTable;

class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<const CancelScope> parent = nullptr) : parent_(std::move(parent)) {}

  // A host's outermost scope, whose runs are listed in `children`.
  static std::shared_ptr<CancelScope> root(std::shared_ptr<ChildTable> children) {
    auto scope = std::make_shared<CancelScope>();
    scope->children_ = std::move(children);
    return scope;
  }

  // True once this scope or one it lies within has been cancelled.
  bool cancelled() const {
    for (const CancelScope* scope = this; scope != nullptr; scope = scope->parent_.get())
      if (scope->flag_.load()) return true;
    return false;
  }

  // True when this scope is `other` or lies within it.
  bool within(const CancelScope& other) const {
    for (const CancelScope* scope = this; scope != nullptr; scope = scope->parent_.get())
      if (scope == &other) return true;
    return false;
  }

  // The table of running children of the host this scope lies within; none outside a host (a test's own
  // scope), where runs are listed nowhere.
  std::shared_ptr<ChildTable> children() const {
    const CancelScope* scope = this;
    while (scope->parent_) scope = scope->parent_.get();
    return scope->children_;
  }

  // Marks the scope; ending its running tools is the tool runner's end_children_in().
  void mark() { flag_.store(true); }

 private:
  std::atomic<bool> flag_{false};
  std::shared_ptr<const CancelScope> parent_;
  std::shared_ptr<ChildTable> children_;
};

}  // namespace plenatrix
