// A dataset provider over one query: the provider operations a client calls, with their
// arguments as JSON. Not thread-safe: its session runs one request at a time.
#pragma once

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/datasnap/FieldSettings.h"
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

// What a face other than the TCP one lays over every provider for the requests one thread runs.
struct FaceRules {
  // Fields (by name or base column, any case) always sent as null and never used to locate a
  // row: what a client sends for them is written as sent, and left out keeps the stored value.
  std::vector<std::string> hidden_fields;
  // A change set may name no table but the provider's own update table (-32003 otherwise).
  bool own_table_only = false;
};

// While alive, the providers follow `rules` (not owned; null: none) on this thread.
class FaceRulesScope {
 public:
  explicit FaceRulesScope(const FaceRules* rules);
  ~FaceRulesScope();
  FaceRulesScope(const FaceRulesScope&) = delete;
  FaceRulesScope& operator=(const FaceRulesScope&) = delete;

 private:
  const FaceRules* saved_;
};

// Who the audit rows of the change sets a thread applies name; a face sets it around each
// request it runs.
struct AuditWho {
  std::string face = "TCP";  // "TCP" or "WEB"
  std::string user;          // the web session's user name, or the TCP peer's address
  std::string session;       // the session's number in this process
  std::string server_class;  // of AS_ApplyUpdates; each set names its own in a compound save
};
// While alive, `who` (not owned) is this thread's; null: none.
class AuditScope {
 public:
  explicit AuditScope(const AuditWho* who);
  ~AuditScope();
  AuditScope(const AuditScope&) = delete;
  AuditScope& operator=(const AuditScope&) = delete;

 private:
  const AuditWho* saved_;
};
const AuditWho* CurrentAuditWho();

// Whether change sets write audit rows: Unknown until the server looks for the audit table
// (at start, else at the first change set).
enum class Auditing { Unknown, On, Off };
void SetAuditing(Auditing state);
Auditing AuditingState();
// Fields (by name, any case) whose values no audit row records, only that they were set.
void SetAuditSecretFields(std::vector<std::string> names);

// Change sets kept and rows that failed in them, on every face since the process started.
struct ChangeSetTotals {
  std::atomic<uint64_t> applied{0}, failed_rows{0};
};
ChangeSetTotals& ChangeSetCounts();

class TDataSetProvider;
// One change set of a compound save: the provider whose fields resolve it, and its arguments
// (Delta, as AS_ApplyUpdates takes it).
struct ChangeSetRequest {
  TDataSetProvider* provider = nullptr;
  const rapidjson::Value* args = nullptr;
  std::string server_class;  // for its audit rows
};
// Applies the sets in order in one transaction on the first set's connection, committed only
// when every row of every set succeeded. Bad arguments, $key links included, throw
// ArgumentError before anything runs; after `max_errors` failed rows (-1: no limit) the rest
// is left unrun.
void ApplyChangeSets(const std::vector<ChangeSetRequest>& sets, int max_errors,
                     transport::ResultSink& out);

class TDataSetProvider {
 public:
  TDataSetProvider(std::string name, unsigned options, ProviderQuery& dataset)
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
  friend void ApplyChangeSets(const std::vector<ChangeSetRequest>&, int, transport::ResultSink&);
  // The table a change set writes (the Delta's TableName or the query's), under the face's
  // rules.
  std::string TargetTable(const rapidjson::Value& delta);

  std::string name_;
  unsigned options_;
  ProviderQuery& dataset_;
};

}  // namespace datasnap
