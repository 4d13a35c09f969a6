// Orvalis.Model.Log.Interfaces: the server's log and its message object. Every line is written
// with one chain: Params()->MessageLog(text)->End()->SaveLog().
#pragma once

#include <memory>
#include <string>

class iModelLogParams;

// A log object: appends lines to "ServerLog.log" beside the executable. One object is used by
// one thread at a time; any number of them, on any threads, may save at once.
class iModelLog {
 public:
  virtual ~iModelLog() = default;
  // Appends one line, "<date> <time> <message>" ended by CR LF, under the process-wide append
  // lock; returns this log. Throws std::runtime_error with the system's text when the file
  // system refuses the append.
  virtual std::shared_ptr<iModelLog> SaveLog() = 0;
  // The parameter object, owned by this log and the same one for the log's whole life.
  virtual std::shared_ptr<iModelLogParams> Params() = 0;
};

// The message of a log object. Holds its log by a weak reference.
class iModelLogParams {
 public:
  virtual ~iModelLogParams() = default;
  // The log that owns this object; empty once that log has been released.
  virtual std::shared_ptr<iModelLog> End() = 0;
  // Stores the message of the next save (kept after it); returns this object.
  virtual std::shared_ptr<iModelLogParams> MessageLog(const std::string& value) = 0;
  virtual std::string MessageLog() const = 0;
};
