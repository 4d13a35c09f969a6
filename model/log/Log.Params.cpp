/*
 * Holds the text the next SaveLog writes, reaching its log only through a weak reference.
 */
#include "model/log/Log.Params.h"

std::shared_ptr<iModelLogParams> TModelLogParams::New(const std::shared_ptr<iModelLog>& Parent) {
  return std::shared_ptr<TModelLogParams>(new TModelLogParams(Parent));
}

// Empty once the log is released, since this object does not keep it alive.
std::shared_ptr<iModelLog> TModelLogParams::End() { return FParent.lock(); }

std::shared_ptr<iModelLogParams> TModelLogParams::MessageLog(const std::string& value) {
  FMessageLog = value;
  return shared_from_this();
}

std::string TModelLogParams::MessageLog() const { return FMessageLog; }
