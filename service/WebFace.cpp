#include "service/WebFace.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <future>
#include <set>
#include <sstream>
#include <variant>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "model/backup/Backup.Control.h"
#include "model/connection/Connection.Factory.h"
#include "platform/ini/IniFile.h"
#include "platform/transport/JsonRpc.h"
#include "service/WebPermissions.h"

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

class StringSink final : public transport::ResultSink {
 public:
  StringSink() : ResultSink(SIZE_MAX) {}
  const std::string& Text() const { return buffer_; }

 private:
  void Spill() override {}
};

void Call(transport::SessionHandler& h, const char* method, const std::string& params_json,
          rapidjson::Document& result);
rapidjson::Value FirstRow(const rapidjson::Document& result, std::string_view drop,
                          rapidjson::Document::AllocatorType& a);

constexpr auto kFlagsFresh = std::chrono::minutes(5);

// The web face's rules over a session of the TCP face's protocol.
class WebRules final : public transport::SessionHandler {
 public:
  explicit WebRules(std::unique_ptr<transport::SessionHandler> inner) : inner_(std::move(inner)) {}
  transport::SessionHandler& Inner() { return *inner_; }

  // The logged-in user's flags, read now from table permissoes: name -> grants.
  rapidjson::Value ReadFlags(int64_t user, rapidjson::Document::AllocatorType& a) {
    user_ = user;
    rapidjson::Value flags(rapidjson::kObjectType);
    rapidjson::Document perms;
    Call(*inner_, "TProviderPermissoes.AS_GetRecords",
         "{\"ProviderName\":\"DS_ProviderPermissoes\",\"Count\":-1,\"Options\":[\"MetaData\"],"
         "\"Params\":[{\"Name\":\"IDUSUARIO\",\"Value\":" +
             std::to_string(user) + "}]}",
         perms);
    granted_.clear();
    if (perms.IsObject() && perms.HasMember("Data") && !perms["Data"]["Rows"].Empty()) {
      rapidjson::Value first = FirstRow(perms, "", a);
      // Const iterators: clang under C++20 finds the mutable ones' comparison ambiguous.
      const rapidjson::Value& row = first;
      for (auto it = row.MemberBegin(); it != row.MemberEnd(); ++it) {
        if (!it->value.IsString() || Upper(it->name.GetString()) == "USUARIO") continue;
        bool grants = Upper(Trim(it->value.GetString())) == "SIM";
        if (grants) granted_.insert(it->name.GetString());
        flags.AddMember(rapidjson::Value(it->name, a), rapidjson::Value(grants), a);
      }
    }
    read_at_ = std::chrono::steady_clock::now();
    return flags;
  }

  // Whether the user's flag grants, as read at most kFlagsFresh ago.
  bool Grants(const char* flag) {
    if (std::chrono::steady_clock::now() - read_at_ > kFlagsFresh) {
      rapidjson::Document scratch;
      ReadFlags(user_, scratch.GetAllocator());
    }
    return granted_.count(flag) > 0;
  }

  void Handle(std::string_view method, const rapidjson::Value& params,
              transport::ResultSink& out) override {
    size_t dot = method.find('.');
    std::string cls = Upper(method.substr(0, dot));
    std::string op = dot == std::string_view::npos ? "" : Upper(method.substr(dot + 1));
    if (cls == "TPROVIDERLOGIN")
      throw transport::RpcError{-32003, "TProviderLogin is not reachable from the web face"};
    if (op == "AS_EXECUTE")
      throw transport::RpcError{-32003, "AS_Execute is not allowed on the web face"};
    if (params.IsObject()) {
      // The free query's reads do not yet run in a read-only transaction: until they do, no
      // command text is taken from the web face at all.
      for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it)
        if (Upper({it->name.GetString(), it->name.GetStringLength()}) == "COMMANDTEXT" &&
            !(it->value.IsNull() || (it->value.IsString() && it->value.GetStringLength() == 0)))
          throw transport::RpcError{-32003, "CommandText is not accepted on the web face"};
    }
    const bool write = op == "AS_APPLYUPDATES";
    if (cls == "TPROVIDERPESQUISAGLOBAL" && write)
      throw transport::RpcError{-32003, "the free query is read-only on the web face"};
    for (const WebPermission& p : kWebPermissions) {
      if (Upper(p.server_class) != cls || !(write || p.reads)) continue;
      if (!Grants(p.flag))
        throw transport::RpcError{-32003, std::string("permission ") + p.flag + " required"};
    }
    inner_->Handle(method, params, out);
  }

 private:
  std::unique_ptr<transport::SessionHandler> inner_;
  int64_t user_ = -1;
  std::set<std::string> granted_;
  std::chrono::steady_clock::time_point read_at_;
};

void Call(transport::SessionHandler& h, const char* method, const std::string& params_json,
          rapidjson::Document& result) {
  rapidjson::Document params;
  params.Parse(params_json.c_str());
  StringSink sink;
  h.Handle(method, params, sink);
  result.Parse(sink.Text().c_str());
}

std::string Json(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return out.GetString();
}

// The first row of a GetRecords result as an object, without the fields named `drop`.
rapidjson::Value FirstRow(const rapidjson::Document& result, std::string_view drop,
                          rapidjson::Document::AllocatorType& a) {
  rapidjson::Value row(rapidjson::kObjectType);
  const auto& data = result["Data"];
  const auto& fields = data["Metadata"]["Fields"];
  const auto& values = data["Rows"][0];
  for (rapidjson::SizeType i = 0; i < fields.Size() && i < values.Size(); ++i) {
    std::string name = fields[i]["Name"].GetString();
    if (Upper(name) == drop) continue;
    row.AddMember(rapidjson::Value(name.c_str(), a), rapidjson::Value(values[i], a), a);
  }
  return row;
}

// The pair is checked by the login provider's own read, as a desktop client's login does.
web::LoginResult Login(transport::SessionHandler& session, const std::string& user,
                       const std::string& password) {
  auto& inner = dynamic_cast<WebRules&>(session).Inner();
  rapidjson::Document request(rapidjson::kObjectType);
  auto& a = request.GetAllocator();
  request.AddMember("ProviderName", "DS_ProviderLogin", a);
  request.AddMember("Count", -1, a);
  rapidjson::Value options(rapidjson::kArrayType);
  options.PushBack("MetaData", a);
  request.AddMember("Options", options, a);
  rapidjson::Value list(rapidjson::kArrayType);
  for (auto [name, value] : {std::pair{"USUARIO", &user}, std::pair{"SENHA", &password}}) {
    rapidjson::Value p(rapidjson::kObjectType);
    p.AddMember("Name", rapidjson::StringRef(name), a);
    p.AddMember("Value", rapidjson::Value(value->c_str(), a), a);
    list.PushBack(p, a);
  }
  request.AddMember("Params", list, a);
  rapidjson::Document result;
  Call(inner, "TProviderLogin.AS_GetRecords", Json(request), result);
  if (!result.IsObject() || !result.HasMember("Data") || result["Data"]["Rows"].Empty())
    return std::nullopt;

  rapidjson::Document reply(rapidjson::kObjectType);
  auto& ra = reply.GetAllocator();
  rapidjson::Value usuario = FirstRow(result, "SENHA", ra);
  rapidjson::Value flags(rapidjson::kObjectType);
  if (usuario.HasMember("CODIGO") && usuario["CODIGO"].IsInt64())
    flags = dynamic_cast<WebRules&>(session).ReadFlags(usuario["CODIGO"].GetInt64(), ra);
  reply.AddMember("user", usuario, ra);
  reply.AddMember("permissions", flags, ra);
  return Json(reply);
}

std::string OpenApi(const std::vector<std::string>& classes, bool backup_path) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  auto post = [&w](const char* path, const char* summary, bool session) {
    w.Key(path);
    w.StartObject();
    w.Key("post");
    w.StartObject();
    w.Key("summary");
    w.String(summary);
    if (session) {
      w.Key("security");
      w.StartArray();
      w.StartObject();
      w.Key("session");
      w.StartArray();
      w.EndArray();
      w.EndObject();
      w.EndArray();
    }
    w.Key("responses");
    w.StartObject();
    w.Key("200");
    w.StartObject();
    w.Key("description");
    w.String("done");
    w.EndObject();
    w.Key("401");
    w.StartObject();
    w.Key("description");
    w.String("login refused or required");
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
  };
  w.StartObject();
  w.Key("openapi");
  w.String("3.1.0");
  w.Key("info");
  w.StartObject();
  w.Key("title");
  w.String("OrvalisServidor");
  w.Key("version");
  w.String("1");
  w.EndObject();
  w.Key("paths");
  w.StartObject();
  post("/api/login", "Logs in with {\"user\", \"password\"}; sets the cookie orvalis_session",
       false);
  post("/api/logout", "Ends the web session", true);
  post("/api/rpc", "One JSON-RPC 2.0 request (method \"ServerClass.Operation\")", true);
  if (backup_path)
    post("/api/backup",
         "Makes a backup now (flag CONF_GERAIS); answers once it is written and proven: "
         "{\"File\", \"Bytes\", \"Seconds\", \"Verified\": true, \"Tables\": {name: rows}}; "
         "403 with error -32003 without the flag, 409 {\"Running\": start} while one runs, 500 "
         "{\"Error\": cause} when it fails",
         true);
  w.Key("/api/ws");
  w.StartObject();
  w.Key("get");
  w.StartObject();
  w.Key("summary");
  w.String("WebSocket: each text message one JSON-RPC 2.0 request, answered in order");
  w.Key("responses");
  w.StartObject();
  w.Key("101");
  w.StartObject();
  w.Key("description");
  w.String("switching protocols");
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.Key("components");
  w.StartObject();
  w.Key("securitySchemes");
  w.StartObject();
  w.Key("session");
  w.StartObject();
  w.Key("type");
  w.String("apiKey");
  w.Key("in");
  w.String("cookie");
  w.Key("name");
  w.String("orvalis_session");
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.Key("x-server-classes");
  w.StartArray();
  for (const auto& c : classes)
    if (Upper(c) != "TPROVIDERLOGIN") w.String(c.c_str());
  w.EndArray();
  w.EndObject();
  return out.GetString();
}

}  // namespace

std::optional<web::WebOptions> ReadWebOptions(const std::string& ini_path,
                                              std::optional<uint16_t> port) {
  ini::IniFile ini(ini_path);
  constexpr std::string_view kUnset = "\x01";
  bool any = port.has_value();
  auto read = [&](std::string_view key) -> std::optional<std::string> {
    std::string v = ini.ReadString("WEB", key, kUnset);
    if (v == kUnset) return std::nullopt;
    any = true;
    return v;
  };
  web::WebOptions o;
  if (auto v = read("Port")) {
    char* end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    if (v->empty() || *end || n < 0 || n > 65535)
      throw std::runtime_error("[WEB] Port \"" + *v + "\" is not a port");
    o.port = static_cast<uint16_t>(n);
  }
  if (auto v = read("Address")) o.address = *v;
  if (auto v = read("Certificate")) o.certificate = *v;
  if (auto v = read("PrivateKey")) o.private_key = *v;
  if (auto v = read("SessionIdleMinutes")) {
    char* end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    if (v->empty() || *end || n <= 0 || n > 7 * 24 * 60)
      throw std::runtime_error("[WEB] SessionIdleMinutes \"" + *v +
                               "\" is not a number of minutes");
    o.session_idle = std::chrono::minutes(n);
  }
  if (auto v = read("MetricsFrom")) {
    std::stringstream list(*v);
    std::string item;
    while (std::getline(list, item, ','))
      if (!Trim(item).empty()) o.metrics_from.push_back(Trim(item));
  }
  if (!any) return std::nullopt;
  if (port) o.port = *port;
  return o;
}

namespace {

std::string BackupMetrics(const backup::BackupStats& s) {
  std::ostringstream m;
  m << "# HELP orvalis_backup_last_success_timestamp_seconds When the last proven backup ended "
       "(unix time; 0: none since the server started).\n"
    << "# TYPE orvalis_backup_last_success_timestamp_seconds gauge\n"
    << "orvalis_backup_last_success_timestamp_seconds "
    << (s.last_ok ? std::chrono::duration_cast<std::chrono::seconds>(s.last_ok->time_since_epoch())
                        .count()
                  : 0)
    << "\n"
    << "# HELP orvalis_backup_last_success_bytes Size of the last proven backup.\n"
    << "# TYPE orvalis_backup_last_success_bytes gauge\n"
    << "orvalis_backup_last_success_bytes " << s.last_bytes << "\n"
    << "# HELP orvalis_backup_last_success_duration_seconds Time the last proven backup took to "
       "write and prove.\n"
    << "# TYPE orvalis_backup_last_success_duration_seconds gauge\n"
    << "orvalis_backup_last_success_duration_seconds " << s.last_seconds << "\n"
    << "# HELP orvalis_backup_failures_total Backups that failed to write or to prove.\n"
    << "# TYPE orvalis_backup_failures_total counter\n"
    << "orvalis_backup_failures_total " << s.failures << "\n";
  return m.str();
}

// POST /api/backup: the scheduler's on-demand backup, for users whose CONF_GERAIS grants.
web::ApiCall BackupCall(backup::BackupScheduler& scheduler) {
  web::ApiCall call;
  call.check = [](transport::SessionHandler& session) -> std::optional<web::ApiAnswer> {
    if (dynamic_cast<WebRules&>(session).Grants("CONF_GERAIS")) return std::nullopt;
    return web::ApiAnswer{
        403, transport::detail::ErrorReply("null", -32003, "permission CONF_GERAIS required")};
  };
  call.run = [&scheduler](const std::string&) {
    auto answer = scheduler.RunNow();
    if (auto* started = std::get_if<backup::BackupScheduler::Clock::time_point>(&answer))
      return web::ApiAnswer{409, backup::RunningJson(*started)};
    auto result = std::get<std::shared_future<backup::BackupResult>>(answer).get();
    return web::ApiAnswer{result.ok ? 200u : 500u, backup::ResultJson(result)};
  };
  return call;
}

}  // namespace

std::unique_ptr<web::WebServer> NewWebFace(datasnap::TDSServer& server, web::WebOptions options,
                                           std::function<void(const std::string&)> log,
                                           backup::BackupScheduler* backups,
                                           const std::atomic<bool>* draining) {
  web::WebHooks hooks;
  hooks.new_handler = [&server, draining]() -> std::unique_ptr<transport::SessionHandler> {
    if (draining && *draining) throw std::runtime_error("the server is stopping");
    auto inner = server.NewSession();
    if (!inner) throw std::runtime_error("the server is stopped");
    return std::make_unique<WebRules>(std::move(inner));
  };
  hooks.login = Login;
  hooks.ready = [draining]() -> std::optional<std::string> {
    if (draining && *draining) return "stopping";
    auto query = TModelConectionFactory::New()->Query();
    query->OpenSql("select 1 from rdb$database");
    return std::nullopt;
  };
  hooks.log = std::move(log);
  hooks.extra_metrics = [&server, backups] {
    std::string m =
        "orvalis_sessions_open{face=\"tcp\"} " + std::to_string(server.SessionCount()) + "\n";
    if (backups) m += BackupMetrics(backups->Stats());
    return m;
  };
  hooks.openapi = OpenApi(server.Published(), backups != nullptr);
  if (backups) hooks.api["/api/backup"] = BackupCall(*backups);
  return std::make_unique<web::WebServer>(std::move(options), std::move(hooks));
}
