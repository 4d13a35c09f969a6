// A request's named arguments: looked up without regard to case, checked for their kind.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "platform/datasnap/Errors.h"
#include "platform/text/Case.h"

namespace datasnap {

// Argument by name; null when absent.
inline const rapidjson::Value* Arg(const rapidjson::Value& args, const char* name) {
  if (!args.IsObject()) return nullptr;
  for (auto it = args.MemberBegin(); it != args.MemberEnd(); ++it)
    if (text::EqualsNoCase({it->name.GetString(), it->name.GetStringLength()}, name))
      return &it->value;
  return nullptr;
}

inline int IntArg(const rapidjson::Value& args, const char* name, int fallback) {
  const rapidjson::Value* v = Arg(args, name);
  if (!v || v->IsNull()) return fallback;
  if (!v->IsInt()) throw ArgumentError(std::string(name) + " must be a whole number");
  return v->GetInt();
}

// "" when absent or null.
inline std::string StringArg(const rapidjson::Value& args, const char* name) {
  const rapidjson::Value* v = Arg(args, name);
  if (!v || v->IsNull()) return {};
  if (!v->IsString()) throw ArgumentError(std::string(name) + " must be a text");
  std::string text(v->GetString(), v->GetStringLength());
  // Names and SQL texts end at a NUL on their way to the database: refuse rather than cut.
  if (text.find('\0') != std::string::npos)
    throw ArgumentError(std::string(name) + " contains a NUL character");
  return text;
}

}  // namespace datasnap
