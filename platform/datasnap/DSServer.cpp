/*
 * Serves JSON-RPC methods named "ServerClass.Operation" by routing each one to a provider of a
 * module instance that belongs to the calling session. Start asks every registered entry for its
 * class and builds one shared, read-only list of published classes. The transport's factory
 * creates a Session per connection over that list. NewSession creates the same kind of Session for
 * another face. Each Session creates a module the first time a class is used and destroys its
 * modules in reverse creation order. The reserved "Session" class carries ApplyUpdates across
 * several server classes in one transaction.
 */
#include "platform/datasnap/DSServer.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "platform/datasnap/Args.h"
#include "platform/datasnap/Errors.h"
#include "platform/firebird/Error.h"
#include "platform/text/Case.h"

namespace datasnap {
namespace {

using Operation = void (TDataSetProvider::*)(const rapidjson::Value&, transport::ResultSink&);

// Names are matched against the upper-cased operation text; AS_GETPROVIDERNAMES has no entry and
// is handled on its own.
struct OperationEntry {
  const char* name;
  Operation op;
};

const OperationEntry kOperations[] = {
    {"AS_GETRECORDS", &TDataSetProvider::GetRecords},
    {"AS_APPLYUPDATES", &TDataSetProvider::ApplyUpdates},
    {"AS_EXECUTE", &TDataSetProvider::Execute},
    {"AS_GETPARAMS", &TDataSetProvider::GetParams},
    {"AS_ROWREQUEST", &TDataSetProvider::RowRequest},
    {"AS_DATAREQUEST", &TDataSetProvider::DataRequest},
};

}  // namespace

// One client connection: its module instances, by server class.
class TDSServer::Session : public transport::SessionHandler {
 public:
  explicit Session(std::shared_ptr<const std::vector<TPersistentClass>> published)
      : published_(std::move(published)) {
    // Shared by every Session, including those from NewSession, so each session string is unique
    // in the process; the first is "1".
    static std::atomic<uint64_t> sessions{0};
    who_.session = std::to_string(++sessions);
  }

  // The peer address becomes the user that audit rows record for this session.
  void SetPeer(const std::string& address) override { who_.user = address; }

  ~Session() override {
    // Modules go in the reverse order of their creation, each running its destruction handler.
    while (!order_.empty()) {
      // Erasing the map entry destroys the module, so a module created later is destroyed before
      // the ones it may have used.
      modules_.erase(order_.back());
      order_.pop_back();
    }
  }

  void Handle(std::string_view method, const rapidjson::Value& params,
              transport::ResultSink& out) override {
    // Only the first dot splits: "A.B.C" gives class "A" and operation "B.C", which matches no
    // operation.
    size_t dot = method.find('.');
    if (dot == std::string_view::npos)
      throw transport::RpcError{-32601, "Method \"" + std::string(method) +
                                            "\" not found: expected \"ServerClass.Operation\""};
    std::string class_name(method.substr(0, dot));
    // Upper-casing lets "as_getRecords" match "AS_GETRECORDS"; class names are compared without
    // case below.
    std::string operation = text::ToUpper(method.substr(dot + 1));
    // Another face names its own user and session; this one its peer.
    AuditWho who = CurrentAuditWho() ? *CurrentAuditWho() : who_;
    who.server_class = class_name;
    // The scope lasts until Handle returns, so provider code reached from here finds this identity
    // through CurrentAuditWho.
    AuditScope audit(&who);
    TPersistentClass cls = nullptr;
    // There is no break, so when two published names differ only in case, the last one wins.
    for (TPersistentClass c : *published_)
      if (text::EqualsNoCase(c->ClassName, class_name)) cls = c;
    // "Session" is reserved only when no published class carries that name.
    if (!cls && text::EqualsNoCase(class_name, "Session")) {
      if (operation != "APPLYUPDATES")
        throw transport::RpcError{
            -32601, "Method \"" + std::string(method.substr(dot + 1)) + "\" not found in Session"};
      if (!params.IsNull() && !params.IsObject())
        throw transport::RpcError{-32602, "params must be an object"};
      ApplySets(params, out);
      return;
    }
    if (!cls) throw transport::RpcError{-32601, "Server class \"" + class_name + "\" not found"};
    // Audit rows record the published spelling, not the spelling the client sent.
    who.server_class = cls->ClassName;
    Operation op = nullptr;
    for (const OperationEntry& e : kOperations)
      if (operation == e.name) op = e.op;
    // For AS_GETPROVIDERNAMES, op stays null; the test below relies on that to list names instead
    // of running an operation.
    if (!op && operation != "AS_GETPROVIDERNAMES")
      throw transport::RpcError{-32601, "Method \"" + std::string(method.substr(dot + 1)) +
                                            "\" not found in server class " + cls->ClassName};
    if (!params.IsNull() && !params.IsObject())
      throw transport::RpcError{-32602, "params must be an object"};

    // The first call for a class in this session creates its module, even when the call only lists
    // provider names.
    TDSServerModule& module = Instance(*cls);
    std::vector<TDataSetProvider*> providers = module.Providers();
    if (!op) {
      auto& w = out.Json();
      w.StartArray();
      for (TDataSetProvider* p : providers) w.String(p->Name().c_str());
      w.EndArray();
      return;
    }
    // Null params act as an empty object, so the member scan and the providers see an object
    // either way.
    static const rapidjson::Value no_args(rapidjson::kObjectType);
    const rapidjson::Value& args = params.IsNull() ? no_args : params;
    const rapidjson::Value* name = nullptr;
    // Matched without case; if several members match, the last one is used.
    for (auto it = args.MemberBegin(); it != args.MemberEnd(); ++it)
      if (text::EqualsNoCase({it->name.GetString(), it->name.GetStringLength()}, "PROVIDERNAME"))
        name = &it->value;
    if (!name || !name->IsString())
      throw transport::RpcError{-32602, "ProviderName is missing or not a text"};
    const std::string wanted(name->GetString(), name->GetStringLength());
    TDataSetProvider* provider = nullptr;
    for (TDataSetProvider* p : providers)
      if (text::EqualsNoCase(p->Name(), wanted)) provider = p;
    if (!provider) {
      std::string shown;  // a NUL would end the message early for many clients
      for (char ch : wanted) shown += ch == '\0' ? std::string("\\u0000") : std::string(1, ch);
      throw transport::RpcError{
          -32602, "Provider \"" + shown + "\" not found in server class " + cls->ClassName};
    }
    // Argument and database errors map to -32602 and -32000; any other exception reaches the
    // transport unchanged.
    try {
      (provider->*op)(args, out);
    } catch (const ArgumentError& e) {
      throw transport::RpcError{-32602, e.what()};
    } catch (const fb::Error& e) {
      throw transport::RpcError{-32000, e.what()};
    }
  }

 private:
  // Same lookup as in Handle, reached through Arg; it also creates the module on first use.
  TDataSetProvider* FindProvider(const TModuleClass& cls, const rapidjson::Value& args) {
    const rapidjson::Value* name = Arg(args, "ProviderName");
    if (!name || !name->IsString())
      throw transport::RpcError{-32602, "ProviderName is missing or not a text"};
    const std::string wanted(name->GetString(), name->GetStringLength());
    for (TDataSetProvider* p : Instance(cls).Providers())
      if (text::EqualsNoCase(p->Name(), wanted)) return p;
    std::string shown;  // a NUL would end the message early for many clients
    for (char ch : wanted) shown += ch == '\0' ? std::string("\\u0000") : std::string(1, ch);
    throw transport::RpcError{
        -32602, "Provider \"" + shown + "\" not found in server class " + cls.ClassName};
  }

  // Session.ApplyUpdates: the change sets of several server classes as one.
  void ApplySets(const rapidjson::Value& params, transport::ResultSink& out) {
    static const rapidjson::Value no_args(rapidjson::kObjectType);
    const rapidjson::Value& args = params.IsNull() ? no_args : params;
    const rapidjson::Value* sets_json = Arg(args, "Sets");
    if (!sets_json || !sets_json->IsArray())
      throw transport::RpcError{-32602,
                                "Sets must be an array of {ServerClass, ProviderName, Delta}"};
    std::vector<ChangeSetRequest> sets;
    try {
      // The default of 0 here differs from ApplyUpdates' -1.
      const int max_errors = IntArg(args, "MaxErrors", 0);
      for (rapidjson::SizeType i = 0; i < sets_json->Size(); ++i) {
        const rapidjson::Value& set = (*sets_json)[i];
        const std::string where = "Sets[" + std::to_string(i) + "]";
        if (!set.IsObject()) throw ArgumentError(where + " must be an object");
        const std::string class_name = StringArg(set, "ServerClass");
        TPersistentClass cls = nullptr;
        for (TPersistentClass c : *published_)
          if (text::EqualsNoCase(c->ClassName, class_name)) cls = c;
        if (!cls)
          throw transport::RpcError{-32601, "Server class \"" + class_name + "\" not found"};
        // Every set's class and provider are resolved before ApplyChangeSets runs, so a bad class
        // or provider name anywhere fails the request before any row is applied.
        sets.push_back({FindProvider(*cls, set), &set, cls->ClassName});
      }
      ApplyChangeSets(sets, max_errors, out);
    } catch (const ArgumentError& e) {
      throw transport::RpcError{-32602, e.what()};
    } catch (const fb::Error& e) {
      throw transport::RpcError{-32000, e.what()};
    }
  }

  // Keyed by the published class name; order_ records the creation order that the destructor
  // reverses.
  TDSServerModule& Instance(const TModuleClass& cls) {
    auto it = modules_.find(cls.ClassName);
    if (it != modules_.end()) return *it->second;
    auto module = cls.Create();
    order_.push_back(cls.ClassName);
    return *modules_.emplace(cls.ClassName, std::move(module)).first->second;
  }

  // The same list the server published at Start; never changed after that, so sessions can read it
  // without a lock.
  std::shared_ptr<const std::vector<TPersistentClass>> published_;
  std::map<std::string, std::unique_ptr<TDSServerModule>> modules_;
  std::vector<std::string> order_;
  AuditWho who_;
};

TDSServer::TDSServer() = default;

TDSServer::~TDSServer() { Stop(); }

void TDSServer::AddServerClass(TDSServerClass entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void TDSServer::Start() {
  std::lock_guard lock(mutex_);
  // A server that is already listening is left as it is.
  if (transport_ && transport_->Active()) return;
  auto published = std::make_shared<std::vector<TPersistentClass>>();
  for (const TDSServerClass& entry : entries_) {
    // Throwing here leaves published_ and transport_ as they were.
    if (!entry.OnGetClass)
      throw std::runtime_error("OnGetClass event not set or it did not provide a class reference");
    // An entry whose handler returns no class is skipped, not published.
    if (TPersistentClass cls = entry.OnGetClass()) published->push_back(cls);
  }
  published_ = published;
  auto transport = std::make_unique<transport::RpcServer>(
      options_, [published]() -> std::unique_ptr<transport::SessionHandler> {
        return std::make_unique<Session>(published);
      });
  transport->Start();
  // transport_ is set only after Start succeeds; a bind failure leaves the server stopped.
  transport_ = std::move(transport);
}

void TDSServer::Stop() {
  std::unique_ptr<transport::RpcServer> transport;
  {
    std::lock_guard lock(mutex_);
    // The transport is taken under the lock but stopped outside it, so other calls are not blocked
    // while connections close; a second Stop finds null and does nothing.
    transport = std::move(transport_);
  }
  if (transport) transport->Stop();
}

void TDSServer::Drain() {
  std::lock_guard lock(mutex_);
  if (transport_) transport_->Drain();
}

bool TDSServer::Started() const {
  std::lock_guard lock(mutex_);
  return transport_ && transport_->Active();
}

uint16_t TDSServer::Port() const {
  std::lock_guard lock(mutex_);
  // 0 when no transport exists.
  return transport_ ? transport_->Port() : 0;
}

std::vector<std::string> TDSServer::Published() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (published_)
    for (TPersistentClass c : *published_) names.push_back(c->ClassName);
  return names;
}

std::unique_ptr<transport::SessionHandler> TDSServer::NewSession() const {
  std::lock_guard lock(mutex_);
  // Null before the first Start, because nothing has been published yet.
  if (!published_) return nullptr;
  return std::make_unique<Session>(published_);
}

size_t TDSServer::SessionCount() const {
  std::lock_guard lock(mutex_);
  return transport_ ? transport_->SessionCount() : 0;
}

}  // namespace datasnap
