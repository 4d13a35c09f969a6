// The configuration reader and writer over any file content. Reading never fails and gives at
// most 2047 characters; a value written is read back as written, and the file's other keys read
// as they did before.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ini/IniFile.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %.300s\n", what, detail.c_str());
  std::abort();
}

size_t Chars(const std::string& s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A plain name from the input's bytes: letters, digits and underscores only.
std::string Name(const uint8_t* data, size_t size, size_t from, size_t len) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  std::string out;
  for (size_t i = 0; i < len && from + i < size; ++i) out += kAlphabet[data[from + i] % 63];
  return out.empty() ? "K" : out;
}

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/dev/shm/orvalis-fuzz-ini-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = Folder() + "/ServerConfig.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ini::IniFile file(path);

  // Keys an operator would use, and a section and key named by the input itself.
  std::vector<std::pair<std::string, std::string>> keys = {
      {"CONFIGURACAO", "DataBase"}, {"configuracao", "HOSTNAME"}, {"CONFIGURACAO", "Password"}};
  size_t lb = text.find('['), rb = text.find(']');
  size_t eq = text.find('=');
  if (lb != std::string::npos && rb != std::string::npos && lb < rb)
    keys.emplace_back(text.substr(lb + 1, rb - lb - 1),
                      eq != std::string::npos ? text.substr(rb + 1, eq - rb - 1) : "k");
  std::vector<std::string> before;
  for (auto& [section, key] : keys) {
    std::string v = file.ReadString(section, key, "\x01none");
    if (Chars(v) > 2047) Fail("a value longer than 2047 characters", v);
    before.push_back(v);
  }

  // Write a key with a plain value and read everything again.
  if (size < 4) return 0;
  std::string section = Name(data, size, 0, 1 + data[0] % 6);
  std::string key = Name(data, size, 1, 1 + data[1] % 6);
  std::string value = "v" + Name(data, size, 2, data[2] % 40) + "v";
  try {
    file.WriteString(section, key, value);
  } catch (const std::exception& e) {
    Fail("writing failed", e.what());
  }
  std::string back = file.ReadString(section, key, "\x01none");
  if (back != value)
    Fail("a written value reads back otherwise", section + "/" + key + ": " + back);
  for (size_t i = 0; i < keys.size(); ++i) {
    // The key just written is the only one allowed to change.
    bool same_section =
        keys[i].first.size() == section.size() &&
        std::equal(section.begin(), section.end(), keys[i].first.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    bool same_key = keys[i].second.size() == key.size() &&
                    std::equal(key.begin(), key.end(), keys[i].second.begin(),
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    if (same_section && same_key) continue;
    std::string now = file.ReadString(keys[i].first, keys[i].second, "\x01none");
    if (now != before[i])
      Fail("writing one key changed another",
           keys[i].first + "/" + keys[i].second + ": " + before[i] + " -> " + now);
  }
  return 0;
}
