/*
 * Runs the benchmark workloads that set a server, hosted on the embedded engine or reached through
 * a Firebird server, against programs that query the same database directly, two-tier or
 * in-process. Each workload function builds a Workload of named Series and, for each run, calls
 * one helper per variant to add a figure to every series. It then adds the Workload to the Report,
 * prints it and records pass/fail Targets, mostly as ratios between variants. SameRows digests
 * every value each variant reads, so all variants must return the same result. CheckAndRestore
 * removes the rows each change-set run inserts, so the next variant starts from the stored data.
 * ProbeRead and ProbeAttachments run in a child copy of this program and print the memory figures
 * that Memory parses.
 */
#include "bench/Workloads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/Direct.h"
#include "tests/support/Generator.h"
#include "bench/ServerProcess.h"
#include "bench/StreamingRead.h"
#include "client/Client.h"
#include "model/backup/Backup.h"
#include "model/provider/Provider.StoredForm.h"
#include "platform/process/ExecutableDir.h"
#include "platform/datasnap/DataSetProvider.h"
#include "platform/datasnap/Resolver.h"
#include "tests/support/TestServer.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Stored-form class and provider names that the client calls and FindStoredForm looks up; the
// login pair serves the session-open and memory workloads.
constexpr const char* kRequests = "TProviderSolicitacao";
constexpr const char* kRequestsProvider = "DS_ProviderSolicitacao";
constexpr const char* kLogin = "TProviderLogin";
constexpr const char* kLoginProvider = "DS_ProviderLogin";
// Table name handed to ColumnOf and QuoteName, and the only table whose fields RequestFields
// keeps.
constexpr const char* kRequestTable = "SOLICITACAO_ENSAIO";

// key names a Series in a Workload and is what Report.Ratio and SameRows go by; label is the text
// printed beside it.
struct Variant {
  const char* key;
  const char* label;
};
constexpr Variant kServerEmbedded{"server_embedded", "server, embedded engine"};
constexpr Variant kServerFirebird{"server_fbserver", "server, via Firebird server"};
constexpr Variant kDirectTwoTier{"direct_twotier", "direct, two-tier"};
constexpr Variant kDirectInProcess{"direct_embedded", "direct, in-process"};

// Wall seconds since t0 on the steady clock, as a double: 1.5 s elapsed returns 1.5.
double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Bytes to mebibytes: 1,048,576 gives 1.0, and a negative difference stays negative.
double Mib(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// printf-style formatting into a std::string in two passes: the first snprintf only measures, the
// second writes into a string of that length. Text("%.2f", 1.5) measures 4, sizes the string to 4
// and writes "1.50"; the +1 lets snprintf put its terminator in the slot std::string keeps after
// its last character.
std::string Text(const char* fmt, auto... args) {
  std::string out(static_cast<size_t>(std::snprintf(nullptr, 0, fmt, args...)), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// Joins the stored form's SQL lines with a newline between each pair and none at the end: {"a",
// "b"} gives a, a newline, then b; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// Turns a missing stored form into an exception, so callers always get a reference; RequestFields
// keeps pointers into the form this returns.
const orvalis::StoredForm& Form(const char* server_class) {
  const orvalis::StoredForm* form = orvalis::FindStoredForm(server_class);
  if (!form) throw std::runtime_error(std::string("no stored form for ") + server_class);
  return *form;
}

// The whole server in this process, reaching the database as `db` says.
std::unique_ptr<testing_support::TestServer> StartServer(const DatabaseFile& db) {
  // The server listens on the loopback address and callers read its port from Port(); it stops
  // when the returned pointer is reset or goes out of scope.
  return std::make_unique<testing_support::TestServer>(
      testing_support::ServerConfig{db.attach, db.user, db.password, "127.0.0.1", {}});
}

}  // namespace

// Every value of a GetRecords result, touched as the client would use it.
int64_t TouchRows(const rapidjson::Value& result, Digest& d) {
  // Rows is an array of rows, each an array of values in the result's field order; every value
  // enters the digest, so two readers agree only when all values and their order match.
  const rapidjson::Value& rows = result["Data"]["Rows"];
  for (const rapidjson::Value& row : rows.GetArray()) {
    for (const rapidjson::Value& v : row.GetArray()) {
      if (v.IsString()) {
        d.Text(v.GetString(), v.GetStringLength());
      } else if (v.IsNull()) {
        d.Null();
      } else if (v.IsInt64()) {
        d.Integer(v.GetInt64());
      } else if (v.IsBool()) {
        // Booleans enter the digest as text: true as its 4 characters, false as its 5.
        d.Text(v.GetBool() ? "true" : "false", v.GetBool() ? 4 : 5);
      } else {
        // Any other number, such as a non-integral double, goes through std::to_string with six
        // decimals: 2.5 becomes "2.500000".
        std::string s = std::to_string(v.GetDouble());
        d.Text(s.data(), s.size());
      }
    }
  }
  // Returns the number of rows, not values: 3 rows of 43 fields return 3.
  return rows.Size();
}

namespace {

// The master search's parameters: every request, or those whose number matches a pattern.
std::vector<orvalis::Param> AllRequestsParams() {
  // The same four filters in two forms: here as text parameters for the client, below as typed
  // values (dates as fb::Date) for the direct programs. Both must stay in step, or the SameRows
  // check reports a mismatch between server and direct variants.
  return {orvalis::Param::Text("CONSULTA", "%"), orvalis::Param::Text("STATUS", "%"),
          orvalis::Param::Text("DATAINICIAL", "2000-01-01"),
          orvalis::Param::Text("DATAFINAL", "2100-12-31")};
}
std::map<std::string, fb::Value> AllRequestsValues() {
  return {{"CONSULTA", std::string("%")},
          {"STATUS", std::string("%")},
          {"DATAINICIAL", fb::Date{2000, 1, 1}},
          {"DATAFINAL", fb::Date{2100, 12, 31}}};
}
// Client parameters for a search by NUMERO pattern; CONSULTA and CNPJ go as JSON null, while the
// typed form below leaves them out.
std::vector<orvalis::Param> NumeroParams(const std::string& pattern) {
  return {orvalis::Param::Json("CONSULTA", "null"),
          orvalis::Param::Json("CNPJ", "null"),
          orvalis::Param::Text("NUMERO", pattern),
          orvalis::Param::Text("STATUS", "%"),
          orvalis::Param::Text("DATAINICIAL", "2000-01-01"),
          orvalis::Param::Text("DATAFINAL", "2100-12-31")};
}
std::map<std::string, fb::Value> NumeroValues(const std::string& pattern) {
  return {{"NUMERO", pattern},
          {"STATUS", std::string("%")},
          {"DATAINICIAL", fb::Date{2000, 1, 1}},
          {"DATAFINAL", fb::Date{2100, 12, 31}}};
}
// Login read parameters; ServerOpen and DirectOpen expect exactly one row back.
std::vector<orvalis::Param> LoginParams() {
  return {orvalis::Param::Text("USUARIO", "admin"), orvalis::Param::Text("SENHA", "admin")};
}

// Every reader of the same rows must have seen the same values.
class SameRows {
 public:
  // report receives the mismatch errors; what prefixes each message.
  SameRows(Report& r, std::string what) : report_(r), what_(std::move(what)) {}
  // The first variant seen becomes the reference: its name, row count and digest are kept, and
  // each later call is compared to them. With the reference at 5,000 rows, a variant that reads
  // 4,999 rows, or 5,000 rows with any other value, adds one error naming both variants.
  void See(const char* variant, int64_t rows, const Digest& d) {
    if (!first_) {
      // Only the pointer is kept, so variant must outlive the checker; every caller passes a
      // literal or a Variant key.
      first_ = variant;
      rows_ = rows;
      digest_ = d;
    } else if (rows != rows_ || !(d == digest_)) {
      report_.AddError(what_ + ": " + variant + " read " + std::to_string(rows) +
                       " rows and other values than " + first_ + " (" + std::to_string(rows_) +
                       " rows)");
    }
  }
  // Row count of the first reader, or 0 if none has been seen.
  int64_t Rows() const { return rows_; }

 private:
  Report& report_;
  std::string what_;
  const char* first_ = nullptr;
  int64_t rows_ = 0;
  Digest digest_;
};

// Records a Target whose value is the Report's ratio of variant a to variant b in workload.
// at_least true passes at or above limit, false at or below. With a at 12,000 rows/s and b at
// 10,000, the ratio 1.2 meets a 1.2 lower limit.
void AddRatioTarget(Report& r, const std::string& workload, const std::string& text,
                    const Variant& a, const Variant& b, double limit, bool at_least = true) {
  r.AddTarget(Target(workload, text, r.Ratio(workload, a.key, b.key), limit, at_least));
}

// ---- 1. and 2.: reads ----

// `ready`, when given, runs once the session is open and attached, before the clock starts.
double ServerRead(const DatabaseFile& db, int count, SameRows& check, const char* variant,
                  const std::function<void()>& ready = {}) {
  // A fresh in-process server for each call, so every run starts with a new server and session.
  auto server = StartServer(db);
  orvalis::Client c("127.0.0.1", server->Port());
  // Opens the session's module on the server before any timing.
  c.GetParams(kRequests, kRequestsProvider);  // the session's module
  if (ready) {
    // The module attaches at its first read.
    c.GetRecords(kRequests, kRequestsProvider, AllRequestsParams(), 1);
    // A call with Count 0 and the Reset option follows the one-row read and comes before ready
    // runs; the timed read below sends the full parameters again.
    c.GetRecords(kRequests, kRequestsProvider, {}, 0, {"Reset"});
    ready();
  }
  Digest d;
  int64_t rows = 0;
  // The clock covers only the read and the digesting of its rows.
  auto t0 = Clock::now();
  rapidjson::Document page = c.GetRecords(kRequests, kRequestsProvider, AllRequestsParams(), count);
  // Count -1 reads everything in one call and stops after the first page. A positive count pages
  // until a page comes back short: with count 1,000 and 2,500 rows, pages of 1,000, 1,000 and 500
  // are read. With exactly 2,000 rows, a third, empty page ends the loop.
  for (;;) {
    int64_t got = TouchRows(page, d);
    rows += got;
    if (count < 0 || got < count) break;
    // Later pages send no parameters and ask for the next count rows of the same read.
    page = c.GetRecords(kRequests, kRequestsProvider, {}, count);
  }
  double seconds = Since(t0);
  check.See(variant, rows, d);
  return static_cast<double>(rows) / seconds;
}

// Runs the stored form's own SQL straight on the engine, with the typed values of
// AllRequestsValues bound by position, so it selects the rows the server reads.
double DirectRead(const DatabaseFile& db, SameRows& check, const char* variant) {
  Attachment att(db.attach, db.user, db.password);
  Digest d;
  auto t0 = Clock::now();
  // The attachment is opened before the clock, so only the query is timed; ReadAll fetches every
  // row into the digest and returns the count.
  int64_t rows = ReadAll(att, Positional(Joined(Form(kRequests).SQL), AllRequestsValues()), d);
  double seconds = Since(t0);
  check.See(variant, rows, d);
  return static_cast<double>(rows) / seconds;
}

// First-row tries per run; each run reports their median.
constexpr int kFirstRowTries = 3;

// Ratio of a series' slowest run to its fastest: runs of 10, 11 and 13 give 1.3. A zero or
// negative minimum gives 0 instead of a division.
double Spread(const Series& s) { return s.Min() > 0 ? s.Max() / s.Min() : 0; }

// Seconds from a read's request to its first row, median of `tries`; a new session for each,
// the server's module and attachment open before the clock starts.
double ServerFirstRow(const DatabaseFile& db, int tries, SameRows& check, const char* variant) {
  // Started once; each try below opens its own streaming session on it.
  auto server = StartServer(db);
  // AllRequestsParams as JSON.
  const std::string params = Text(
      "{\"ProviderName\":\"%s\",\"Count\":-1,\"Params\":["
      "{\"Name\":\"CONSULTA\",\"Value\":\"%%\"},{\"Name\":\"STATUS\",\"Value\":\"%%\"},"
      "{\"Name\":\"DATAINICIAL\",\"Value\":\"2000-01-01\"},"
      "{\"Name\":\"DATAFINAL\",\"Value\":\"2100-12-31\"}]}",
      kRequestsProvider);
  std::vector<double> seconds;
  for (int i = 0; i < tries; ++i) {
    // A new session per try, so no try reuses another's cursor; AS_GetParams opens the module
    // outside the figure that is kept.
    StreamingSession session(server->Port());
    StreamedReply warm =
        session.Call(std::string(kRequests) + ".AS_GetParams",
                     "{\"ProviderName\":\"" + std::string(kRequestsProvider) + "\"}");
    if (!warm.error.empty()) throw std::runtime_error(warm.error);
    StreamedReply r = session.Call(std::string(kRequests) + ".AS_GetRecords", params, true);
    if (!r.error.empty()) throw std::runtime_error(r.error);
    // A non-negative first_row_seconds counts as one row and a negative one as none, so every
    // variant must agree both on whether a row came and on its digest.
    check.See(variant, r.first_row_seconds < 0 ? 0 : 1, r.digest);
    seconds.push_back(r.first_row_seconds);
    // The server lets the cut session go on a worker thread: not while the next one is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Median of the tries in seconds; WideRead multiplies it by 1000 for milliseconds.
  return Series{"", "", seconds}.Median();
}

double DirectFirstRow(const DatabaseFile& db, int tries, SameRows& check, const char* variant) {
  Attachment att(db.attach, db.user, db.password);
  // The query is built once and the attachment opened once; FirstRow times each try on them, and
  // the check reads a negative figure as no row.
  const PositionalQuery q = Positional(Joined(Form(kRequests).SQL), AllRequestsValues());
  std::vector<double> seconds;
  for (int i = 0; i < tries; ++i) {
    Digest d;
    seconds.push_back(FirstRow(att, q, d));
    check.See(variant, seconds.back() < 0 ? 0 : 1, d);
  }
  return Series{"", "", seconds}.Median();
}

// ---- 3.: change sets ----

// The request fields as the server's resolver sees them: those that locate a row (where-all)
// and those an insert writes, in the dataset's order.
struct RequestFields {
  // Pointers into the stored form's Fields, in its order: where holds the fields that locate a
  // row, insert holds those that are written.
  std::vector<const datasnap::ProviderField*> where, insert;
  RequestFields() {
    for (const datasnap::ProviderField& f : Form(kRequests).Fields) {
      // Fields with no column in the request table are left out of both lists; one field may be in
      // both.
      if (datasnap::ColumnOf(f, kRequestTable).empty()) continue;
      if (datasnap::LocatesRows(f)) where.push_back(&f);
      if (datasnap::Writable(f)) insert.push_back(&f);
    }
  }
};

// What each run changes: two fields of every row it modifies.
struct Change {
  // The tag makes the OBS text unique to each run and variant, which CheckAndRestore counts on.
  // payment is picked by the parity of the tag's last character, so the tag must not be empty. In
  // "1-3" the last character '3' has an odd code and gives "PIX"; in "1-2", '2' gives the other
  // text.
  std::string obs, payment;
  explicit Change(const std::string& tag)
      : obs("Conferido em lote " + tag + "; laudo reemitido com a nova forma de pagamento."),
        payment(tag.back() % 2 ? "PIX" : "Boleto 28/56 dias") {}
};

// Writes an fb::Value as JSON according to the variant alternative it holds; each case number is
// the position of the type its std::get reads. Integers go out as numbers, and decimals, dates and
// timestamps as their formatted text. Every other alternative, null included, goes out as null.
void WriteValue(JsonWriter& w, const fb::Value& v) {
  switch (v.index()) {
    case 1:
      w.Int64(std::get<int64_t>(v));
      return;
    case 4: {
      const std::string& s = std::get<std::string>(v);
      w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
      return;
    }
    case 5:
      w.String(fb::FormatDecimal(std::get<fb::Decimal>(v)).c_str());
      return;
    case 6:
      w.String(fb::FormatDate(std::get<fb::Date>(v)).c_str());
      return;
    case 8:
      w.String(fb::FormatTimestamp(std::get<fb::Timestamp>(v)).c_str());
      return;
    default:
      w.Null();
  }
}

// New rows for a run: generated requests numbered after the stored ones.
std::vector<std::vector<fb::Value>> NewRequests(const Setup& s, int64_t count, uint64_t variant) {
  // Generates count rows numbered after the stored ones: with 50,000 stored rows and count 3, the
  // numbers are 50,001 to 50,003. variant is a hash of the run's tag, so each run's rows differ.
  // CheckAndRestore deletes by the same rule, numbers above options.rows.
  fixtures::Generator gen;
  std::vector<std::vector<fb::Value>> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i)
    rows.push_back(gen.Request(s.options.rows + 1 + i, s.options.clients, variant));
  return rows;
}

// Position of a column in the generator's row layout, so a writable field can take its value from
// a generated row; a name the generator lacks throws.
size_t GeneratedIndex(const std::string& column) {
  const auto& cols = fixtures::GeneratedRequestColumns();
  auto it = std::find(cols.begin(), cols.end(), column);
  if (it == cols.end()) throw std::runtime_error("the generator has no column " + column);
  return static_cast<size_t>(it - cols.begin());
}

// Rows per second of one run's modify change set and of its insert change set.
struct ApplyRates {
  double modify = 0, insert = 0;
};

// After a run: every modified row carries the run's text, and the inserted rows go again.
void CheckAndRestore(const Setup& s, const DatabaseFile& db, const Change& change, int64_t expected,
                     Report& report, const char* variant) {
  // Modified rows are counted by the run's unique OBS text, and generated rows are removed by
  // their numbers above options.rows; the count RunStatement returns is taken as the number
  // inserted. Both must equal expected, or one error names the variant.
  int64_t changed =
      QueryNumber(db, "select count(*) from solicitacao_ensaio where obs = '" + change.obs + "'");
  int64_t inserted = RunStatement(
      db, "delete from solicitacao_ensaio where codigo > " + std::to_string(s.options.rows));
  // A full read collects the deleted rows now, not in the next variant's timed change set.
  QueryNumber(db, "select count(*) from solicitacao_ensaio");
  if (changed != expected || inserted != expected)
    report.AddError(std::string("apply: ") + variant + " changed " + std::to_string(changed) +
                    " and inserted " + std::to_string(inserted) + " rows, not " +
                    std::to_string(expected));
}

// Each variant changes rows of its own (those whose number has its tens digit), so that no
// variant works through the record versions another left behind.
// `audit` false: as a server over a database without the audit table.
ApplyRates ServerApply(const Setup& s, const DatabaseFile& db, int rows_digit,
                       const std::string& tag, Report& report, const char* variant,
                       bool audit = true) {
  // Sets up the change text, the field lists and a fresh in-process server for this run; with
  // audit false, auditing is switched off before the client connects.
  const Change change(tag);
  RequestFields fields;
  auto server = StartServer(db);
  if (!audit) datasnap::SetAuditing(datasnap::Auditing::Off);
  orvalis::Client c("127.0.0.1", server->Port());

  // The rows as the client read them, the change set made from them.
  rapidjson::Document read =
      c.GetRecords(kRequests, kRequestsProvider,
                   NumeroParams(fixtures::NumeroPatternTenth(rows_digit)), -1, {"MetaData"});
  // MetaData was requested, so the field names come with the rows; rows[i][f] is matched to
  // meta[f] by position.
  const rapidjson::Value& meta = read["Data"]["Metadata"]["Fields"];
  const rapidjson::Value& rows = read["Data"]["Rows"];
  // At most apply_rows rows. If the pattern finds fewer, n shrinks, and both change sets and the
  // check use that smaller count.
  const int64_t n = std::min<int64_t>(s.options.apply_rows, rows.Size());
  // Modify change set: each row's Old object repeats every value as read, which the where-all
  // lookup matches against; New carries only the two changed fields.
  rapidjson::StringBuffer modify;
  {
    JsonWriter w(modify);
    w.StartObject();
    w.Key("Rows");
    w.StartArray();
    for (rapidjson::SizeType i = 0; i < n; ++i) {
      w.StartObject();
      w.Key("Kind");
      w.String("modify");
      w.Key("Old");
      w.StartObject();
      for (rapidjson::SizeType f = 0; f < meta.Size(); ++f) {
        w.Key(meta[f]["Name"].GetString());
        // Accept copies the read value with its JSON type, so Old holds exactly what the server
        // sent.
        rows[i][f].Accept(w);
      }
      w.EndObject();
      w.Key("New");
      w.StartObject();
      w.Key("OBS");
      w.String(change.obs.c_str());
      w.Key("FORMA_PAGAMENTO");
      w.String(change.payment.c_str());
      w.EndObject();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  // Insert change set: n generated rows, each giving only the insert fields, in their order.
  rapidjson::StringBuffer insert;
  {
    JsonWriter w(insert);
    w.StartObject();
    w.Key("Rows");
    w.StartArray();
    for (const auto& row : NewRequests(s, n, std::hash<std::string>{}(tag))) {
      w.StartObject();
      w.Key("Kind");
      w.String("insert");
      w.Key("New");
      w.StartObject();
      for (const datasnap::ProviderField* f : fields.insert) {
        // GeneratedIndex is looked up per field and per row; it throws if a writable field has no
        // generated column.
        const fb::Value& v = row[GeneratedIndex(f->name)];
        if (fb::IsNull(v)) continue;  // a field the client left unset
        w.Key(f->name.c_str());
        WriteValue(w, v);
      }
      w.EndObject();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }

  ApplyRates rates;
  // Times one ApplyUpdatesJson call whose last argument, 0, is the MaxErrors named in the workload
  // titles. An error count above zero adds one error quoting the first row's message, and the rate
  // over n rows is still returned.
  auto apply = [&](const rapidjson::StringBuffer& delta, const char* what) {
    auto t0 = Clock::now();
    rapidjson::Document result =
        c.ApplyUpdatesJson(kRequests, kRequestsProvider, {delta.GetString(), delta.GetSize()}, 0);
    double seconds = Since(t0);
    if (result["ErrorCount"].GetInt() != 0)
      report.AddError(std::string("apply: ") + variant + " " + what + ": " +
                      std::to_string(result["ErrorCount"].GetInt()) +
                      " errors, the first: " + result["Errors"]["Rows"][0]["Message"].GetString());
    return static_cast<double>(n) / seconds;
  };
  // Modify runs first; the inserts follow on the same session.
  rates.modify = apply(modify, "modify");
  rates.insert = apply(insert, "insert");
  // The server is stopped before CheckAndRestore queries and deletes through its own connection.
  server.reset();
  CheckAndRestore(s, db, change, n, report, variant);
  return rates;
}

ApplyRates DirectApply(const Setup& s, const DatabaseFile& db, int rows_digit,
                       const std::string& tag, Report& report, const char* variant) {
  const Change change(tag);
  RequestFields fields;
  // Quoted table name for the statements built below.
  const std::string table = datasnap::QuoteName(kRequestTable);
  Attachment att(db.attach, db.user, db.password);

  // The rows as this program read them: the fetched messages themselves.
  std::vector<std::unique_ptr<Message>> old_rows;
  std::vector<size_t> where_column;  // result column of each where field
  {
    PositionalQuery q = Positional(Joined(Form(kRequests).SQL),
                                   NumeroValues(fixtures::NumeroPatternTenth(rows_digit)));
    // A read transaction of its own, committed before any timed write.
    auto* t = att.Start();
    Prepared select(att, t, q.sql);
    // Result column names; each where field must appear among them, or the run throws.
    std::vector<std::string> aliases = Aliases(select.OutputMeta());
    for (const datasnap::ProviderField* f : fields.where) {
      auto it = std::find(aliases.begin(), aliases.end(), f->name);
      if (it == aliases.end()) throw std::runtime_error("no result column " + f->name);
      where_column.push_back(static_cast<size_t>(it - aliases.begin()));
    }
    auto input = ValueMessage(q.values, select.Input().Meta());
    // Copies each fetched message until apply_rows are kept; later rows are fetched and ignored.
    select.Each(t, *input, [&](const Message& m) {
      if (static_cast<int64_t>(old_rows.size()) >= s.options.apply_rows) return;
      old_rows.push_back(std::make_unique<Message>(select.OutputMeta()));
      old_rows.back()->Assign(m);
    });
    att.Commit(t);
  }
  // n may be below apply_rows when the pattern matches fewer rows; the inserts generate the same
  // number.
  const int64_t n = static_cast<int64_t>(old_rows.size());
  auto new_rows = NewRequests(s, n, std::hash<std::string>{}(tag));
  ApplyRates rates;

  // The same statements the server's resolver makes: one per shape, prepared once.
  {
    // The clock takes in the transaction start, each statement's prepare and the commit.
    auto t0 = Clock::now();
    auto* t = att.Start();
    std::map<uint64_t, std::unique_ptr<Prepared>> shapes;
    for (const auto& row : old_rows) {
      // One bit per where field, set when this row's value is null. A null can't be matched with
      // =, so each null pattern needs its own statement. With where fields A, B and C and only B
      // null, nulls is 2 and the statement ends: where A = ? and B is null and C = ?. The uint64_t
      // holds up to 64 where fields.
      uint64_t nulls = 0;
      for (size_t k = 0; k < fields.where.size(); ++k)
        if (row->IsNull(where_column[k])) nulls |= uint64_t{1} << k;
      // Statements are cached by that pattern and prepared on first use.
      std::unique_ptr<Prepared>& stmt = shapes[nulls];
      if (!stmt) {
        std::string where;
        for (size_t k = 0; k < fields.where.size(); ++k) {
          where += (where.empty() ? "" : " and ") +
                   datasnap::ColumnOf(*fields.where[k], kRequestTable) +
                   (nulls >> k & 1 ? " is null" : " = ?");
        }
        stmt = std::make_unique<Prepared>(
            att, t, "update " + table + " set \"OBS\" = ?, \"FORMA_PAGAMENTO\" = ? where " + where);
      }
      Message& in = stmt->Input();
      in.Set(0, change.obs);
      in.Set(1, change.payment);
      // Slots 0 and 1 take the new values; the non-null where values follow in field order,
      // matching the ? marks.
      size_t slot = 2;
      for (size_t k = 0; k < fields.where.size(); ++k)
        if (!(nulls >> k & 1)) in.CopyFrom(slot++, *row, where_column[k]);
      // Exactly one row must be updated; any other count adds an error.
      if (stmt->Execute(t) != 1)
        report.AddError(std::string("apply: ") + variant + ": a row was not found");
    }
    // The prepared statements are released before the commit.
    shapes.clear();
    att.Commit(t);
    rates.modify = static_cast<double>(n) / Since(t0);
  }
  {
    auto t0 = Clock::now();
    auto* t = att.Start();
    std::map<uint64_t, std::unique_ptr<Prepared>> shapes;
    // source[k] is the generated column for insert field k.
    std::vector<size_t> source;
    for (const datasnap::ProviderField* f : fields.insert)
      source.push_back(GeneratedIndex(f->name));
    for (const auto& row : new_rows) {
      // One bit per insert field whose value is non-null, and only those columns are listed, as in
      // the server's change set, which omits null fields. A row with fields 0 and 2 set has set 5
      // and inserts two columns.
      uint64_t set = 0;
      for (size_t k = 0; k < source.size(); ++k)
        if (!fb::IsNull(row[source[k]])) set |= uint64_t{1} << k;
      std::unique_ptr<Prepared>& stmt = shapes[set];
      if (!stmt) {
        std::string columns, marks;
        for (size_t k = 0; k < source.size(); ++k) {
          if (!(set >> k & 1)) continue;
          columns +=
              (columns.empty() ? "" : ", ") + datasnap::ColumnOf(*fields.insert[k], kRequestTable);
          marks += marks.empty() ? "?" : ", ?";
        }
        stmt = std::make_unique<Prepared>(
            att, t, "insert into " + table + " (" + columns + ") values (" + marks + ")");
      }
      Message& in = stmt->Input();
      size_t slot = 0;
      for (size_t k = 0; k < source.size(); ++k)
        if (set >> k & 1) in.Set(slot++, row[source[k]]);
      // The affected count isn't checked here; CheckAndRestore compares the deleted count with n.
      stmt->Execute(t);
    }
    shapes.clear();
    att.Commit(t);
    rates.insert = static_cast<double>(n) / Since(t0);
  }
  CheckAndRestore(s, db, change, n, report, variant);
  return rates;
}

// ---- 4.: session open ----

double Median(std::vector<double> v) {
  // Sorts a copy; an even count averages the middle two: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
  // Empty gives 0.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank by rounding p across indices 0 to n-1: for 200 values and p 0.99, 0.99 × 199 +
  // 0.5 = 197.51, which truncates to index 197. The min below keeps a p above 1 inside the vector.
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Milliseconds from a new connection to its first login read, median of `opens`.
double ServerOpen(const DatabaseFile& db, int opens, Report& report, const char* variant) {
  // One server for all opens; each open times the client's construction and its first login read
  // together.
  auto server = StartServer(db);
  std::vector<double> ms;
  for (int i = 0; i < opens; ++i) {
    std::unique_ptr<orvalis::Client> c;
    auto t0 = Clock::now();
    c = std::make_unique<orvalis::Client>("127.0.0.1", server->Port());
    rapidjson::Document result = c->GetRecords(kLogin, kLoginProvider, LoginParams());
    Digest d;
    int64_t rows = TouchRows(result, d);
    // Milliseconds; the 20 ms pause below falls outside the clock.
    ms.push_back(Since(t0) * 1000);
    if (rows != 1) report.AddError(std::string("session open: ") + variant + " read no user");
    c.reset();
    // The server lets the session go on a worker thread: not while the next one is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Median(ms);
}

double DirectOpen(const DatabaseFile& db, int opens, Report& report, const char* variant) {
  // The query is built once, outside the loop; each open times a new attachment plus the login
  // read, so the attachment's cost is inside the figure.
  PositionalQuery q = Positional(Joined(Form(kLogin).SQL), {{"USUARIO", std::string("admin")},
                                                            {"SENHA", std::string("admin")}});
  std::vector<double> ms;
  for (int i = 0; i < opens; ++i) {
    auto t0 = Clock::now();
    auto att = std::make_unique<Attachment>(db.attach, db.user, db.password);
    Digest d;
    int64_t rows = ReadAll(*att, q, d);
    ms.push_back(Since(t0) * 1000);
    if (rows != 1) report.AddError(std::string("session open: ") + variant + " read no user");
    att.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Median(ms);
}

// ---- 5.: concurrency ----

double ProcessCpuSeconds() {
  // CPU time of the whole process, user plus system, with seconds and microseconds summed apart: 1
  // s 600,000 µs of user time and 0 s 500,000 µs of system time give 2.1.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// How many cores this process can have at the moment: the same fixed work on one thread, then
// on two at once. Other programs on the machine take their share; the concurrency figures can
// only be read against it.
double ParallelCapacity() {
  // volatile keeps the compiler from folding the loop, so each call does the same fixed work.
  auto spin = [] {
    volatile uint64_t x = 0;
    for (uint64_t i = 0; i < 150000000; ++i) x = x + i;
  };
  auto t0 = Clock::now();
  spin();
  double one = Since(t0);
  t0 = Clock::now();
  std::thread a(spin), b(spin);
  a.join();
  b.join();
  // One thread's time doubled, over the time both threads took together: 1 s alone and 1 s for
  // both gives 2.0 cores; 2 s for both gives 1.0.
  return 2 * one / Since(t0);
}

}  // namespace

// Opens sessions client threads against the server on port; each does searches searches of a
// random block, and the function returns their combined latencies, errors, rows and rates. Every
// thread connects and opens the module before counting down ready, so connecting stays outside the
// clock. The main thread waits on ready, starts the wall and CPU clocks, then releases all threads
// at once through go.
SessionsResult RunSessions(uint16_t port, int sessions, int searches, int64_t requests) {
  SessionsResult result;
  std::mutex mutex;
  std::latch ready(sessions);
  std::latch go(1);
  const int64_t blocks = fixtures::Blocks50(requests);
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i) {
    threads.emplace_back([&, i] {
      std::vector<double> latencies;
      int errors = 0;
      int64_t rows = 0;
      std::string first_error;
      std::unique_ptr<orvalis::Client> c;
      try {
        c = std::make_unique<orvalis::Client>("127.0.0.1", port);
        c->GetParams(kRequests, kRequestsProvider);
      } catch (const std::exception& e) {
        // A session that fails to connect counts all its searches as errors and skips the loop,
        // but it still counts down ready, so the main thread doesn't wait forever on it.
        errors = searches;
        first_error = e.what();
        c.reset();
      }
      ready.count_down();
      go.wait();
      // A distinct seed per thread and a fixed step make each thread's sequence of searches the
      // same from run to run.
      uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
      for (int k = 0; c && k < searches; ++k) {
        // A linear congruential step: the bits above 33 pick a block among blocks, and bit 13
        // picks 2024 or 2023.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        std::string pattern = fixtures::NumeroPattern50(
            static_cast<int64_t>((seed >> 33) % static_cast<uint64_t>(blocks)),
            (seed >> 13) & 1 ? 2024 : 2023);
        auto t0 = Clock::now();
        try {
          rapidjson::Document page =
              c->GetRecords(kRequests, kRequestsProvider, NumeroParams(pattern), -1);
          Digest d;
          rows += TouchRows(page, d);
          // Only searches that succeed add a latency, so throughput counts successful searches
          // alone.
          latencies.push_back(Since(t0) * 1000);
        } catch (const std::exception& e) {
          if (!errors++) first_error = e.what();
        }
      }
      // Each thread merges its results once, under the mutex; first_error keeps the first
      // non-empty message merged.
      std::lock_guard lock(mutex);
      result.latencies_ms.insert(result.latencies_ms.end(), latencies.begin(), latencies.end());
      result.errors += errors;
      result.rows += rows;
      if (result.first_error.empty()) result.first_error = first_error;
    });
  }
  // The clocks start only after every session is connected.
  ready.wait();
  auto t0 = Clock::now();
  double cpu0 = ProcessCpuSeconds();
  go.count_down();
  for (auto& t : threads) t.join();
  double seconds = Since(t0);
  result.throughput = static_cast<double>(result.latencies_ms.size()) / seconds;
  // CPU seconds per wall second for the whole process; the server that StartServer starts runs in
  // this process too, so the figure covers server and client threads.
  result.cores_used = (ProcessCpuSeconds() - cpu0) / seconds;
  return result;
}

void WideRead(const Setup& s, Report& report) {
  Workload w{"wide_read", "1. Wide read: every request with its client (43 fields), Count -1",
             "rows/s"};
  w.baselines = {kDirectTwoTier.key, kDirectInProcess.key};
  SameRows check(report, "wide read");
  Series& se = w.Add(kServerEmbedded.key, kServerEmbedded.label);
  Series& sf = w.Add(kServerFirebird.key, kServerFirebird.label);
  Series& dt = w.Add(kDirectTwoTier.key, kDirectTwoTier.label);
  Series& di = w.Add(kDirectInProcess.key, kDirectInProcess.label);
  // What a person waits for: the first row, read as it arrives.
  Workload f{"wide_read_first_row",
             "1b. Wide read: time to the first row (median of " + std::to_string(kFirstRowTries) +
                 " per run)",
             "ms"};
  f.baselines = w.baselines;
  SameRows first_check(report, "wide read, first row");
  Series& fe = f.Add(kServerEmbedded.key, kServerEmbedded.label);
  Series& ff = f.Add(kServerFirebird.key, kServerFirebird.label);
  Series& ft = f.Add(kDirectTwoTier.key, kDirectTwoTier.label);
  Series& fi = f.Add(kDirectInProcess.key, kDirectInProcess.label);
  // Each run measures all four variants in a fixed order; SameRows takes the embedded server's
  // first read as the reference for every later read.
  for (int run = 0; run < s.options.runs; ++run) {
    se.runs.push_back(ServerRead(s.embedded, -1, check, kServerEmbedded.key));
    sf.runs.push_back(ServerRead(s.server, -1, check, kServerFirebird.key));
    dt.runs.push_back(DirectRead(s.server, check, kDirectTwoTier.key));
    di.runs.push_back(DirectRead(s.embedded, check, kDirectInProcess.key));
    // The first-row helpers return seconds; they are stored as milliseconds to match f's unit.
    fe.runs.push_back(1000 *
                      ServerFirstRow(s.embedded, kFirstRowTries, first_check, kServerEmbedded.key));
    ff.runs.push_back(1000 *
                      ServerFirstRow(s.server, kFirstRowTries, first_check, kServerFirebird.key));
    ft.runs.push_back(1000 *
                      DirectFirstRow(s.server, kFirstRowTries, first_check, kDirectTwoTier.key));
    fi.runs.push_back(
        1000 * DirectFirstRow(s.embedded, kFirstRowTries, first_check, kDirectInProcess.key));
  }
  // Rows as the first reader counted them.
  w.facts.push_back({"rows", std::to_string(check.Rows())});
  report.PrintWorkload(report.Add(w));
  report.PrintWorkload(report.Add(f));
  // The throughput targets are lower limits; the first-row targets below pass at or under their
  // limit, since less time is better.
  AddRatioTarget(report, w.key, "wide read: server (embedded) >= 1.2x direct two-tier",
                 kServerEmbedded, kDirectTwoTier, 1.2);
  AddRatioTarget(report, w.key, "wide read: server (embedded) >= 0.85x direct in-process",
                 kServerEmbedded, kDirectInProcess, 0.85);
  AddRatioTarget(report, w.key, "wide read: server (via Firebird server) >= 1.0x direct two-tier",
                 kServerFirebird, kDirectTwoTier, 1.0);
  // A server whose runs swing more than the direct programs' has a cost of its own that comes
  // and goes.
  const double direct_spread = std::max(Spread(dt), Spread(di));
  // The value is the server's spread over the wider direct spread: direct 1.1 and server 1.3 give
  // 1.18, under the 1.3 limit. A zero direct spread makes the value 0.
  for (const Series* server : {&se, &sf}) {
    report.AddTarget(Target(
        w.key,
        "wide read: spread (max/min) of " + server->label + " <= 1.3x the wider direct program's",
        direct_spread > 0 ? Spread(*server) / direct_spread : 0, 1.3, false));
  }
  AddRatioTarget(report, f.key, "first row: server (embedded) <= 1.1x direct two-tier",
                 kServerEmbedded, kDirectTwoTier, 1.1, false);
  AddRatioTarget(report, f.key, "first row: server (via Firebird server) <= 1.1x direct two-tier",
                 kServerFirebird, kDirectTwoTier, 1.1, false);
}

void PagedRead(const Setup& s, Report& report) {
  Workload w{"paged_read", "2. Paged read: the same rows, Count 1,000 per request", "rows/s"};
  w.baselines = {kDirectTwoTier.key, kDirectInProcess.key};
  SameRows check(report, "paged read");
  Series& se = w.Add(kServerEmbedded.key, kServerEmbedded.label);
  Series& sf = w.Add(kServerFirebird.key, kServerFirebird.label);
  // Only the server variants run with pages of 1,000.
  for (int run = 0; run < s.options.runs; ++run) {
    se.runs.push_back(ServerRead(s.embedded, 1000, check, kServerEmbedded.key));
    sf.runs.push_back(ServerRead(s.server, 1000, check, kServerFirebird.key));
  }
  // The direct programs read a cursor to its end either way: their figures are those of 1.
  if (Workload* wide = report.Find("wide_read")) {
    // Copies the wide read's direct series into this workload, relabelled; if WideRead hasn't run,
    // this workload has only the server series.
    for (const Variant& v : {kDirectTwoTier, kDirectInProcess})
      if (const Series* d = wide->Find(v.key))
        w.series.push_back({d->variant, std::string(d->label) + " (as in 1.)", d->runs});
  }
  w.facts.push_back({"rows", std::to_string(check.Rows())});
  report.PrintWorkload(report.Add(w));
  // A page boundary should cost nothing noticeable.
  if (Workload* wide = report.Find("wide_read")) {
    // Median paged rate over median wide rate: 9,600 against 10,000 rows/s gives 0.96, above the
    // 0.95 limit; a zero wide median gives 0.
    const Series* paged = w.Find(kServerEmbedded.key);
    const Series* whole = wide->Find(kServerEmbedded.key);
    report.AddTarget(Target(w.key, "paged read: server (embedded) >= 0.95x its wide read",
                            whole->Median() > 0 ? paged->Median() / whole->Median() : 0, 0.95));
  }
}

void Apply(const Setup& s, Report& report) {
  Workload m{"apply_modify",
             "3a. Apply: change sets of modified rows (where-all over 30 columns), MaxErrors 0, "
             "no audit table",
             "rows/s"};
  Workload i{"apply_insert", "3b. Apply: change sets of inserted rows, MaxErrors 0, no audit table",
             "rows/s"};
  // Both workloads get the same four series in the same order, and record below writes by index,
  // so indices 0 to 3 must follow this order.
  for (Workload* w : {&m, &i}) {
    w->baselines = {kDirectTwoTier.key, kDirectInProcess.key};
    for (const Variant& v : {kServerEmbedded, kServerFirebird, kDirectTwoTier, kDirectInProcess})
      w->Add(v.key, v.label);
  }
  for (int run = 0; run < s.options.runs; ++run) {
    auto record = [&](size_t index, ApplyRates r) {
      m.series[index].runs.push_back(r.modify);
      i.series[index].runs.push_back(r.insert);
    };
    // Run number plus variant number, such as "2-3", makes each variant's OBS text unique to the
    // run.
    std::string tag = std::to_string(run + 1) + "-";
    std::function<void()> variants[] = {
        // The direct programs write no audit rows: nor does the server here (3c. and 3d. measure
        // what the audit trail adds).
        [&] {
          // Each variant gets its own tens digit, 1 to 4, and so its own rows.
          record(0, ServerApply(s, s.embedded, 1, tag + "1", report, kServerEmbedded.key, false));
        },
        [&] {
          record(1, ServerApply(s, s.server, 2, tag + "2", report, kServerFirebird.key, false));
        },
        [&] { record(2, DirectApply(s, s.server, 3, tag + "3", report, kDirectTwoTier.key)); },
        [&] { record(3, DirectApply(s, s.embedded, 4, tag + "4", report, kDirectInProcess.key)); },
    };
    // Every other run in the opposite order: no variant always comes first or last.
    if (run % 2) std::reverse(std::begin(variants), std::end(variants));
    // Runs the four variants one after another, never at once.
    for (auto& v : variants) v();
  }
  // The reported change-set size assumes a tens-digit pattern matches a tenth of the stored rows:
  // 50,000 rows with apply_rows 1,000 give 1,000, and 5,000 rows give 500.
  std::string rows = std::to_string(std::min<int64_t>(s.options.apply_rows, s.options.rows / 10));
  m.facts.push_back({"rows_per_change_set", rows});
  i.facts.push_back({"rows_per_change_set", rows});
  report.PrintWorkload(report.Add(m));
  report.PrintWorkload(report.Add(i));
  // The same three targets for both workloads, all lower limits on throughput ratios.
  for (const char* key : {"apply_modify", "apply_insert"}) {
    std::string what = std::string(key) == "apply_modify" ? "apply (modify)" : "apply (insert)";
    AddRatioTarget(report, key, what + ": server (embedded) >= 4x direct two-tier", kServerEmbedded,
                   kDirectTwoTier, 4.0);
    AddRatioTarget(report, key, what + ": server (embedded) >= 0.85x direct in-process",
                   kServerEmbedded, kDirectInProcess, 0.85);
    AddRatioTarget(report, key, what + ": server (via Firebird server) >= 0.9x direct two-tier",
                   kServerFirebird, kDirectTwoTier, 0.9);
  }
}

void ApplyAudit(const Setup& s, Report& report) {
  Workload m{"apply_audit_modify",
             "3c. Apply with the audit trail: modified rows, server (embedded), MaxErrors 0",
             "rows/s"};
  Workload i{"apply_audit_insert",
             "3d. Apply with the audit trail: inserted rows, server (embedded), MaxErrors 0",
             "rows/s"};
  for (Workload* w : {&m, &i}) {
    // Both variants run on the embedded server with the same tens digit, 5; the tag tells their
    // OBS texts apart, so each check counts only its own variant's rows.
    w->baselines = {"without_audit"};
    w->Add("with_audit", "audit table present");
    w->Add("without_audit", "no audit table");
  }
  for (int run = 0; run < s.options.runs; ++run) {
    auto record = [&](size_t index, ApplyRates r) {
      m.series[index].runs.push_back(r.modify);
      i.series[index].runs.push_back(r.insert);
    };
    const std::string tag = "audit" + std::to_string(run + 1) + "-";
    std::function<void()> variants[] = {
        [&] { record(0, ServerApply(s, s.embedded, 5, tag + "1", report, "with_audit")); },
        [&] {
          record(1, ServerApply(s, s.embedded, 5, tag + "2", report, "without_audit", false));
        },
    };
    // Odd runs reverse the order, so neither variant always works on rows the other has just
    // changed.
    if (run % 2) std::reverse(std::begin(variants), std::end(variants));
    for (auto& v : variants) v();
  }
  report.PrintWorkload(report.Add(m));
  report.PrintWorkload(report.Add(i));
  // Ratio of the two rates: 7,000 rows/s with the audit table against 10,000 without gives 0.7,
  // which just meets the limit.
  for (Workload* w : {&m, &i})
    report.AddTarget(Target(w->key, w->key + ": with the audit table >= 0.7x without",
                            report.Ratio(w->key, "with_audit", "without_audit"), 0.7, true));
}

void SessionOpen(const Setup& s, Report& report) {
  Workload w{"session_open",
             "4. Session open: a new connection and its first login read (median of " +
                 std::to_string(s.options.session_opens) + " per run)",
             "ms"};
  w.baselines = {kDirectTwoTier.key, kDirectInProcess.key};
  Series& se = w.Add(kServerEmbedded.key, kServerEmbedded.label);
  Series& sf = w.Add(kServerFirebird.key, kServerFirebird.label);
  Series& dt = w.Add(kDirectTwoTier.key, kDirectTwoTier.label);
  Series& di = w.Add(kDirectInProcess.key, kDirectInProcess.label);
  for (int run = 0; run < s.options.runs; ++run) {
    // Each call opens session_opens sessions and returns their median in milliseconds.
    se.runs.push_back(ServerOpen(s.embedded, s.options.session_opens, report, kServerEmbedded.key));
    sf.runs.push_back(ServerOpen(s.server, s.options.session_opens, report, kServerFirebird.key));
    dt.runs.push_back(DirectOpen(s.server, s.options.session_opens, report, kDirectTwoTier.key));
    di.runs.push_back(
        DirectOpen(s.embedded, s.options.session_opens, report, kDirectInProcess.key));
  }
  report.PrintWorkload(report.Add(w));
  // Less time is better here, so these targets are upper limits.
  AddRatioTarget(report, w.key, "session open: server (embedded) <= 1.5x direct two-tier",
                 kServerEmbedded, kDirectTwoTier, 1.5, false);
  AddRatioTarget(report, w.key,
                 "session open: server (via Firebird server) <= 1.5x direct two-tier",
                 kServerFirebird, kDirectTwoTier, 1.5, false);
}

void Concurrency(const Setup& s, Report& report) {
  const Options& o = s.options;
  Workload w{"concurrency",
             "5. Concurrency: searches of ~50 rows in " + std::to_string(o.concurrency_rows) +
                 " requests, " + std::to_string(o.searches) +
                 " per session, server on the embedded engine",
             "searches/s"};
  // Latency series: median and 99th percentile of all searches, for the many-session run and for
  // the one-session run.
  Workload l{"concurrency_latency", "5. Concurrency: latency of one search", "ms"};
  std::string many = std::to_string(o.sessions) + " sessions";
  w.baselines = {"one_session"};
  Series& tm = w.Add("many_sessions", many + " at once");
  Series& t1 = w.Add("one_session", "1 session");
  Series& lm = l.Add("many_median", many + ", median");
  Series& lp = l.Add("many_p99", many + ", p99");
  Series& l1 = l.Add("one_median", "1 session, median");
  Series& l1p = l.Add("one_p99", "1 session, p99");
  int errors = 0;
  int64_t searches = 0, rows = 0;
  std::string first_error;
  // Measured once, before the runs, while no server runs in this process.
  double capacity = ParallelCapacity();
  double cores_many = 0, cores_one = 0;
  for (int run = 0; run < o.concurrency_runs; ++run) {
    // A fresh server per run; the many-session run goes first, then a single session on the same
    // server.
    auto server = StartServer(s.concurrency);
    SessionsResult a = RunSessions(server->Port(), o.sessions, o.searches, o.concurrency_rows);
    SessionsResult b = RunSessions(server->Port(), 1, o.searches, o.concurrency_rows);
    tm.runs.push_back(a.throughput);
    t1.runs.push_back(b.throughput);
    lm.runs.push_back(Median(a.latencies_ms));
    lp.runs.push_back(Percentile(a.latencies_ms, 0.99));
    l1.runs.push_back(Median(b.latencies_ms));
    l1p.runs.push_back(Percentile(b.latencies_ms, 0.99));
    // The core figures are overwritten each run, so the facts show the last run's.
    cores_many = a.cores_used;
    cores_one = b.cores_used;
    errors += a.errors + b.errors;
    searches += static_cast<int64_t>(a.latencies_ms.size() + b.latencies_ms.size());
    rows += a.rows + b.rows;
    // Keeps the earliest run's first message, and within a run the many-session one before the
    // one-session one.
    if (first_error.empty()) first_error = !a.first_error.empty() ? a.first_error : b.first_error;
  }
  w.facts.push_back({"table_rows", std::to_string(o.concurrency_rows)});
  w.facts.push_back({"searches", std::to_string(searches)});
  w.facts.push_back(
      {"rows_per_search", Text("%.1f", searches ? double(rows) / double(searches) : 0.0)});
  w.facts.push_back({"errors", std::to_string(errors)});
  w.facts.push_back({"cores_available", Text("%.2f", capacity)});
  w.facts.push_back(
      {"cores_used_" + std::to_string(o.sessions) + "_sessions", Text("%.2f", cores_many)});
  w.facts.push_back({"cores_used_1_session", Text("%.2f", cores_one)});
  if (!first_error.empty()) report.AddError("concurrency: " + first_error);
  report.PrintWorkload(report.Add(w));
  report.PrintWorkload(report.Add(l));
  // The value is the error count; with limit 0 and at_least false, it passes only when there are
  // none.
  Target e{w.key, "concurrency: errors == 0", static_cast<double>(errors), 0, false};
  report.AddTarget(e);
  // Throughput ratio of many sessions to one, with the measured free cores in the text to read it
  // against: 3,000 against 1,500 searches/s gives 2.0.
  Target t{
      w.key,
      "concurrency: " + many + " >= 1.5x one session (" + Text("%.2f", capacity) + " cores free)",
      report.Ratio(w.key, "many_sessions", "one_session"), 1.5};
  report.AddTarget(t);
}

void Memory(const Setup& s, Report& report) {
  const Options& o = s.options;
  Workload w{"memory", "6. Memory of the server process (embedded engine)", "MiB"};
  Series& raise =
      w.Add("big_read_peak_raise", "peak raise, " + std::to_string(o.memory_rows) + "-row read");
  Series& direct_raise = w.Add("big_read_peak_raise_direct", "peak raise, same read, direct");
  Series& per_session = w.Add("per_session", "per idle session");
  Series& per_attachment = w.Add("per_attachment", "per bare attachment");
  Series& beyond = w.Add("per_session_beyond_attachment", "per session beyond attachment");

  {
    // A separate server process, so its memory is measured apart from this program's.
    ServerProcess server(s.server_executable, s.memory);
    StreamingSession session(server.Port());
    // The module, its attachment and its prepared statement exist before the baseline.
    StreamedReply warm =
        session.Call(std::string(kRequests) + ".AS_GetRecords",
                     Text("{\"ProviderName\":\"%s\",\"Count\":-1,\"Params\":[{"
                          "\"Name\":\"NUMERO\",\"Value\":\"%s\"},"
                          "{\"Name\":\"STATUS\",\"Value\":\"%%\"},{\"Name\":"
                          "\"DATAINICIAL\",\"Value\":\"2000-01-01\"},"
                          "{\"Name\":\"DATAFINAL\",\"Value\":\"2100-12-31\"}]}",
                          kRequestsProvider, fixtures::NumeroPattern50(0, 2023).c_str()));
    if (!warm.error.empty()) report.AddError("memory: " + warm.error);
    // Taken after the warm call, so the module, the attachment and the prepared statement are
    // already in the baseline.
    ProcessMemory before = server.Memory();
    auto t0 = Clock::now();
    StreamedReply big = session.Call(std::string(kRequests) + ".AS_GetRecords",
                                     Text("{\"ProviderName\":\"%s\",\"Count\":-1,\"Params\":[{"
                                          "\"Name\":\"CONSULTA\",\"Value\":\"%%\"},"
                                          "{\"Name\":\"NUMERO\",\"Value\":null},"
                                          "{\"Name\":\"STATUS\",\"Value\":\"%%\"},{\"Name\":"
                                          "\"DATAINICIAL\",\"Value\":\"2000-01-01\"},"
                                          "{\"Name\":\"DATAFINAL\",\"Value\":\"2100-12-31\"}]}",
                                          kRequestsProvider));
    double seconds = Since(t0);
    ProcessMemory after = server.Memory();
    if (!big.error.empty()) report.AddError("memory: " + big.error);
    if (big.rows != o.memory_rows)
      report.AddError("memory: the big read returned " + std::to_string(big.rows) + " rows, not " +
                      std::to_string(o.memory_rows));
    // Peak minus peak: what the big read raised the process's high point by, above any earlier
    // high.
    raise.runs.push_back(Mib(after.peak - before.peak));
    w.facts.push_back({"big_read_rows", std::to_string(big.rows)});
    w.facts.push_back(
        {"big_read_rows_per_s", Text("%.0f", static_cast<double>(big.rows) / seconds)});
    w.facts.push_back({"rss_before_mib", Text("%.1f", Mib(before.rss))});
    w.facts.push_back({"peak_before_mib", Text("%.1f", Mib(before.peak))});
    w.facts.push_back({"peak_after_mib", Text("%.1f", Mib(after.peak))});
  }
  {
    // The same read by a direct program on the embedded engine: what the engine itself holds.
    std::string out = testing_support::Shell("'" + s.self_executable + "' --probe-read '" +
                                             s.memory.attach + "'");
    // The probe is this program run with --probe-read. ProbeRead prints the peak before, the peak
    // after and the rows, in that order; they must parse as three numbers, or the workload throws.
    long long before = 0, after = 0, rows = 0;
    if (std::sscanf(out.c_str(), "%lld %lld %lld", &before, &after, &rows) != 3)
      throw std::runtime_error("the read probe said: " + out);
    direct_raise.runs.push_back(Mib(after - before));
  }
  {
    // A second, fresh server process; the first client and a 200 ms pause put its one-time costs
    // before the baseline.
    ServerProcess server(s.server_executable, s.memory);
    orvalis::Client first("127.0.0.1", server.Port());
    first.GetRecords(kLogin, kLoginProvider, LoginParams());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ProcessMemory before = server.Memory();
    std::vector<std::unique_ptr<orvalis::Client>> clients;
    for (int i = 0; i < o.idle_sessions; ++i) {
      clients.push_back(std::make_unique<orvalis::Client>("127.0.0.1", server.Port()));
      clients.back()->GetRecords(kLogin, kLoginProvider, LoginParams());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ProcessMemory after = server.Memory();
    // Resident-size growth per session: 40 MiB over 20 sessions gives 2.0 MiB. The clients stay
    // open until after this measure.
    per_session.runs.push_back(Mib(after.rss - before.rss) / o.idle_sessions);
    w.facts.push_back({"idle_sessions", std::to_string(o.idle_sessions)});
  }
  {
    std::string out = testing_support::Shell("'" + s.self_executable + "' --probe-attachments '" +
                                             s.memory.attach + "' --probe-count " +
                                             std::to_string(o.idle_sessions));
    // ProbeAttachments prints the resident size before and after opening the same number of
    // attachments.
    long long before = 0, after = 0;
    if (std::sscanf(out.c_str(), "%lld %lld", &before, &after) != 2)
      throw std::runtime_error("the attachment probe said: " + out);
    per_attachment.runs.push_back(Mib(after - before) / o.idle_sessions);
  }
  // Per session minus per attachment: 2.5 MiB and 1.8 MiB leave 0.7 MiB that a session holds
  // beyond its attachment.
  beyond.runs.push_back(per_session.runs.back() - per_attachment.runs.back());
  report.PrintWorkload(report.Add(w));
  // Both memory targets are upper limits on the last run's figure.
  Target big{w.key,
             "memory: " + std::to_string(o.memory_rows) + "-row read raises the peak by < 100 MiB",
             raise.runs.back(),
             100,
             false,
             true};
  report.AddTarget(big);
  Target idle{w.key,
              "memory: per idle session, beyond a bare attachment, < 2 MiB",
              beyond.runs.back(),
              2,
              false,
              true};
  report.AddTarget(idle);
}

int ProbeAttachments(const std::string& attach, int count) {
  // Runs in the child process that Memory starts with --probe-attachments. A first attachment and
  // a 200 ms pause come before the baseline, so the engine's first-attachment cost falls outside
  // it. count more attachments follow, then the resident sizes before and after are printed.
  DatabaseFile db = EmbeddedFile(attach);
  Attachment first(db.attach, db.user, db.password);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ProcessMemory before = MemoryOf(getpid());
  std::vector<std::unique_ptr<Attachment>> more;
  for (int i = 0; i < count; ++i)
    more.push_back(std::make_unique<Attachment>(db.attach, db.user, db.password));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ProcessMemory after = MemoryOf(getpid());
  std::printf("%lld %lld\n", static_cast<long long>(before.rss), static_cast<long long>(after.rss));
  return 0;
}

// ---- 7.: backups ----

void Backup(const Setup& s, Report& report) {
  // The backup writes its log lines into a folder of the run's own, not beside this program.
  testing_support::TempDir home;
  // Each backup writes into a new temporary folder. A failure adds an error with the backup's
  // message, and the result is still returned, so its seconds are recorded.
  auto take = [&](const DatabaseFile& db) {
    testing_support::TempDir folder;
    backup::BackupResult r =
        backup::RunBackup({folder.path, std::nullopt, 1, {}}, {db.attach, db.user, db.password});
    if (!r.ok) report.AddError("backup of " + db.attach + ": " + r.error);
    return r;
  };
  Workload w{"backup", "7a. Backup: written, restored into a scratch copy and counted", "s"};
  Series& be = w.Add(kServerEmbedded.key, kServerEmbedded.label);
  Series& bf = w.Add(kServerFirebird.key, kServerFirebird.label);
  // One run in a quick smoke run: each run restores and counts the whole database.
  const int runs = s.options.quick ? 1 : s.options.runs;
  uintmax_t bytes = 0;
  // The executable directory points at home for the backups and is cleared after them, so the log
  // lines land in home.
  process::OverrideExecutableDir(home.path);
  for (int run = 0; run < runs; ++run) {
    auto r = take(s.embedded);
    be.runs.push_back(r.seconds);
    // bytes keeps the size of the last embedded backup.
    bytes = r.bytes;
    bf.runs.push_back(take(s.server).seconds);
  }
  process::OverrideExecutableDir("");
  w.facts.push_back({"bytes", std::to_string(bytes)});
  report.PrintWorkload(report.Add(w));

  // The wide read of 1. with backups running back to back beside it, against without.
  Workload d{"wide_read_during_backup", "7b. Wide read (server, embedded) while backups run",
             "rows/s"};
  d.baselines = {"quiet"};
  Series& quiet = d.Add("quiet", "no backup running");
  Series& busy = d.Add("during_backup", "backups running");
  SameRows check(report, "wide read during backup");
  for (int run = 0; run < runs; ++run) {
    // In each run the quiet read comes first, then the same read with backups running beside it.
    quiet.runs.push_back(ServerRead(s.embedded, -1, check, "quiet"));
    std::atomic<bool> done{false};
    std::atomic<int> backups{0};
    std::thread backups_beside;
    // The session is attached before the backups start, so that the clock times the read alone
    // and every row of it is read while a backup runs.
    auto start_backups = [&] {
      // Backups run one after another until the read is done; backups counts how many have
      // started.
      backups_beside = std::thread([&] {
        // At least one, however short the read: a loaded machine may start this thread late.
        do {
          ++backups;
          take(s.embedded);
        } while (!done);
      });
      while (backups == 0) std::this_thread::yield();
    };
    try {
      // start_backups is passed as ServerRead's ready, so the backup thread starts after the
      // session is attached, and ServerRead's clock starts only once the first backup has begun.
      busy.runs.push_back(ServerRead(s.embedded, -1, check, "during_backup", start_backups));
    } catch (const std::exception& e) {
      report.AddError(std::string("wide read during backup: ") + e.what());
    }
    // Set after the read, even if it threw, so the backup loop ends once its current backup
    // finishes; the thread is joined only if the read got far enough to start it.
    done = true;
    if (backups_beside.joinable()) backups_beside.join();
  }
  report.PrintWorkload(report.Add(d));
}

}  // namespace bench

namespace bench {

// Runs in the child process that Memory starts with --probe-read. A small NUMERO search first
// prepares and runs the stored form's query, then the full read is bracketed by peak figures. The
// three numbers it prints are what Memory parses.
int ProbeRead(const std::string& attach) {
  DatabaseFile db = EmbeddedFile(attach);
  Attachment att(db.attach, db.user, db.password);
  const std::string sql = Joined(Form(kRequests).SQL);
  Digest warm, all;
  ReadAll(att, Positional(sql, NumeroValues(fixtures::NumeroPattern50(0, 2023))), warm);
  ProcessMemory before = MemoryOf(getpid());
  int64_t rows = ReadAll(att, Positional(sql, AllRequestsValues()), all);
  ProcessMemory after = MemoryOf(getpid());
  std::printf("%lld %lld %lld\n", static_cast<long long>(before.peak),
              static_cast<long long>(after.peak), static_cast<long long>(rows));
  return 0;
}

}  // namespace bench
