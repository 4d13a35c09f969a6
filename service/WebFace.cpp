/*
 * Builds the web face over the server's JSON-RPC sessions. NewWebFace fills web::WebHooks so that
 * each new web session gets a WebRules handler around a fresh server session. WebRules refuses
 * what the web face forbids, counts requests by class and operation, and records which classes,
 * and through them which tables, the session has opened. Login checks the pair through the
 * unwrapped session, then loads the user's flags from table permissoes, which Grants rereads once
 * they are older than kFlagsFresh. Extra endpoints serve audit history, CSV export on a sibling
 * session, server status and on-demand backups, and every commit is published to the web server
 * with the committing session as its origin.
 */
#include "service/WebFace.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <tuple>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <variant>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "model/backup/Backup.Control.h"
#include "model/connection/Connection.Factory.h"
#include "model/provider/Provider.StoredForm.h"
#include "platform/datasnap/CommitHub.h"
#include "platform/datasnap/DataSetProvider.h"
#include "platform/datasnap/Resolver.h"
#include "platform/firebird/Connection.h"
#include "platform/ini/IniFile.h"
#include "platform/process/ExecutableDir.h"
#include "platform/transport/JsonRpc.h"
#include "service/WebApi.h"
#include "service/WebPermissions.h"

namespace {

// Byte-wise upper case through std::toupper. Every case-insensitive comparison in this file
// upper-cases both sides with it.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Strips trailing whitespace first, then skips leading whitespace. An all-blank input ends empty.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Whether a command text names the column SENHA as a word (an alias or expression of it would
// carry the stored password out under another name).
bool NamesPassword(const rapidjson::Value& params) {
  // Only members whose name upper-cases to COMMANDTEXT and whose value is a string are searched.
  // Non-object params never name the column.
  if (!params.IsObject()) return false;
  for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it) {
    if (Upper({it->name.GetString(), it->name.GetStringLength()}) != "COMMANDTEXT" ||
        !it->value.IsString())
      continue;
    const std::string text = Upper({it->value.GetString(), it->value.GetStringLength()});
    auto word = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    };
    // A hit counts only when the characters on both sides are not word characters (letters,
    // digits, '_' and '$'). For example, "select u.senha as x" matches because '.' and ' '
    // surround it, while "NOVA_SENHA" and "SENHAS" do not. Each later search starts one past the
    // previous hit.
    for (size_t at = text.find("SENHA"); at != std::string::npos; at = text.find("SENHA", at + 1))
      if ((at == 0 || !word(text[at - 1])) && (at + 5 == text.size() || !word(text[at + 5])))
        return true;
  }
  return false;
}

// A result sink whose Spill does nothing, so what the handler writes stays in the buffer that Text
// returns. Call and the export parse that text back into JSON.
class StringSink final : public transport::ResultSink {
 public:
  // SIZE_MAX is passed to the base constructor so that no finite limit is set.
  StringSink() : ResultSink(SIZE_MAX) {}
  const std::string& Text() const { return buffer_; }

 private:
  void Spill() override {}
};

void Call(transport::SessionHandler& h, const char* method, const std::string& params_json,
          rapidjson::Document& result);
rapidjson::Value FirstRow(const rapidjson::Document& result, std::string_view drop,
                          rapidjson::Document::AllocatorType& a);
std::string Json(const rapidjson::Value& v);

// How old the cached permission flags may grow before Grants reads them again from the database.
constexpr auto kFlagsFresh = std::chrono::minutes(5);

// JSON-RPC requests of the web face by server class, operation and outcome, for /metrics. Names
// outside the published classes and the known operations count as "other", so that a client
// cannot grow the table.
class MethodCounts {
 public:
  explicit MethodCounts(std::vector<std::string> classes) : classes_(std::move(classes)) {}

  // Splits the method at its first dot. A method with no dot is compared whole as a class and
  // keeps operation "other".
  void Count(std::string_view method, bool ok) {
    size_t dot = method.find('.');
    std::string cls = "other", op = "other";
    // The comparison ignores case, but the published spelling is stored, so
    // "tproviderx.as_getrecords" counts under the class as published. The loop does not stop at a
    // match, so the last equal name wins.
    for (const auto& c : classes_)
      if (Upper(c) == Upper(method.substr(0, dot))) cls = c;
    // Like the class, the operation is kept in its canonical spelling. Any name outside these
    // seven stays "other", which bounds the number of keys.
    if (dot != std::string_view::npos)
      for (const char* o : {"AS_GetRecords", "AS_ApplyUpdates", "AS_Execute", "AS_GetParams",
                            "AS_RowRequest", "AS_DataRequest", "AS_GetProviderNames"})
        if (Upper(o) == Upper(method.substr(dot + 1))) op = o;
    // Only the map update is locked. The name matching above uses just the immutable classes_ and
    // the arguments.
    std::lock_guard lock(mutex_);
    ++counts_[{cls, op, ok ? "ok" : "error"}];
  }

  // Emits the HELP and TYPE header once, then one Prometheus sample per key in the map's sorted
  // order. A table with no requests yet yields the header alone.
  std::string Metrics() const {
    std::string m =
        "# HELP orvalis_web_requests_by_method_total JSON-RPC requests of the web face by server "
        "class, operation and outcome.\n"
        "# TYPE orvalis_web_requests_by_method_total counter\n";
    std::lock_guard lock(mutex_);
    for (const auto& [key, n] : counts_)
      m += "orvalis_web_requests_by_method_total{class=\"" + std::get<0>(key) + "\",operation=\"" +
           std::get<1>(key) + "\",outcome=\"" + std::get<2>(key) + "\"} " + std::to_string(n) +
           "\n";
    return m;
  }

 private:
  const std::vector<std::string> classes_;
  mutable std::mutex mutex_;
  // Keyed by (class, operation, outcome), where outcome is "ok" or "error". Guarded by mutex_.
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t> counts_;
};

// The change sets of a Session.ApplyUpdates request (none for another method or when Sets is no
// array); `method` left out: the request is known to be one.
std::vector<const rapidjson::Value*> CompoundSets(const rapidjson::Value& params) {
  // Every member named SETS in any case whose value is an array contributes its elements. The
  // pointers point into `params` and are valid only while it lives.
  std::vector<const rapidjson::Value*> sets;
  if (!params.IsObject()) return sets;
  for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it)
    if (Upper({it->name.GetString(), it->name.GetStringLength()}) == "SETS" && it->value.IsArray())
      for (const rapidjson::Value& set : it->value.GetArray()) sets.push_back(&set);
  return sets;
}
std::vector<const rapidjson::Value*> CompoundSets(std::string_view method,
                                                  const rapidjson::Value& params) {
  // Any method other than Session.ApplyUpdates, in any case, yields no sets.
  if (Upper(method) != "SESSION.APPLYUPDATES") return {};
  return CompoundSets(params);
}

// A set's ServerClass; "" when it names none as a text.
std::string ServerClassOf(const rapidjson::Value& set) {
  // Returns the first member named SERVERCLASS in any case that holds a string. A non-object set,
  // or a ServerClass that is not a string, yields "".
  if (!set.IsObject()) return {};
  for (auto it = set.MemberBegin(); it != set.MemberEnd(); ++it)
    if (Upper({it->name.GetString(), it->name.GetStringLength()}) == "SERVERCLASS" &&
        it->value.IsString())
      return {it->value.GetString(), it->value.GetStringLength()};
  return {};
}

// The tables each server class's query may read, by upper-case class name: every word of its
// stored text as the database stores a name, so that a table named anywhere in it (FROM,
// JOIN, a subquery) is among them. Words that are no table only match no change. The free
// query has no fixed text and hears of nothing.
using TablesByClass = std::map<std::string, std::set<std::string>>;
// Built once, when the face is created, and shared read-only by every web session's WebRules
// through TablesOpen.
std::shared_ptr<const TablesByClass> ReadTables() {
  auto tables = std::make_shared<TablesByClass>();
  for (const orvalis::StoredForm& form : orvalis::StoredForms()) {
    // The free query's class gets no entry, so its module opens no tables in TablesOpen.
    if (Upper(form.ServerClass) == "TPROVIDERPESQUISAGLOBAL") continue;
    std::string text;
    // The lines are joined with newlines so that a word at the end of one line and the start of
    // the next stay apart.
    for (const std::string& line : form.SQL) text += line + "\n";
    std::set<std::string>& words = (*tables)[Upper(form.ServerClass)];
    auto word = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    };
    // Example: select A."Nome" from clientes c where c.tipo = 'x' yields SELECT, A, Nome, FROM,
    // CLIENTES, C, WHERE, TIPO. The quoted name keeps its case, and the literal 'x' is skipped.
    for (size_t i = 0; i < text.size();) {
      if (text[i] == '"') {  // a delimited name, stored as written
        size_t end = text.find('"', i + 1);
        // An unclosed quote ends the scan of this form. Words found before it are kept.
        if (end == std::string::npos) break;
        words.insert(text.substr(i + 1, end - i - 1));
        i = end + 1;
      } else if (text[i] == '\'') {  // a string is no name
        size_t end = text.find('\'', i + 1);
        if (end == std::string::npos) break;
        i = end + 1;
      } else if (word(text[i])) {
        size_t end = i;
        while (end < text.size() && word(text[end])) ++end;
        words.insert(Upper(std::string_view(text).substr(i, end - i)));
        i = end;
      } else {
        ++i;
      }
    }
  }
  return tables;
}

// The web face's rules over a session of the TCP face's protocol.
class WebRules final : public transport::SessionHandler {
 public:
  // A null `counts` leaves the requests uncounted. A null `tables` makes TablesOpen empty, so
  // commits on any table never match this session.
  WebRules(std::unique_ptr<transport::SessionHandler> inner, std::shared_ptr<MethodCounts> counts,
           std::shared_ptr<const TablesByClass> tables = nullptr)
      : inner_(std::move(inner)), counts_(std::move(counts)), tables_(std::move(tables)) {
    // One counter across all WebRules gives each handler a distinct session name, W1, W2 and so
    // on. Sibling overwrites the name with its parent's.
    static std::atomic<uint64_t> sessions{0};
    who_.face = "WEB";
    who_.session = "W" + std::to_string(++sessions);
  }
  // The logged-in user's name, as the audit rows of their changes name them.
  void SetUserName(std::string name) { who_.user = std::move(name); }
  // The wrapped session without the web face's checks. Login uses it to reach TProviderLogin,
  // which Check refuses.
  transport::SessionHandler& Inner() { return *inner_; }

  // The logged-in user's flags, read now from table permissoes: name -> grants.
  rapidjson::Value ReadFlags(int64_t user, rapidjson::Document::AllocatorType& a) {
    // The user is remembered so that Grants can reread the same user's flags later.
    user_ = user;
    rapidjson::Value flags(rapidjson::kObjectType);
    rapidjson::Document perms;
    // The read goes to inner_ directly, so it passes neither Check nor the request counts.
    Call(*inner_, "TProviderPermissoes.AS_GetRecords",
         "{\"ProviderName\":\"DS_ProviderPermissoes\",\"Count\":-1,\"Options\":[\"MetaData\"],"
         "\"Params\":[{\"Name\":\"IDUSUARIO\",\"Value\":" +
             std::to_string(user) + "}]}",
         perms);
    // The old grants are cleared before the read, so a user with no row in permissoes ends with no
    // grants at all.
    granted_.clear();
    // The permissions provider's module now exists on the inner session, so it is recorded whether
    // or not a row was found.
    classes_.insert("TPROVIDERPERMISSOES");
    if (perms.IsObject() && perms.HasMember("Data") && !perms["Data"]["Rows"].Empty()) {
      rapidjson::Value first = FirstRow(perms, "", a);
      // Const iterators: clang under C++20 finds the mutable ones' comparison ambiguous.
      const rapidjson::Value& row = first;
      for (auto it = row.MemberBegin(); it != row.MemberEnd(); ++it) {
        if (!it->value.IsString() || Upper(it->name.GetString()) == "USUARIO") continue;
        // Only string columns other than USUARIO count as flags. A value such as " sim " trims and
        // upper-cases to SIM and grants, and anything else denies. The column name is kept as the
        // metadata spells it, and Grants looks it up exactly.
        bool grants = Upper(Trim(it->value.GetString())) == "SIM";
        if (grants) granted_.insert(it->name.GetString());
        flags.AddMember(rapidjson::Value(it->name, a), rapidjson::Value(grants), a);
      }
    }
    // The timestamp is set even when no row was found, so an empty set of grants is also cached
    // for kFlagsFresh.
    read_at_ = std::chrono::steady_clock::now();
    return flags;
  }

  // Whether the user's flag grants, as read at most kFlagsFresh ago.
  bool Grants(const char* flag) {
    // The fresh flags are built in a scratch document and thrown away. Only granted_ and read_at_
    // matter here.
    if (std::chrono::steady_clock::now() - read_at_ > kFlagsFresh) {
      rapidjson::Document scratch;
      ReadFlags(user_, scratch.GetAllocator());
    }
    // An exact, case-sensitive lookup of the flag among the granted column names.
    return granted_.count(flag) > 0;
  }

  // A handler over a new session of the same user's flags: modules of its own.
  std::unique_ptr<WebRules> Sibling(std::unique_ptr<transport::SessionHandler> inner) const {
    // The sibling gets no counts and no tables, so its requests are not counted and it hears of no
    // change. It copies the parent's user, audit identity, grants and read time, so it answers
    // Grants the same way until its own refresh.
    auto sibling = std::make_unique<WebRules>(std::move(inner), nullptr);
    sibling->user_ = user_;
    sibling->who_ = who_;
    sibling->granted_ = granted_;
    sibling->read_at_ = read_at_;
    return sibling;
  }

  void Handle(std::string_view method, const rapidjson::Value& params,
              transport::ResultSink& out) override {
    // Each request is counted exactly once, as an error if Serve throws anything and as ok
    // otherwise. The exception is rethrown unchanged.
    try {
      Serve(method, params, out);
    } catch (...) {
      if (counts_) counts_->Count(method, false);
      throw;
    }
    if (counts_) counts_->Count(method, true);
  }

  void Serve(std::string_view method, const rapidjson::Value& params, transport::ResultSink& out) {
    // History skips Check and the transaction scopes below, and it makes its own CONF_GERAIS
    // check.
    if (Upper(method) == "SESSION.HISTORY") return History(params, out);
    // Refusals are thrown before any scope is opened or the inner session is reached.
    Check(method, params);
    const bool free_query = Upper(method.substr(0, method.find('.'))) == "TPROVIDERPESQUISAGLOBAL";
    // One static rule set is shared by every request and every session. The scopes below stay in
    // force only while the inner call runs.
    static const datasnap::FaceRules rules{{"SENHA"}, true};
    datasnap::FaceRulesScope face(&rules);
    datasnap::AuditScope audit(&who_);
    // A read continued by later pages sees the database as at its first page; the free
    // query's cannot change it.
    fb::AutoTransactionScope reads({.snapshot = true, .read_only = free_query});
    // The web session's own commits are not announced back to it.
    datasnap::CommitOriginScope origin(static_cast<const transport::SessionHandler*>(this));
    // A class's module exists once a request reached it (a class not found makes none).
    const std::string cls = Upper(method.substr(0, method.find('.')));
    // A class whose request failed with any code but -32601 (method not found) still made a
    // module, so it is recorded before rethrowing.
    try {
      inner_->Handle(method, params, out);
    } catch (const transport::RpcError& e) {
      // -32601 is the code for a class not found, so no module is recorded for it.
      if (e.code != -32601) classes_.insert(cls);
      throw;
    }
    classes_.insert(cls);
    // A compound ApplyUpdates also opens the module of each set's server class.
    for (const rapidjson::Value* set : CompoundSets(method, params))
      if (std::string set_class = ServerClassOf(*set); !set_class.empty())
        classes_.insert(Upper(set_class));
  }

  // Session.History: audit rows of one row (Table and Key) or of one user (User), newest first,
  // a page at a time; for users whose CONF_GERAIS grants.
  void History(const rapidjson::Value& params, transport::ResultSink& out) {
    // The permission check comes before parameter validation, so a user without CONF_GERAIS learns
    // nothing about malformed params.
    if (!Grants("CONF_GERAIS"))
      throw transport::RpcError{-32003, "permission CONF_GERAIS required"};
    if (!params.IsObject()) throw transport::RpcError{-32602, "params must be an object"};
    // Looks up a parameter by name in any case. A string is returned as is, and an object is
    // accepted only for KEY, as its JSON text. Any other type is an error. A missing parameter is
    // nullopt.
    auto text = [&](const char* name) -> std::optional<std::string> {
      for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it)
        if (Upper({it->name.GetString(), it->name.GetStringLength()}) == name) {
          if (it->value.IsString()) return std::string(it->value.GetString());
          if (it->value.IsObject() && std::string_view(name) == "KEY") return Json(it->value);
          throw transport::RpcError{-32602, std::string(name) + " has the wrong type"};
        }
      return std::nullopt;
    };
    // A present parameter must be an int64 within [low, high], or the request fails with -32602. A
    // missing one yields `fallback`.
    auto number = [&](const char* name, int64_t fallback, int64_t low, int64_t high) {
      for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it)
        if (Upper({it->name.GetString(), it->name.GetStringLength()}) == name) {
          if (!it->value.IsInt64() || it->value.GetInt64() < low || it->value.GetInt64() > high)
            throw transport::RpcError{-32602, std::string(name) + " must be a whole number from " +
                                                  std::to_string(low) + " to " +
                                                  std::to_string(high)};
          return it->value.GetInt64();
        }
      return fallback;
    };
    auto table = text("TABLE");
    const auto key = text("KEY"), user = text("USER"), server_class = text("SERVERCLASS");
    // An explicit Table wins over ServerClass. Otherwise the class's stored SQL gives the table
    // its provider updates.
    if (server_class && !table) {
      // The table the class's provider updates: what its audit rows name.
      const orvalis::StoredForm* form = orvalis::FindStoredForm(*server_class);
      if (!form)
        throw transport::RpcError{-32601, "Server class \"" + *server_class + "\" not found"};
      std::string sql;
      for (const std::string& line : form->SQL) sql += line + "\n";
      table = datasnap::UpdateTableOf(sql);
    }
    // PAGE defaults to 0 and PAGESIZE to 50, with at most 500 rows per page.
    const int64_t page = number("PAGE", 0, 0, 1000000), size = number("PAGESIZE", 50, 1, 500);
    auto query = TModelConectionFactory::New()->Query();
    std::string where;
    // Table with Key selects one row's history. User alone selects one user's. Any other mix, such
    // as User with Table, is refused.
    if (table && key) {
      // Keys are stored as the change set's planner writes them: field names in upper case.
      rapidjson::Document given;
      given.Parse(key->c_str());
      std::string stored = *key;
      if (!given.HasParseError() && given.IsObject()) {
        rapidjson::Document upper(rapidjson::kObjectType);
        const rapidjson::Value& object = given;
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
          upper.AddMember(
              rapidjson::Value(Upper(it->name.GetString()).c_str(), upper.GetAllocator()),
              rapidjson::Value(it->value, upper.GetAllocator()), upper.GetAllocator());
        stored = Json(upper);
      }
      // A Key that does not parse as a JSON object is matched as the literal text given.
      query->Params("TABELA", datasnap::StoredName(*table))->Params("CHAVE", stored);
      where = "TABELA = :TABELA and CHAVE = :CHAVE";
    } else if (user && !table && !key) {
      query->Params("USUARIO", *user);
      where = "USUARIO = :USUARIO";
    } else {
      throw transport::RpcError{-32602, "History needs Table and Key, or User"};
    }
    // One row past the page tells whether another follows.
    query->OpenSql(
        "select DATA_HORA, FACE, USUARIO, SESSAO, CLASSE, TABELA, TIPO, CHAVE, ANTES, DEPOIS "
        "from AUDITORIA where " +
        where + " order by CODIGO desc rows " + std::to_string(page * size + 1) + " to " +
        std::to_string(page * size + size + 1));
    fb::Query* q = query->DataSet();
    auto& w = out.Json();
    w.StartObject();
    w.Key("Rows");
    w.StartArray();
    static const char* const kNames[] = {"Time",  "Face", "User", "Session", "ServerClass",
                                         "Table", "Kind", "Key",  "Old",     "New"};
    // Firebird's ROWS range is 1-based and inclusive. Page 0 of size 50 asks for rows 1 to 51, and
    // page 2 for rows 101 to 151. The extra row is never written, and only sets More.
    int64_t n = 0;
    bool more = false;
    // The loop stops at row size + 1, so at most `size` objects are written.
    while (q->Next()) {
      if (++n > size) {
        more = true;
        break;
      }
      w.StartObject();
      // The ten columns follow the select list, and kNames gives their output names in the same
      // order.
      for (size_t c = 0; c < 10; ++c) {
        w.Key(kNames[c]);
        const fb::Value v = q->Get(c);
        if (fb::IsNull(v)) {
          w.Null();
        } else if (c == 0) {
          const std::string t = fb::FormatTimestamp(std::get<fb::Timestamp>(v));
          w.String(t.c_str(), static_cast<rapidjson::SizeType>(t.size()));
        } else {
          // Trailing spaces are trimmed, as padded CHAR columns carry them. For CHAVE, ANTES and
          // DEPOIS (columns 7 to 9), text that parses as JSON is written as JSON, and otherwise as
          // a string.
          std::string t = std::get<std::string>(v);
          while (!t.empty() && t.back() == ' ') t.pop_back();
          rapidjson::Document json;  // the server wrote it, but the table is anyone's
          if (c >= 7 && !json.Parse(t.c_str()).HasParseError())
            json.Accept(w);
          else
            w.String(t.c_str(), static_cast<rapidjson::SizeType>(t.size()));
        }
      }
      w.EndObject();
    }
    w.EndArray();
    w.Key("More");
    w.Bool(more);
    w.EndObject();
  }

  // Counts distinct upper-case class names whose module this session has opened, the face's own
  // calls included.
  size_t ModulesOpen() const { return classes_.size(); }
  // The tables the open modules read or update.
  std::set<std::string> TablesOpen() const {
    // The union of the stored-SQL words of every opened class that has an entry. Classes without
    // one, such as the free query, add nothing.
    std::set<std::string> open;
    if (!tables_) return open;
    for (const std::string& cls : classes_)
      if (auto it = tables_->find(cls); it != tables_->end())
        open.insert(it->second.begin(), it->second.end());
    return open;
  }
  // A module the face's own calls made (login, flags).
  void NoteModule(const std::string& cls) { classes_.insert(cls); }

  // Throws the web face's refusal of the request, if any.
  void Check(std::string_view method, const rapidjson::Value& params) {
    // The class and operation are upper-cased for the checks. A method with no dot has an empty
    // operation.
    size_t dot = method.find('.');
    std::string cls = Upper(method.substr(0, dot));
    std::string op = dot == std::string_view::npos ? "" : Upper(method.substr(dot + 1));
    // Login is only reachable through the face's own Login, which calls the inner session
    // directly.
    if (cls == "TPROVIDERLOGIN")
      throw transport::RpcError{-32003, "TProviderLogin is not reachable from the web face"};
    // Each set is checked as its class's own ApplyUpdates with the set as its params. A set naming
    // TProviderLogin or the free query, or lacking a flag, refuses the whole request. Sets without
    // a string ServerClass are skipped here.
    if (cls == "SESSION" && op == "APPLYUPDATES") {
      // Each set passes what its class's own change set would; a malformed one is left to the
      // session, which refuses it before anything runs.
      for (const rapidjson::Value* set : CompoundSets(params)) {
        const std::string set_class = ServerClassOf(*set);
        if (!set_class.empty()) Check(set_class + ".AS_ApplyUpdates", *set);
      }
    }
    // Refused on every class, after any compound sets were checked.
    if (op == "AS_EXECUTE")
      throw transport::RpcError{-32003, "AS_Execute is not allowed on the web face"};
    // A CommandText that is null or empty is tolerated on any class. Any other value is refused
    // outside the free query.
    if (params.IsObject() && cls != "TPROVIDERPESQUISAGLOBAL") {
      // Only the free query takes a text, and its reads cannot change data (see below).
      for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it)
        if (Upper({it->name.GetString(), it->name.GetStringLength()}) == "COMMANDTEXT" &&
            !(it->value.IsNull() || (it->value.IsString() && it->value.GetStringLength() == 0)))
          throw transport::RpcError{-32003, "CommandText is not accepted on the web face"};
    }
    // Only AS_ApplyUpdates counts as a write. Every other operation is treated as a read for the
    // permission table.
    const bool write = op == "AS_APPLYUPDATES";
    if (cls == "TPROVIDERPESQUISAGLOBAL" && write)
      throw transport::RpcError{-32003, "the free query is read-only on the web face"};
    // Every entry for the class must grant. An entry whose reads is false guards only writes. A
    // class with no entry needs no flag.
    for (const WebPermission& p : kWebPermissions) {
      if (Upper(p.server_class) != cls || !(write || p.reads)) continue;
      if (!Grants(p.flag))
        throw transport::RpcError{-32003, std::string("permission ") + p.flag + " required"};
    }
    // Runs last, so a free query without the needed flag is refused for the flag first.
    if (cls == "TPROVIDERPESQUISAGLOBAL" && NamesPassword(params))
      throw transport::RpcError{-32003, "the free query may not name SENHA on the web face"};
  }

 private:
  std::unique_ptr<transport::SessionHandler> inner_;
  std::shared_ptr<MethodCounts> counts_;         // null: not counted (the face's own sessions)
  std::shared_ptr<const TablesByClass> tables_;  // null: hears of no change
  // -1 until ReadFlags is given a user.
  int64_t user_ = -1;
  datasnap::AuditWho who_;
  // The permission columns whose value trimmed to SIM at the last read.
  std::set<std::string> granted_;
  std::set<std::string> classes_;  // upper case
  // When granted_ was last read. Grants rereads once it is older than kFlagsFresh.
  std::chrono::steady_clock::time_point read_at_;
};

// Round-trips through text: the params are parsed from JSON, the handler writes into a StringSink,
// and its text is parsed into `result`. A result that fails to parse leaves `result` with a parse
// error, which callers detect through IsObject or IsArray.
void Call(transport::SessionHandler& h, const char* method, const std::string& params_json,
          rapidjson::Document& result) {
  rapidjson::Document params;
  params.Parse(params_json.c_str());
  StringSink sink;
  h.Handle(method, params, sink);
  result.Parse(sink.Text().c_str());
}

// Serializes any value compactly with rapidjson's Writer.
std::string Json(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return out.GetString();
}

// The first row of a GetRecords result as an object, without the fields named `drop`.
rapidjson::Value FirstRow(const rapidjson::Document& result, std::string_view drop,
                          rapidjson::Document::AllocatorType& a) {
  // Requires Data.Metadata.Fields and Data.Rows[0] to exist. Both callers check that Rows is not
  // empty first.
  rapidjson::Value row(rapidjson::kObjectType);
  const auto& data = result["Data"];
  const auto& fields = data["Metadata"]["Fields"];
  const auto& values = data["Rows"][0];
  // Fields and values pair by position, and the shorter list bounds the loop. `drop` is compared
  // with the upper-cased field name, so it must be upper case. An empty `drop` removes only a
  // field with an empty name.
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
  // The session must be a WebRules. The request goes to the wrapped session, because Check refuses
  // TProviderLogin.
  auto& inner = dynamic_cast<WebRules&>(session).Inner();
  rapidjson::Document request(rapidjson::kObjectType);
  auto& a = request.GetAllocator();
  request.AddMember("ProviderName", "DS_ProviderLogin", a);
  request.AddMember("Count", -1, a);
  rapidjson::Value options(rapidjson::kArrayType);
  options.PushBack("MetaData", a);
  request.AddMember("Options", options, a);
  rapidjson::Value list(rapidjson::kArrayType);
  // The two parameters carry the login provider's USUARIO and SENHA values, copied into the
  // request's allocator.
  for (auto [name, value] : {std::pair{"USUARIO", &user}, std::pair{"SENHA", &password}}) {
    rapidjson::Value p(rapidjson::kObjectType);
    p.AddMember("Name", rapidjson::StringRef(name), a);
    p.AddMember("Value", rapidjson::Value(value->c_str(), a), a);
    list.PushBack(p, a);
  }
  request.AddMember("Params", list, a);
  rapidjson::Document result;
  Call(inner, "TProviderLogin.AS_GetRecords", Json(request), result);
  // The login module was opened on the inner session, so it counts among the session's modules.
  dynamic_cast<WebRules&>(session).NoteModule("TPROVIDERLOGIN");
  // No matching row means a wrong pair, and the login fails with nullopt.
  if (!result.IsObject() || !result.HasMember("Data") || result["Data"]["Rows"].Empty())
    return std::nullopt;

  rapidjson::Document reply(rapidjson::kObjectType);
  auto& ra = reply.GetAllocator();
  // The password column is dropped, so the reply never carries the stored password.
  rapidjson::Value usuario = FirstRow(result, "SENHA", ra);
  rapidjson::Value flags(rapidjson::kObjectType);
  // Flags are read only when the row has an integer CODIGO. Otherwise permissions stay an empty
  // object, and the grants read at construction stay unset.
  if (usuario.HasMember("CODIGO") && usuario["CODIGO"].IsInt64())
    flags = dynamic_cast<WebRules&>(session).ReadFlags(usuario["CODIGO"].GetInt64(), ra);
  // Audit rows name the stored user name trimmed of padding, or the name typed at login when the
  // row has no string USUARIO.
  dynamic_cast<WebRules&>(session).SetUserName(usuario.HasMember("USUARIO") &&
                                                       usuario["USUARIO"].IsString()
                                                   ? Trim(usuario["USUARIO"].GetString())
                                                   : user);
  reply.AddMember("user", usuario, ra);
  reply.AddMember("permissions", flags, ra);
  // The server's own table, so that a client shows what the server will allow without a copy.
  rapidjson::Value guards(rapidjson::kObjectType);
  // One entry per permission-table row, keyed by server class. A class listed twice yields
  // duplicate keys in the JSON.
  for (const WebPermission& p : kWebPermissions) {
    rapidjson::Value g(rapidjson::kObjectType);
    g.AddMember("flag", rapidjson::StringRef(p.flag), ra);
    g.AddMember("reads", p.reads, ra);
    guards.AddMember(rapidjson::StringRef(p.server_class), g, ra);
  }
  reply.AddMember("guards", guards, ra);
  return Json(reply);
}

}  // namespace

std::optional<web::WebOptions> ReadWebOptions(const std::string& ini_path,
                                              std::optional<uint16_t> port) {
  // The options exist only when [WEB] has at least one of the keys read here, or a port was given.
  // Otherwise the result is nullopt.
  ini::IniFile ini(ini_path);
  // Sentinel default: a key that is absent reads back as this value and so can be told from a
  // present, empty key.
  constexpr std::string_view kUnset = "\x01";
  // A port passed by the caller alone enables the face, and it overrides [WEB] Port below.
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
    // The whole text must be a decimal number from 0 to 65535. "80x", "" and "-1" all throw.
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
    // From 1 minute up to 10080, which is seven days.
    if (v->empty() || *end || n <= 0 || n > 7 * 24 * 60)
      throw std::runtime_error("[WEB] SessionIdleMinutes \"" + *v +
                               "\" is not a number of minutes");
    o.session_idle = std::chrono::minutes(n);
  }
  // A comma-separated list. Items are trimmed, and empty ones are dropped, so "a, ,b" gives a and
  // b.
  if (auto v = read("MetricsFrom")) {
    std::stringstream list(*v);
    std::string item;
    while (std::getline(list, item, ','))
      if (!Trim(item).empty()) o.metrics_from.push_back(Trim(item));
  }
  if (auto v = read("PublicOrigin")) {
    std::string origin = Trim(*v);
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    // A browser's Origin is scheme://host[:port] only; anything else would never match.
    size_t scheme = origin.find("://");
    std::string_view rest =
        scheme == std::string::npos ? "" : std::string_view(origin).substr(scheme + 3);
    bool ok = (origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0) &&
              !rest.empty() && rest.find_first_of("/?#@ \t") == std::string_view::npos;
    if (!origin.empty() && !ok)
      throw std::runtime_error("[WEB] PublicOrigin \"" + *v +
                               "\" is not an origin such as https://lab.example");
    o.public_origin = origin;
  }
  // A [WEB] section whose keys were all absent, with no port given, means no web face.
  if (!any) return std::nullopt;
  if (port) o.port = *port;
  return o;
}

namespace {

// The four backup gauges and counter in Prometheus text format. The last-success time is 0 when no
// proven backup is recorded.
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
  // `check` runs first with the user's session, and returning nullopt lets `run` proceed.
  // Otherwise its answer, 403 here, is sent instead.
  web::ApiCall call;
  call.check = [](transport::SessionHandler& session) -> std::optional<web::ApiAnswer> {
    if (dynamic_cast<WebRules&>(session).Grants("CONF_GERAIS")) return std::nullopt;
    return web::ApiAnswer{
        403, transport::detail::ErrorReply("null", -32003, "permission CONF_GERAIS required")};
  };
  // Captures the scheduler by reference, so the scheduler must outlive the web face.
  call.run = [&scheduler](const std::string&) {
    auto answer = scheduler.RunNow();
    // A time point as the answer means a backup started at that time is still running. The answer
    // is 409 with that time.
    if (auto* started = std::get_if<backup::BackupScheduler::Clock::time_point>(&answer))
      return web::ApiAnswer{409, backup::RunningJson(*started)};
    // Otherwise the request waits for this backup to finish. Its result gives 200 when ok and 500
    // when not.
    auto result = std::get<std::shared_future<backup::BackupResult>>(answer).get();
    return web::ApiAnswer{result.ok ? 200u : 500u, backup::ResultJson(result)};
  };
  return call;
}

// A query string's component: '+' and %XX decoded.
std::string Unescape(std::string_view s) {
  // '+' becomes a space and %XX a byte. A '%' not followed by two hex digits inside the string is
  // copied as is, so "%4" and "%zz" stay literal, while "%41" gives "A".
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at '&', then at the first '='. "class=A&sql=x+y" gives class A and sql "x y". A name
// without '=' maps to "", and a repeated name keeps its last value.
std::map<std::string, std::string> QueryArgs(std::string_view query) {
  std::map<std::string, std::string> args;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    args[Unescape(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return args;
}

// An error answer in the JSON-RPC error shape with a null id, for the GET endpoints.
web::GetAnswer JsonAnswer(unsigned status, int code, const std::string& message) {
  return {status, "application/json", {}, transport::detail::ErrorReply("null", code, message), {}};
}

// The web face's refusal code -32003 maps to 403, and -32601 (not found) to 404. Every other code
// maps to 400.
unsigned StatusOf(const transport::RpcError& e) {
  switch (e.code) {
    case -32003:
      return 403;
    case -32601:
      return 404;
    default:
      return 400;
  }
}

// Rows per page of an export: what one page holds in memory at a time.
constexpr int kExportPage = 1000;

// Appends rows of a GetRecords result as CSV lines (';' between cells, CRLF after each row); only
// the columns `keep` names.
void CsvRows(const rapidjson::Value& rows, const std::vector<bool>& keep, std::string& out) {
  // Each kept cell is preceded by ';' except the first, so a null cell is left empty between
  // separators. A string containing ';', '"', CR or LF is quoted with inner quotes doubled, so say
  // "hi" becomes "say ""hi""". Non-string values are written as their JSON text.
  for (const auto& row : rows.GetArray()) {
    bool first = true;
    for (rapidjson::SizeType i = 0; i < row.Size() && i < keep.size(); ++i) {
      if (!keep[i]) continue;
      if (!first) out += ';';
      first = false;
      const auto& v = row[i];
      if (v.IsNull()) continue;
      if (v.IsString()) {
        std::string_view text(v.GetString(), v.GetStringLength());
        if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
          out.append(text);
        } else {
          out += '"';
          for (char c : text) {
            if (c == '"') out += '"';
            out += c;
          }
          out += '"';
        }
      } else {
        out += Json(v);
      }
    }
    out += "\r\n";
  }
}

// GET /api/export: one class's read as CSV, from one cursor in one snapshot transaction of a
// session of its own (the user's open queries stay as they are), a page in memory at a time.
web::GetCall ExportCall(datasnap::TDSServer& server) {
  // Returns a GET handler. It captures the server by reference, and the server must outlive it.
  return [&server](transport::SessionHandler& session, const std::string& query) {
    auto& rules = dynamic_cast<WebRules&>(session);
    auto args = QueryArgs(query);
    const std::string cls = args["class"];
    // The class must be given and contain no dot, so a method name cannot be smuggled in through
    // it.
    if (cls.empty() || cls.find('.') != std::string::npos)
      return JsonAnswer(400, -32602, "class is required");
    rapidjson::Document request(rapidjson::kObjectType);
    auto& a = request.GetAllocator();
    // The provider name stays empty until AS_GetProviderNames supplies it. Check does not look at
    // it.
    request.AddMember("ProviderName", "", a);
    request.AddMember("Count", kExportPage, a);
    rapidjson::Value options(rapidjson::kArrayType);
    // The first page asks for metadata, needed for the header row, and for Reset.
    options.PushBack("MetaData", a).PushBack("Reset", a);
    request.AddMember("Options", options, a);
    // Each member of the JSON object becomes one parameter {Name, Value}, in the object's order.
    if (args.count("params")) {
      rapidjson::Document given;
      given.Parse(args["params"].c_str());
      if (given.HasParseError() || !given.IsObject())
        return JsonAnswer(400, -32602, "params must be a JSON object {\"NAME\": value}");
      rapidjson::Value list(rapidjson::kArrayType);
      // Const iterators: clang under C++20 finds the mutable ones' comparison ambiguous.
      const rapidjson::Value& object = given;
      for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        rapidjson::Value p(rapidjson::kObjectType);
        p.AddMember("Name", rapidjson::Value(it->name, a), a);
        p.AddMember("Value", rapidjson::Value(it->value, a), a);
        list.PushBack(p, a);
      }
      request.AddMember("Params", list, a);
    }
    // A sql argument becomes CommandText, so Check refuses it outside the free query and refuses a
    // free query that names SENHA.
    if (args.count("sql"))
      request.AddMember("CommandText", rapidjson::Value(args["sql"].c_str(), a), a);
    const std::string method = cls + ".AS_GetRecords";
    std::shared_ptr<WebRules> reader;
    std::string first;
    bool more = false;
    try {
      // Checked on the user's own handler before any session is made, so a refused export costs
      // nothing.
      rules.Check(method, request);
      auto inner = server.NewSession();
      if (!inner) return JsonAnswer(503, -32000, "the server is stopped");
      // The export reads on its own server session, so the user's open cursors on their main
      // session are untouched. The sibling shares the user's grants.
      reader = rules.Sibling(std::move(inner));
      rapidjson::Document names;
      // The sibling's Handle goes through Serve, so this call and every page pass Check again.
      Call(*reader, (cls + ".AS_GetProviderNames").c_str(), "{}", names);
      if (!names.IsArray() || names.Empty() || !names[0].IsString())
        return JsonAnswer(404, -32601, "no provider in " + cls);
      // The first provider name of the class is the one exported.
      request["ProviderName"].SetString(names[0].GetString(), a);
      rapidjson::Document page;
      StringSink sink;
      reader->Handle(method, request, sink);
      page.Parse(sink.Text().c_str());
      // The header row lists every field except SENHA, in any case. `keep` records which positions
      // to write, so the password column never reaches the CSV.
      const auto& fields = page["Data"]["Metadata"]["Fields"];
      std::vector<bool> keep;
      for (const auto& f : fields.GetArray()) {
        const bool kept = Upper(f["Name"].GetString()) != "SENHA";
        keep.push_back(kept);
        if (!kept) continue;
        if (!first.empty()) first += ';';
        first += f["Name"].GetString();
      }
      first += "\r\n";
      CsvRows(page["Data"]["Rows"], keep, first);
      // Fewer rows than a full page means the cursor is exhausted. A last page of exactly 1000
      // rows costs one more request that returns none.
      more = page["RecsOut"].GetInt() == kExportPage;
      web::GetAnswer answer{200, "text/csv; charset=utf-8", {}, {}, {}};
      answer.headers.emplace_back("Content-Disposition",
                                  "attachment; filename=\"" + cls + ".csv\"");
      const std::string provider = names[0].GetString();
      // The lambda holds the sibling and the first page's text, so the session and its cursor live
      // until the stream ends. Later pages are fetched only as the body is written, one page in
      // memory at a time.
      answer.stream = [reader, first = std::move(first), more, method, provider,
                       keep](web::BodyWriter& out) mutable {
        // The byte order mark tells spreadsheets the text is UTF-8.
        if (!out.Write("\xEF\xBB\xBF" + first)) return;
        first = {};
        // Continuation pages send only the provider and the count, which continues the same cursor
        // opened by the first page.
        const std::string next =
            "{\"ProviderName\":" + Json(rapidjson::Value(rapidjson::StringRef(provider.c_str()))) +
            ",\"Count\":" + std::to_string(kExportPage) + "}";
        std::string chunk;
        while (more) {
          rapidjson::Document page;
          try {
            Call(*reader, method.c_str(), next, page);
          } catch (const transport::RpcError& e) {
            // Errors while streaming are rethrown as std::runtime_error carrying the RPC message.
            throw std::runtime_error(e.message);
          }
          chunk.clear();
          CsvRows(page["Data"]["Rows"], keep, chunk);
          more = page["RecsOut"].GetInt() == kExportPage;
          // A failed write stops fetching pages, and the remaining rows are never read.
          if (!out.Write(chunk)) return;
        }
      };
      return answer;
    } catch (const transport::RpcError& e) {
      return JsonAnswer(StatusOf(e), e.code, e.message);
    }
  };
}

// The last `count` lines of a text file, read backwards from its end a block at a time.
std::vector<std::string> LastLines(const std::string& path, size_t count) {
  // An unreadable file gives no lines. The loop reads 64 KiB blocks backwards until more than
  // `count` newlines are held, the file's start is reached, or 16 MiB have been read.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg(), at = end;
  std::string tail;
  constexpr std::streamoff kBlock = 64 * 1024;
  // A bounded read: at most 16 MiB from the end, however long the lines are.
  while (at > 0 && end - at < 256 * kBlock &&
         static_cast<size_t>(std::count(tail.begin(), tail.end(), '\n')) <= count) {
    std::streamoff step = std::min(kBlock, at);
    at -= step;
    std::string block(static_cast<size_t>(step), '\0');
    in.seekg(at);
    in.read(block.data(), step);
    tail.insert(0, block);
  }
  std::vector<std::string> lines;
  std::stringstream text(tail);
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // The first line may be cut where the read began; at the file's start it may carry a BOM.
  if (at > 0 && !lines.empty()) lines.erase(lines.begin());
  if (at == 0 && !lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
  // Keeps the last `count` lines. With count 200 and 230 lines read, the first 30 are dropped.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

// Seconds since the Unix epoch, or null: the status page shows them in the browser's time zone.
rapidjson::Value UnixTime(const std::optional<std::chrono::system_clock::time_point>& t) {
  // A default rapidjson Value is null, which is what an absent time gives.
  rapidjson::Value v;
  if (t)
    v.SetInt64(std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count());
  return v;
}

// GET /api/status: the server's state for its status page (flag CONF_GERAIS).
web::GetCall StatusCall(datasnap::TDSServer& server, std::shared_ptr<web::WebServer*> face,
                        std::string log_file, backup::BackupScheduler* backups) {
  // `server` is a reference parameter: the default capture takes the server itself.
  return [&, face, log_file, backups](transport::SessionHandler& session, const std::string&) {
    // The status needs CONF_GERAIS.
    if (!dynamic_cast<WebRules&>(session).Grants("CONF_GERAIS"))
      return JsonAnswer(403, -32003, "permission CONF_GERAIS required");
    rapidjson::Document status;
    // `face` is filled in by NewWebFace after the WebServer is made, so by the time a request
    // arrives it points to the server that called this handler.
    status.Parse((*face)->Status().c_str());
    auto& a = status.GetAllocator();
    status.AddMember("tcp_sessions", static_cast<uint64_t>(server.SessionCount()), a);
    rapidjson::Value attachments;  // null when the database does not answer
    try {
      // Counts user attachments other than this query's own connection. Any exception leaves the
      // count null.
      auto query = TModelConectionFactory::New()->Query();
      query->OpenSql(
          "select count(*) from mon$attachments "
          "where mon$system_flag = 0 and mon$attachment_id <> current_connection");
      fb::Query* q = query->DataSet();
      if (q->Next()) attachments.SetInt64(std::get<int64_t>(q->Get(0)));
    } catch (const std::exception&) {
    }
    status.AddMember("database_attachments", attachments, a);
    rapidjson::Value sets(rapidjson::kObjectType);
    sets.AddMember("applied", static_cast<uint64_t>(datasnap::ChangeSetCounts().applied), a);
    sets.AddMember("failed_rows", static_cast<uint64_t>(datasnap::ChangeSetCounts().failed_rows),
                   a);
    status.AddMember("change_sets", sets, a);
    rapidjson::Value log(rapidjson::kArrayType);
    // The last 200 lines of the server log, with any leading BOM removed.
    for (const std::string& line : LastLines(log_file, 200))
      log.PushBack(rapidjson::Value(line.c_str(), a), a);
    status.AddMember("log", log, a);
    if (backups) {  // the page's backup panel; absent when the server makes no backups
      const backup::BackupStats stats = backups->Stats();
      rapidjson::Value b(rapidjson::kObjectType);
      b.AddMember("last_ok", UnixTime(stats.last_ok), a);
      b.AddMember("bytes", static_cast<uint64_t>(stats.last_bytes), a);
      b.AddMember("seconds", stats.last_seconds, a);
      b.AddMember("failures", stats.failures, a);
      b.AddMember("next", UnixTime(backups->NextScheduled()), a);
      status.AddMember("backup", b, a);
    }
    return web::GetAnswer{200, "application/json", {}, Json(status), {}};
  };
}

}  // namespace

// `backups` may be null, which means no backup endpoint, metrics or status panel. `draining`, when
// given and true, refuses new web sessions and marks the face not ready.
std::unique_ptr<web::WebServer> NewWebFace(datasnap::TDSServer& server, web::WebOptions options,
                                           std::function<void(const std::string&)> log,
                                           backup::BackupScheduler* backups,
                                           const std::atomic<bool>* draining) {
  web::WebHooks hooks;
  // One counter table is shared by every web session. It knows the published classes at start.
  auto counts = std::make_shared<MethodCounts>(server.Published());
  // The tables are read once, here, and are shared by every session made below.
  auto tables = ReadTables();
  hooks.new_handler = [&server, counts, draining,
                       tables]() -> std::unique_ptr<transport::SessionHandler> {
    // While the server drains, no new session is made.
    if (draining && *draining) throw std::runtime_error("the server is stopping");
    auto inner = server.NewSession();
    if (!inner) throw std::runtime_error("the server is stopped");
    return std::make_unique<WebRules>(std::move(inner), counts, tables);
  };
  hooks.login = Login;
  // Returns a reason when not ready, or nullopt when ready. Readiness means the database answers a
  // trivial query, and an exception from it propagates to the caller.
  hooks.ready = [draining]() -> std::optional<std::string> {
    if (draining && *draining) return "stopping";
    auto query = TModelConectionFactory::New()->Query();
    query->OpenSql("select 1 from rdb$database");
    return std::nullopt;
  };
  hooks.log = std::move(log);
  // The TCP session gauge, the backup metrics when backups are made, the change-set counters for
  // both faces, and the web face's per-method counts.
  hooks.extra_metrics = [&server, backups, counts] {
    std::string m =
        "orvalis_sessions_open{face=\"tcp\"} " + std::to_string(server.SessionCount()) + "\n";
    if (backups) m += BackupMetrics(backups->Stats());
    m += "# HELP orvalis_change_sets_applied_total Change sets kept, on both faces.\n"
         "# TYPE orvalis_change_sets_applied_total counter\n"
         "orvalis_change_sets_applied_total " +
         std::to_string(datasnap::ChangeSetCounts().applied) +
         "\n# HELP orvalis_rows_failed_total Rows of change sets that failed, on both faces.\n"
         "# TYPE orvalis_rows_failed_total counter\n"
         "orvalis_rows_failed_total " +
         std::to_string(datasnap::ChangeSetCounts().failed_rows) + "\n";
    m += counts->Metrics();
    return m;
  };
  hooks.openapi = WebApiDescription(server.Published(), backups != nullptr);
  if (backups) hooks.api["/api/backup"] = BackupCall(*backups);
  hooks.get["/api/export"] = ExportCall(server);
  // Filled in once the WebServer exists, so StatusCall can reach it without existing before it.
  auto face = std::make_shared<web::WebServer*>(nullptr);
  hooks.get["/api/status"] =
      StatusCall(server, face, process::ExecutableDir() + "ServerLog.log", backups);
  // Both hooks assume every handler the face holds was made by new_handler, and so is a WebRules.
  hooks.modules_open = [](transport::SessionHandler& h) {
    return dynamic_cast<WebRules&>(h).ModulesOpen();
  };
  hooks.tables_open = [](transport::SessionHandler& h) {
    return dynamic_cast<WebRules&>(h).TablesOpen();
  };
  // The server takes ownership of the options and the hooks. The pointer for the status page is
  // set right after.
  auto made = std::make_unique<web::WebServer>(std::move(options), std::move(hooks));
  *face = made.get();
  // Commits on either face reach the web sessions that read the tables they changed.
  made->Keep(datasnap::ListenToCommits(
      [web_face = made.get()](const std::vector<datasnap::CommittedChange>& committed,
                              const void* origin) {
        // Each committed change is copied into the web face's own change type.
        std::vector<web::Change> changes;
        for (const datasnap::CommittedChange& c : committed)
          changes.push_back({c.table, c.kind, c.keys, c.all});
        // The origin is the SessionHandler that CommitOriginScope named during the commit, so
        // Publish can skip the web session that made the change.
        web_face->Publish(changes, static_cast<const transport::SessionHandler*>(origin));
      }));
  return made;
}
