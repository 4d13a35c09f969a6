// Orvalis.Model.Log: the server's log file, "ServerLog.log" beside the executable.
#pragma once

#include <memory>
#include <string>

#include "model/log/Log.Interfaces.h"

class TModelLog : public iModelLog, public std::enable_shared_from_this<TModelLog> {
 public:
  // A log with an empty message. Creates the file, empty, when there is none; an existing file
  // is not touched. Throws std::runtime_error with the system's text when it cannot be created.
  static std::shared_ptr<iModelLog> New();

  std::shared_ptr<iModelLog> SaveLog() override;
  std::shared_ptr<iModelLogParams> Params() override;

 private:
  TModelLog() = default;

  std::shared_ptr<iModelLogParams> FParams;
  std::string FPath;
};
