// orvalis-cli: a command-line client of OrvalisServidor.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "client/Client.h"
#include "orvalis/Version.h"

namespace {

// Table cells longer than this many characters are cut.
constexpr size_t kMaxCell = 40;

// Thrown for input found wrong after the command line itself was parsed (a bad -p, a delta that is
// not JSON, a class with no single provider); it is caught by main's std::exception handler,
// printed as its text, and ends with status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes compact JSON with no whitespace; the length comes from GetSize, so the text is returned
// whole rather than cut at a NUL.
std::string ToJson(const rapidjson::Value& v) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  v.Accept(w);
  return std::string(b.GetString(), b.GetSize());
}

// -p NAME=VALUE sends the text as a string; -p NAME:=JSON sends the JSON as it is.
std::vector<orvalis::Param> ParseParams(const std::vector<std::string>& givens) {
  std::vector<orvalis::Param> params;
  for (const std::string& given : givens) {
    size_t eq = given.find('=');
    // Refuses a spec with no '=', with an empty name ("=x"), or with an empty name in the JSON
    // form (":=1").
    if (eq == std::string::npos || eq == 0 || (eq == 1 && given[0] == ':')) {
      throw UsageError("bad parameter '" + given + "': use NAME=VALUE or NAME:=JSON");
    }
    // The split is at the first '=', so a value may itself hold '=': "A=b=c" gives name A and text
    // "b=c", while "A:=1" gives name A and JSON 1. A name can never contain '='.
    if (given[eq - 1] == ':') {
      std::string name = given.substr(0, eq - 1);
      std::string json = given.substr(eq + 1);
      // The JSON is parsed here so that the error names the parameter, instead of Param::Json's
      // std::invalid_argument surfacing when the request is sent.
      rapidjson::Document d;
      d.Parse(json.data(), json.size());
      if (d.HasParseError()) {
        throw UsageError("bad JSON value for " + name + ": " +
                         rapidjson::GetParseError_En(d.GetParseError()));
      }
      params.push_back(orvalis::Param::Json(name, json));
    } else {
      params.push_back(orvalis::Param::Text(given.substr(0, eq), given.substr(eq + 1)));
    }
  }
  return params;
}

// The number of characters (code points) of UTF-8 text.
size_t Width(const std::string& s) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is two bytes and
  // counts 1. This assumes the text is valid UTF-8.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Cell(const rapidjson::Value& v) {
  std::string text;
  // A JSON null shows as an empty cell, the same as an empty string.
  if (v.IsNull()) return text;
  if (v.IsString()) {
    text.assign(v.GetString(), v.GetStringLength());
  } else {
    text = ToJson(v);
  }
  // Line breaks and tabs become spaces so that each row stays on one line and keeps its alignment.
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  // The loop stops on the lead byte of the 40th character, so 39 characters are kept and the
  // ellipsis makes 40: a 50-character ASCII value prints as its first 39 characters followed by
  // "…".
  if (Width(text) > kMaxCell) {
    size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars == kMaxCell) break;
    }
    text = text.substr(0, i) + "\xE2\x80\xA6";  // …
  }
  return text;
}

void PrintTable(const std::vector<std::string>& header, const std::vector<bool>& right,
                const std::vector<std::vector<std::string>>& rows) {
  // Each column's width is the widest of its header and its cells. Cells beyond the header's count
  // are ignored, and a short row is padded with empty cells.
  std::vector<size_t> width(header.size());
  for (size_t i = 0; i < header.size(); ++i) width[i] = Width(header[i]);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size() && i < width.size(); ++i) {
      width[i] = std::max(width[i], Width(row[i]));
    }
  }
  // right must have at least as many entries as header. Both callers build the two vectors in
  // step.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < width.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : std::string();
      // width[i] is at least Width(cell) for every cell printed, since the widths were taken from
      // these same cells, so this never underflows.
      std::string pad(width[i] - Width(cell), ' ');
      if (i) out += "  ";
      out += right[i] ? pad + cell : cell + pad;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    std::cout << out << '\n';
  };
  line(header);
  std::vector<std::string> rule;
  // A rule of dashes as wide as each column, passed through the same line builder.
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& row : rows) line(row);
}

// Returns null rather than throwing when v is not an object or lacks the member, so callers can
// chain lookups on results of any shape.
const rapidjson::Value* Member(const rapidjson::Value& v, const char* name) {
  if (!v.IsObject()) return nullptr;
  auto it = v.FindMember(name);
  return it == v.MemberEnd() ? nullptr : &it->value;
}

// A missing member or null gives empty text, a string gives its raw text, and anything else gives
// its JSON: the number 5 gives "5", true gives "true".
std::string Text(const rapidjson::Value* v) {
  if (!v || v->IsNull()) return {};
  return v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : ToJson(*v);
}

// Expects {"Data": {"Rows": [[...], ...], "Metadata": {"Fields": [{"Name", "Type"}, ...]}}}. Any
// part that is missing or of another type just leaves the header or the rows empty.
void PrintPacket(const rapidjson::Value& result) {
  const rapidjson::Value* data = Member(result, "Data");
  const rapidjson::Value* rows = data ? Member(*data, "Rows") : nullptr;
  const rapidjson::Value* meta = data ? Member(*data, "Metadata") : nullptr;
  const rapidjson::Value* fields = meta ? Member(*meta, "Fields") : nullptr;
  std::vector<std::string> header;
  std::vector<bool> right;
  if (fields && fields->IsArray()) {
    for (auto& f : fields->GetArray()) {
      header.push_back(Text(Member(f, "Name")));
      std::string type = Text(Member(f, "Type"));
      // Only integer and decimal columns are right-aligned.
      right.push_back(type == "integer" || type == "decimal");
    }
  }
  std::vector<std::vector<std::string>> table;
  if (rows && rows->IsArray()) {
    for (auto& r : rows->GetArray()) {
      std::vector<std::string> cells;
      if (r.IsArray()) {
        for (auto& v : r.GetArray()) cells.push_back(Cell(v));
      }
      // Without column descriptions, columns are numbered.
      while (header.size() < cells.size()) {
        header.push_back(std::to_string(header.size() + 1));
        right.push_back(false);
      }
      table.push_back(std::move(cells));
    }
  }
  PrintTable(header, right, table);
  std::cout << '(' << table.size() << (table.size() == 1 ? " row)" : " rows)") << '\n';
}

void PrintParams(const rapidjson::Value& result) {
  const rapidjson::Value* params = Member(result, "Params");
  std::vector<std::vector<std::string>> rows;
  if (params && params->IsArray()) {
    for (auto& p : params->GetArray()) {
      const rapidjson::Value* value = Member(p, "Value");
      rows.push_back({Text(Member(p, "Name")), Text(Member(p, "DataType")), Text(Member(p, "Size")),
                      value ? Cell(*value) : std::string()});
    }
  }
  // Size is the only right-aligned column. Values go through Cell, so they are cut to 40
  // characters like table cells.
  PrintTable({"Name", "DataType", "Size", "Value"}, {false, false, true, false}, rows);
}

std::string ReadInput(const std::string& file) {
  // "-" reads standard input until end of file.
  if (file == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  // Binary mode reads the file's bytes unchanged, and the whole file is read into memory.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Command-line client of OrvalisServidor"};
  // Exactly one subcommand must be given.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("orvalis-cli ") + orvalis::kVersionText);
  app.footer(
      "Exit status: 0 on success; 1 when the server cannot be reached, answers with an error or\n"
      "(apply) refuses a row; another non-zero status for a wrong command line.");
  std::string host = "127.0.0.1";
  uint16_t port = 230;
  app.add_option("--host", host, "server host name or address")->capture_default_str();
  app.add_option("--port", port, "server port")->capture_default_str();
  orvalis::TlsOptions tls;
  bool insecure = false;
  auto* tls_flag = app.add_flag("--tls", tls.enabled,
                                "speak TLS; the server's certificate must match --host and be "
                                "signed by --ca, else by a certificate of the system's store");
  // --ca and --insecure both require --tls, and --insecure cannot be combined with --ca.
  auto* ca_option =
      app.add_option("--ca", tls.ca_file, "PEM file of the certificates that may sign the server's")
          ->check(CLI::ExistingFile)
          ->needs(tls_flag);
  app.add_flag("--insecure", insecure,
               "do not check the server's certificate (encrypted, but anyone on the way can pose "
               "as the server)")
      ->needs(tls_flag)
      ->excludes(ca_option);

  std::string server_class, provider, sql, file, method, params_json;
  std::vector<std::string> param_specs;
  int count = -1;
  int max_errors = -1;
  bool raw_json = false;

  auto add_target = [&](CLI::App* cmd) {
    cmd->add_option("CLASS", server_class, "server class, e.g. TProviderLogin")->required();
    cmd->add_option("PROVIDER", provider,
                    "provider name (default: the server class's only provider)");
  };
  auto add_params = [&](CLI::App* cmd) {
    cmd->add_option("-p,--param", param_specs,
                    "parameter NAME=VALUE (a string) or NAME:=JSON (e.g. ID:=1, X:=null)")
        ->allow_extra_args(false);
  };

  auto* providers = app.add_subcommand("providers", "list the providers of a server class");
  providers->add_option("CLASS", server_class, "server class")->required();

  auto* read = app.add_subcommand("read", "read a provider's rows");
  add_target(read);
  add_params(read);
  read->add_option("--count", count, "rows to read (-1: all)")->capture_default_str();
  read->add_option("--sql", sql, "command text in place of the provider's query");
  read->add_flag("--json", raw_json, "print the result as JSON");

  auto* exec = app.add_subcommand("exec", "run a statement that returns no rows");
  add_target(exec);
  add_params(exec);
  exec->add_option("--sql", sql, "command text")->required();

  auto* params = app.add_subcommand("params", "show a provider's parameters");
  add_target(params);

  auto* apply = app.add_subcommand("apply", "apply a change set (a JSON delta)");
  std::vector<std::string> apply_args;
  apply->add_option("CLASS", server_class, "server class")->required();
  // One positional list of one or two values stands for an optional PROVIDER before a required
  // FILE. They are split after parsing: the last value is the file, and the first is the provider
  // when there are two.
  apply
      ->add_option("[PROVIDER] FILE", apply_args,
                   "provider name (may be left out) and the delta as JSON, - for standard input")
      ->expected(1, 2)
      ->required();
  apply->add_option("--max-errors", max_errors, "failed rows tolerated (-1: any)")
      ->capture_default_str();

  auto* call = app.add_subcommand("call", "send any request and print its result");
  call->add_option("METHOD", method, "Class.Operation")->required();
  call->add_option("PARAMS", params_json, "params as a JSON object");

  // On a parse error, --help or --version this returns from main with CLI11's exit code, before
  // any connection is made.
  CLI11_PARSE(app, argc, argv);

  try {
    if (*apply) {
      file = apply_args.back();
      if (apply_args.size() == 2) provider = apply_args.front();
    }
    if (insecure) {
      tls.verify = false;
      std::cerr << "warning: --insecure: the server's certificate is not checked\n";
    }
    // The constructor connects at once, so a server that cannot be reached throws here and ends
    // with status 1.
    orvalis::Client client(host, port, tls);
    // Asks the server only when PROVIDER was not given, and requires exactly one provider: with
    // none, the message says "has 0 providers" and lists nothing.
    auto provider_name = [&]() -> std::string {
      if (!provider.empty()) return provider;
      auto names = client.GetProviderNames(server_class);
      if (names.size() != 1) {
        std::string list;
        for (auto& n : names) list += (list.empty() ? "" : ", ") + n;
        throw UsageError(server_class + " has " + std::to_string(names.size()) +
                         " providers; name one of: " + list);
      }
      return names.front();
    };

    if (*providers) {
      for (const auto& name : client.GetProviderNames(server_class)) std::cout << name << '\n';
    } else if (*read) {
      auto p = ParseParams(param_specs);
      // MetaData is always requested so that PrintPacket has column names and types. An empty sql
      // leaves the provider's own query in use.
      auto result = client.GetRecords(server_class, provider_name(), p, count, {"MetaData"}, sql);
      if (raw_json) {
        std::cout << ToJson(result) << '\n';
      } else {
        PrintPacket(result);
      }
    } else if (*exec) {
      auto p = ParseParams(param_specs);
      auto result = client.Execute(server_class, provider_name(), sql, p);
      const rapidjson::Value* out = Member(result, "Params");
      // Output parameters are printed only when the reply holds at least one.
      if (out && out->IsArray() && !out->Empty()) PrintParams(result);
    } else if (*params) {
      PrintParams(client.GetParams(server_class, provider_name()));
    } else if (*apply) {
      std::string text = ReadInput(file);
      rapidjson::Document delta;
      // The encoding is validated as well, so invalid UTF-8 is refused here. The reported offset
      // is in bytes.
      delta.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
      if (delta.HasParseError()) {
        throw UsageError(
            (file == "-" ? std::string("standard input") : file) +
            " is not valid JSON: " + rapidjson::GetParseError_En(delta.GetParseError()) +
            " (at byte " + std::to_string(delta.GetErrorOffset()) + ")");
      }
      // Sent as written, so that numbers keep every digit.
      auto result = client.ApplyUpdatesJson(server_class, provider_name(), text, max_errors);
      const rapidjson::Value* error_count = Member(result, "ErrorCount");
      // A missing or non-integer ErrorCount counts as 0, which gives exit status 0.
      int errors = error_count && error_count->IsInt() ? error_count->GetInt() : 0;
      std::cout << "ErrorCount: " << errors << '\n';
      const rapidjson::Value* failed = Member(result, "Errors");
      const rapidjson::Value* rows = failed ? Member(*failed, "Rows") : nullptr;
      if (rows && rows->IsArray()) {
        for (auto& r : rows->GetArray()) {
          std::cout << "Row " << Text(Member(r, "Index")) << ": " << Text(Member(r, "Message"))
                    << '\n';
        }
      }
      // Refused rows are printed first; the status is 1 when any row was refused.
      return errors > 0 ? 1 : 0;
    } else if (*call) {
      // An empty PARAMS is sent as "null", meaning no params.
      auto result = client.CallJson(method, params_json.empty() ? "null" : params_json);
      std::cout << ToJson(result) << '\n';
    }
    std::cout.flush();
    return 0;
  } catch (const orvalis::RpcError& e) {
    std::cerr << "error " << e.code << ": " << e.message << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  }
  // Every exception caught above ends with status 1.
  return 1;
}
