// A dataset provider over one query: the provider operations a client calls, with their
// arguments as JSON. Not thread-safe: its session runs one request at a time.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "platform/firebird/Query.h"
#include "platform/transport/RpcServer.h"

namespace datasnap {

enum TProviderOption : unsigned {
  poAllowMultiRecordUpdates = 1 << 0,
  poAutoRefresh = 1 << 1,
  poAllowCommandText = 1 << 2,
  poUseQuoteChar = 1 << 3,
  poCascadeDeletes = 1 << 4,
  poCascadeUpdates = 1 << 5,
};

class TDataSetProvider {
 public:
  TDataSetProvider(std::string name, unsigned options, fb::Query& dataset)
      : name_(std::move(name)), options_(options), dataset_(dataset) {}

  const std::string& Name() const { return name_; }
  unsigned Options() const { return options_; }

  // Each writes its result to out; throws ArgumentError for bad arguments and fb::Error for a
  // failure of the database. `args` is the request's params object.
  void GetRecords(const rapidjson::Value& args, transport::ResultSink& out);
  void ApplyUpdates(const rapidjson::Value& args, transport::ResultSink& out);
  void Execute(const rapidjson::Value& args, transport::ResultSink& out);
  void GetParams(const rapidjson::Value& args, transport::ResultSink& out);
  void RowRequest(const rapidjson::Value& args, transport::ResultSink& out);
  void DataRequest(const rapidjson::Value& args, transport::ResultSink& out);

 private:
  void SetCommandText(const rapidjson::Value& args);
  void SetParams(const rapidjson::Value& args);
  void WriteMetadata(transport::ResultSink::Writer& w);

  std::string name_;
  unsigned options_;
  fb::Query& dataset_;
};

}  // namespace datasnap
