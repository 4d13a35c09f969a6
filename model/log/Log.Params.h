// Orvalis.Model.Log.Params: the message object of a log.
#pragma once

#include <memory>
#include <string>

#include "model/log/Log.Interfaces.h"

class TModelLogParams : public iModelLogParams,
                        public std::enable_shared_from_this<TModelLogParams> {
 public:
  // A message object owned by `Parent`, which it does not keep alive. Message empty.
  static std::shared_ptr<iModelLogParams> New(const std::shared_ptr<iModelLog>& Parent);

  std::shared_ptr<iModelLog> End() override;
  std::shared_ptr<iModelLogParams> MessageLog(const std::string& value) override;
  std::string MessageLog() const override;

 private:
  explicit TModelLogParams(const std::shared_ptr<iModelLog>& Parent) : FParent(Parent) {}

  std::weak_ptr<iModelLog> FParent;
  std::string FMessageLog;
};
