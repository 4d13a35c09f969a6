// Shared by the access layer's sources only.
#pragma once

#include <firebird/Interface.h>

#include <string>

#include "platform/firebird/Error.h"

namespace fb::internal {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// The engine's error as fb::Error: its whole message text (converted from WIN1252), its
// SQL code, and whether the attachment is gone.
Error Translate(const Firebird::FbException& e);

// Owns a status for the length of one call sequence.
class Status {
 public:
  Status() : status_(Master()->getStatus()), wrapper_(status_) {}
  ~Status() { status_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }

 private:
  Firebird::IStatus* status_;
  Firebird::ThrowStatusWrapper wrapper_;
};

std::string Trim(std::string s);

// Ends an engine handle its own way (`end(handle, status)`: close, free, rollback, detach) or,
// when that fails, releases it, so that a failed end leaks nothing; the handle is null after.
template <class T, class End>
void EndElseRelease(T*& handle, End end) {
  if (!handle) return;
  Status st;
  try {
    end(handle, &st);
  } catch (const Firebird::FbException&) {
    handle->release();
  }
  handle = nullptr;
}

}  // namespace fb::internal
