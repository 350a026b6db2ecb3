// What a cancellation reaches: one piece of work and everything started within it. Tool runs carry the
// scope they belong to, so that cancelling a job ends exactly its own children.
#pragma once

#include <atomic>
#include <memory>

namespace plenatrix {

class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<const CancelScope> parent = nullptr) : parent_(std::move(parent)) {}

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

  // Marks the scope; ending its running tools is the tool runner's end_children_in().
  void mark() { flag_.store(true); }

 private:
  std::atomic<bool> flag_{false};
  std::shared_ptr<const CancelScope> parent_;
};

}  // namespace plenatrix
