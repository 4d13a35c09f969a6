// One request line through the transport's decoder, as a connection serves it. Whatever the line,
// what goes back is nothing (a notification or a blank line) or exactly one reply line: a JSON
// object, valid UTF-8, with "jsonrpc":"2.0", an id and either a result or an error.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "platform/transport/JsonRpc.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& reply) {
  std::fprintf(stderr, "%s: %.300s\n", what, reply.c_str());
  std::abort();
}

using transport::detail::ReplyOutput;

struct Collect : ReplyOutput {
  void Send(std::initializer_list<std::string_view> parts) override {
    for (auto p : parts) text.append(p);
  }
  std::string text;
};

// Answers by method: echoes the params, fails in the ways handlers fail, or writes a result
// larger than what the decoder holds back and then fails half-way.
class Handler : public transport::SessionHandler {
 public:
  explicit Handler(std::string_view line) : line_(line) {}
  void Handle(std::string_view method, const rapidjson::Value& params,
              transport::ResultSink& out) override {
    if (method == "rpc") throw transport::RpcError{-32602, std::string(line_)};
    if (method == "throw") throw std::runtime_error(std::string(line_));  // bytes of any kind
    if (method == "none") return;
    if (method == "big" || method == "bigfail") {
      auto& w = out.Json();
      w.StartArray();
      std::string chunk(4096, 'x');
      for (int i = 0; i < 300; ++i)
        w.String(chunk.data(), static_cast<rapidjson::SizeType>(chunk.size()));
      if (method == "bigfail") throw std::runtime_error("cut");
      w.EndArray();
      return;
    }
    CheckNumbers(params);
    params.Accept(out.Json());
  }

 private:
  // The numbers handed to the handler are the numbers of the line: each compared with the C
  // library's reading of its text.
  void CheckNumbers(const rapidjson::Value& params) {
    rapidjson::Document raw;
    raw.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(line_.data(),
                                                                                      line_.size());
    if (raw.HasParseError() || !raw.IsObject() || !raw.HasMember("params")) return;
    Compare(params, raw["params"]);
  }
  static void Compare(const rapidjson::Value& v, const rapidjson::Value& text) {
    if (v.IsObject() && text.IsObject()) {
      auto t = text.MemberBegin();
      for (auto m = v.MemberBegin(); m != v.MemberEnd() && t != text.MemberEnd(); ++m, ++t)
        Compare(m->value, t->value);
    } else if (v.IsArray() && text.IsArray()) {
      for (rapidjson::SizeType i = 0; i < v.Size() && i < text.Size(); ++i) Compare(v[i], text[i]);
    } else if (v.IsNumber() && text.IsString()) {
      std::string s(text.GetString(), text.GetStringLength());
      double expected = std::strtod(s.c_str(), nullptr);
      double got = v.GetDouble();
      if (v.IsInt64() && s.find_first_of(".eE") == std::string::npos)
        got = static_cast<double>(v.GetInt64()),
        expected = static_cast<double>(std::strtoll(s.c_str(), nullptr, 10));
      if (got == expected) return;
      Fail("a number reached the handler changed", s + " read as " + std::to_string(got));
    }
  }

  std::string_view line_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // A connection never hands over a line with its LF in it.
  if (line.find('\n') != std::string_view::npos) return 0;
  Handler handler(line);
  Collect out;
  std::string parsed(line);  // parsed in place: the handler keeps the line as it came
  bool keep = transport::detail::ServeLine(
      parsed, [&]() -> transport::SessionHandler& { return handler; }, out);
  if (out.text.empty()) return 0;
  if (!keep) {
    // Only a reply cut off after it began closes the connection: then there is no full line.
    if (out.text.back() == '\n') Fail("closed after a whole reply", out.text);
    return 0;
  }
  if (out.text.back() != '\n' || out.text.find('\n') != out.text.size() - 1)
    Fail("not exactly one line", out.text);
  rapidjson::Document d;
  d.Parse<rapidjson::kParseValidateEncodingFlag>(out.text.data(), out.text.size() - 1);
  if (d.HasParseError() || !d.IsObject()) Fail("reply is not a JSON object", out.text);
  if (!d.HasMember("jsonrpc") || !d["jsonrpc"].IsString() ||
      std::string(d["jsonrpc"].GetString()) != "2.0")
    Fail("reply without jsonrpc 2.0", out.text);
  if (!d.HasMember("id")) Fail("reply without id", out.text);
  const auto& id = d["id"];
  if (!(id.IsNull() || id.IsString() || id.IsNumber())) Fail("id of another kind", out.text);
  if (d.HasMember("result") == d.HasMember("error")) Fail("result and error", out.text);
  if (d.HasMember("error")) {
    const auto& e = d["error"];
    if (!e.IsObject() || !e.HasMember("code") || !e["code"].IsInt() || !e.HasMember("message") ||
        !e["message"].IsString())
      Fail("malformed error", out.text);
    int code = e["code"].GetInt();
    if (code != -32700 && code != -32600 && code != -32601 && code != -32602 && code != -32000)
      Fail("an error code outside the protocol", out.text);
  }
  return 0;
}
