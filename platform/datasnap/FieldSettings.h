// What a provider adds to the fields the database describes: the provider flags and the marks
// (auto-increment, read-only, required) that the packet writer sends and the resolver obeys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firebird/Query.h"

namespace datasnap {

// Provider flags of a field.
enum FieldFlag : unsigned {
  pfInUpdate = 1,  // U
  pfInWhere = 2,   // W
  pfInKey = 4,     // K
  pfHidden = 8,    // H
};

struct FieldSettings {
  unsigned flags = pfInUpdate | pfInWhere;
  bool auto_inc = false;   // AI
  bool read_only = false;  // RO
  bool required = false;   // RQ
};

// A field as a provider shows it.
struct ProviderField : fb::FieldDef, FieldSettings {};

// The update policy for a field nobody declared: a column of a table that is not computed is
// written, and locates rows unless it is a blob; its key, identity and nullability carry over.
FieldSettings SettingsFromDatabase(const fb::FieldDef& field);

// A query whose fields carry provider settings, kept by field name (any case). Settings given
// with declared fields last; those given to fields taken from a result last until the query
// takes its fields again.
class ProviderQuery : public fb::Query {
 public:
  // Declares the fields with their settings (see fb::Query::FieldDefs).
  void DeclareFields(const std::vector<ProviderField>& fields);
  // The settings of the field `name` of the open query or of the declared fields, to be
  // changed in place (valid until the next call); nullptr when there is no such field.
  FieldSettings* FindSettings(std::string_view name);
  // Fields() with their settings.
  std::vector<ProviderField> ProviderFields() const;

 private:
  struct Entry {
    std::string name;
    FieldSettings settings;
    bool declared = false;
    uint64_t fields_taken = 0;  // for a result's field: when its fields were taken
  };
  const FieldSettings* Lookup(std::string_view name) const;
  std::vector<Entry> settings_;
};

}  // namespace datasnap
